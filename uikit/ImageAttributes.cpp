/*
 * Parses skin attribute text into values: hexadecimal colours, rectangles and sizes from
 * comma-separated integers, and image strings made of key='value' pairs into TImageAttributes.
 * ReadInt and ReadInts are the shared integer readers, and ParseImageString sends each value to
 * ParseColor, ParseRect or ReadInt by its key. The builder also calls ParseColor for image masks.
 */
#include "uikit/ImageAttributes.h"

#include <cwchar>

namespace {

// Reads a decimal integer (optional sign) at pos; false when there is none.
bool ReadInt(const std::wstring& text, size_t& pos, long& value) {
    // On failure pos goes back to start, so a lone sign is not consumed.
    size_t start = pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+')) {
        negative = text[pos] == L'-';
        ++pos;
    }
    size_t digits = pos;
    long v = 0;
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
        // Further digits are consumed but ignored once the value reaches 100000000, so long cannot
        // overflow; "12345678901" gives 123456789.
        if (v < 100000000) v = v * 10 + (text[pos] - L'0');
        ++pos;
    }
    if (pos == digits) {
        pos = start;
        return false;
    }
    value = negative ? -v : v;
    return true;
}

// Reads up to count comma-separated integers; missing ones stay 0.
bool ReadInts(const std::wstring& text, long* values, int count) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == L' ') ++pos;
    for (int i = 0; i < count; ++i) values[i] = 0;
    for (int i = 0; i < count; ++i) {
        // A missing first value fails the whole read; a later one ends it with the rest left 0,
        // e.g. "1,2" as a rectangle gives {1,2,0,0}.
        if (!ReadInt(text, pos, values[i])) return i > 0;
        while (pos < text.size() && text[pos] == L' ') ++pos;
        // Anything after the last number that is not a comma is ignored.
        if (pos >= text.size() || text[pos] != L',') return true;
        ++pos;
        while (pos < text.size() && text[pos] == L' ') ++pos;
    }
    return true;
}

}  // namespace

bool ParseColor(const std::wstring& text, DWORD& color) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == L' ') ++pos;
    if (pos < text.size() && text[pos] == L'#') ++pos;
    DWORD value = 0;
    size_t digits = 0;
    // Any number of digits is read; each shift pushes the oldest out of the 32-bit value, so only
    // the last eight digits count.
    for (; pos < text.size(); ++pos, ++digits) {
        wchar_t c = text[pos];
        DWORD v;
        if (c >= L'0' && c <= L'9') {
            v = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            v = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            v = c - L'A' + 10;
        } else {
            break;
        }
        value = (value << 4) | v;
    }
    // An empty string or a bare "#" fails and color is left unchanged.
    if (digits == 0) return false;
    color = value;
    return true;
}

bool ParseRect(const std::wstring& text, RECT& rc) {
    long v[4];
    if (!ReadInts(text, v, 4)) return false;
    rc = {v[0], v[1], v[2], v[3]};
    return true;
}

bool ParseSize(const std::wstring& text, SIZE& size) {
    long v[2];
    if (!ReadInts(text, v, 2)) return false;
    size = {v[0], v[1]};
    return true;
}

TImageAttributes ParseImageString(const std::wstring& text) {
    TImageAttributes attr;
    size_t pos = 0;
    bool anyPair = false;
    while (pos < text.size()) {
        // key='value'
        size_t eq = text.find(L'=', pos);
        // The first malformed pair ends parsing; pairs already read are kept.
        if (eq == std::wstring::npos || eq == pos || eq + 1 >= text.size() || text[eq + 1] != L'\'') break;
        std::wstring key = text.substr(pos, eq - pos);
        // A key holding a space, as in "a b='1'", also ends parsing.
        if (key.find(L' ') != std::wstring::npos) break;
        size_t close = text.find(L'\'', eq + 2);
        if (close == std::wstring::npos) break;
        std::wstring value = text.substr(eq + 2, close - eq - 2);
        anyPair = true;
        pos = close + 1;
        while (pos < text.size() && text[pos] == L' ') ++pos;
        // Empty values are ignored, and keys are case-sensitive; unknown keys are skipped.
        if (value.empty()) continue;
        if (key == L"file") {
            attr.sFile = value;
            attr.bFromRes = false;
        } else if (key == L"res") {
            attr.sFile = value;
            attr.bFromRes = true;
        } else if (key == L"restype") {
            attr.sResType = value;
        } else if (key == L"color") {
            DWORD c;
            if (ParseColor(value, c)) {
                attr.bColor = true;
                attr.dwColor = c;
            }
        } else if (key == L"dest") {
            ParseRect(value, attr.rcDest);
        } else if (key == L"source") {
            ParseRect(value, attr.rcSource);
        } else if (key == L"corner" || key == L"scale9") {
            ParseRect(value, attr.rcCorner);
        } else if (key == L"mask") {
            DWORD c;
            if (ParseColor(value, c)) {
                attr.bMask = true;
                attr.dwMask = c & 0x00FFFFFF;
            }
        } else if (key == L"fade") {
            long v = 0;
            size_t p = 0;
            // The fade value is clamped to 0..255: "300" gives 255 and "-5" gives 0.
            if (ReadInt(value, p, v)) attr.uFade = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
        } else if (key == L"hole") {
            attr.bHole = value == L"true";
        } else if (key == L"xtiled") {
            attr.bTiledX = value == L"true";
        } else if (key == L"ytiled") {
            attr.bTiledY = value == L"true";
        } else if (key == L"hsl") {
            attr.bHSL = value == L"true";
        }
    }
    // Text with no pair at all, such as "bk.png", is taken whole as the file name.
    if (!anyPair) attr.sFile = text;
    return attr;
}
