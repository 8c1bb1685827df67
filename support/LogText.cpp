/*
 * Turns outside text into one log-safe line: each UTF-16 unit is escaped or copied through Escape,
 * and the result is cut with "..." before it would exceed `maxUnits`.
 */
#include "support/LogText.h"

namespace {

// The escape of one UTF-16 unit, or empty when it is written as it is.
std::wstring Escape(wchar_t unit) {
    switch (unit) {
        case L'\\':
            return L"\\\\";
        case L'\r':
            return L"\\r";
        case L'\n':
            return L"\\n";
        case L'\t':
            return L"\\t";
        default:
            break;
    }
    if (unit < 0x20 || unit == 0x7F || unit == 0x85 || unit == 0x2028 || unit == 0x2029) {
        static const wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring escape = L"\\x";
        // The hex digits run from the top nibble down, two for a unit up to 0xFF and four above
        // it: 0x1B gives "\x1b", 0x2028 gives "\x2028".
        for (int shift = unit > 0xFF ? 12 : 4; shift >= 0; shift -= 4)
            escape.push_back(kDigits[(unit >> shift) & 0xF]);
        return escape;
    }
    return std::wstring();
}

}  // namespace

std::wstring LogSafeText(const std::wstring& text, std::size_t maxUnits) {
    std::wstring safe;
    try {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const wchar_t unit = text[i];
            std::wstring piece = Escape(unit);
            if (piece.empty()) {
                piece.assign(1, unit);
                // A surrogate pair is kept or cut as one.
                if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                    text[i + 1] <= 0xDFFF)
                    piece.push_back(text[++i]);
            }
            // The whole piece must fit, so an escape or pair is never split. For example, with
            // `maxUnits` 4 and "ab" kept, "\\r" fits exactly, but one more unit returns
            // "ab\\r...".
            if (safe.size() + piece.size() > maxUnits) return safe + L"...";
            safe += piece;
        }
    } catch (...) {
        // Any exception (allocation) yields empty text, so the function never throws.
        return std::wstring();
    }
    return safe;
}
