/*
 * Reads version numbers from a file's version resource and compares dotted version texts without
 * parsing them as numbers. CompareVersion cuts both texts with SplitString, then decides by piece
 * count, then piece length, then code units.
 */
#include "support/VersionText.h"

#include <windows.h>

#include <cstdio>

std::wstring GetFileVersionString(const std::wstring& path, VersionChoice choice) {
    DWORD ignored = 0;
    // The size is needed first, because GetFileVersionInfoW fills a buffer of exactly that size.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::wstring();
    std::vector<unsigned char> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) ||
        info == nullptr || infoLength < sizeof(VS_FIXEDFILEINFO))
        return std::wstring();
    DWORD high = choice == VersionChoice::File ? info->dwFileVersionMS : info->dwProductVersionMS;
    DWORD low = choice == VersionChoice::File ? info->dwFileVersionLS : info->dwProductVersionLS;
    char text[32] = {};
    // Each DWORD holds two pieces, high word first, so 0x00010002 and 0x00030004 give 1.2.3.4. The
    // longest text, 65535.65535.65535.65535, has 23 characters, so 32 bytes always suffice.
    snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(high)),
             static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
             static_cast<unsigned>(LOWORD(low)));
    // The text holds only digits and dots, so widening each char keeps it the same.
    return std::wstring(text, text + strlen(text));
}

void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& list) {
    // Like a zero-terminated copy cut with a tokenizer: nothing after an embedded NUL counts.
    const std::wstring source(text.c_str());
    // Leading delimiters are skipped, so ..1..2. cut at . gives 1 and 2.
    size_t start = source.find_first_not_of(delimiters);
    while (start != std::wstring::npos) {
        size_t end = source.find_first_of(delimiters, start);
        list.push_back(source.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = source.find_first_not_of(delimiters, end);
    }
}

int CompareVersion(const std::wstring& base, const std::wstring& other) {
    if (other.empty()) return -1;
    if (other == base) return 0;
    std::vector<std::wstring> basePieces;
    std::vector<std::wstring> otherPieces;
    SplitString(base, L".", basePieces);
    SplitString(other, L".", otherPieces);
    // An empty base with a non-empty other gives 1 here, since other has more pieces.
    if (basePieces.size() != otherPieces.size()) return basePieces.size() < otherPieces.size() ? 1 : -1;
    for (size_t i = 0; i < basePieces.size(); ++i) {
        const std::wstring& b = basePieces[i];
        const std::wstring& o = otherPieces[i];
        // A longer piece wins before any character is compared: 10 beats 9, and 01 beats 1.
        if (o.size() != b.size()) return o.size() > b.size() ? 1 : -1;
        int order = o.compare(b);
        if (order != 0) return order > 0 ? 1 : -1;
    }
    return 0;
}
