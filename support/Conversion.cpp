/*
 * Converts between wide strings and either the ANSI code page or UTF-8 through the system
 * conversion calls, and percent-encodes byte strings. The four public converters only choose a
 * code page; FromWide and ToWide both ask for the size first and then fill a buffer of exactly
 * that size.
 */
#include "support/Conversion.h"

#include <windows.h>

#include <vector>

namespace {

// A length of -1 makes the size include the terminating NUL, and conversion stops at the first
// NUL. For example, L"ab" gives size 3 and the buffer "ab\0".
std::string FromWide(UINT codePage, const std::wstring& text) {
    int size = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // An empty input still gives size 1 (only the NUL), so it reaches the end and yields an empty
    // string.
    if (size <= 0) return std::string();
    std::vector<char> buffer(size, '\0');
    // The two calls must agree on the size; any difference gives the empty string rather than
    // partial text.
    if (WideCharToMultiByte(codePage, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr) != size)
        return std::string();
    return std::string(buffer.data());
}

// The same steps as FromWide in the other direction, with the same handling of the NUL and of
// failure.
std::wstring ToWide(UINT codePage, const std::string& text) {
    int size = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::vector<wchar_t> buffer(size, L'\0');
    if (MultiByteToWideChar(codePage, 0, text.c_str(), -1, buffer.data(), size) != size)
        return std::wstring();
    return std::wstring(buffer.data());
}

bool IsUnreserved(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '$':
        case '(':
        case ')':
        case '*':
        case ',':
        case '-':
        case '.':
        case '_':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
    return FromWide(CP_ACP, text);
}
std::wstring AnsiToWide(const std::string& text) {
    return ToWide(CP_ACP, text);
}
std::string WideToUtf8(const std::wstring& text) {
    return FromWide(CP_UTF8, text);
}
std::wstring Utf8ToWide(const std::string& text) {
    return ToWide(CP_UTF8, text);
}

// Each byte is checked on its own, so a multi-byte UTF-8 character becomes several escapes. A
// space (0x20) gives "%20", and the byte 0xE4 gives "%E4".
std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, when every byte is escaped.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first and then the low nibble, taken from the upper-case
            // table.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}
