// UTF-8 stand-ins for the two system text conversion calls (see windows.h beside this file).
#include "windows.h"

#include <cstring>
#include <string>

#include "support/Utf8.h"

namespace {

// Turns n bytes of UTF-8 into code points. Each bad lead byte or broken sequence becomes one
// U+FFFD. A NUL byte decodes like any ASCII byte, so a terminator counted in n becomes a 0 code
// point.
std::u32string Decode(const unsigned char* p, size_t n) {
    std::u32string out;
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        unsigned need = 0;
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the number of continuation bytes, the payload bits, and the
            // smallest value that form may carry. C0 80 decodes to 0, which is below 0x80, so it
            // becomes U+FFFD.
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        // Stops at the first byte that is not a continuation, or at the end of the input. For E2
        // 82 'A' the loop ends with j = 2 ≤ need, so U+FFFD is stored, i advances 2, and 'A' is
        // decoded next.
        for (; j <= need && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
        // Rejects values below the minimum, values above U+10FFFF (from F4 90 and up, or leads
        // F5–F7), and surrogate values.
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += j;  // the lead byte and the continuation bytes read so far
            continue;
        }
        out.push_back(cp);
        i += j;
    }
    return out;
}

}  // namespace

// The code page and flags are ignored. The whole input is decoded even for a size query, and the
// count is in code points.
int MultiByteToWideChar(UINT, DWORD, LPCCH text, int length, LPWSTR out, int outSize) {
    if (text == nullptr || length < -1) return 0;
    const size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const std::u32string wide = Decode(reinterpret_cast<const unsigned char*>(text), n);
    if (outSize == 0) return static_cast<int>(wide.size());
    if (out == nullptr || static_cast<size_t>(outSize) < wide.size()) return 0;
    // Each code point fits a 32-bit wchar_t, so no surrogate pairs are produced.
    for (size_t i = 0; i < wide.size(); ++i) out[i] = static_cast<wchar_t>(wide[i]);
    return static_cast<int>(wide.size());
}

// Each wchar_t is read as one code point, not as UTF-16. Out-of-range and surrogate values become
// U+FFFD, which is EF BF BD in UTF-8. The default character and its flag are ignored.
int WideCharToMultiByte(UINT, DWORD, LPCWCH text, int length, LPSTR out, int outSize, LPCCH, BOOL*) {
    if (text == nullptr || length < -1) return 0;
    size_t n = static_cast<size_t>(length);
    // The count runs through the terminating 0, so that 0 is written to the output as one byte.
    if (length == -1) {
        n = 0;
        while (text[n] != 0) ++n;
        ++n;
    }
    std::string narrow;
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        AppendUtf8(cp, narrow);
    }
    if (outSize == 0) return static_cast<int>(narrow.size());
    if (out == nullptr || static_cast<size_t>(outSize) < narrow.size()) return 0;
    // Nothing is written past the encoded bytes; a terminator is present only when the length was
    // -1.
    std::memcpy(out, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
