/*
 * Implements the helpers the client's files share: a read block that only grows, a strict decimal
 * parser for length figures, a query of one header into a fixed buffer, and the tick source for
 * deadlines. Only ReadBlock keeps state between calls; the rest are plain functions.
 */
#include "http/WinHttpShared.h"

#include <new>

namespace winhttp_detail {

bool ReadBlock::Reserve(DWORD bytes) {
    if (data_ && bytes <= size_) return true;
    DWORD size = bytes > kReadBlockBytes ? bytes : kReadBlockBytes;
    // The old block is freed before the larger one is allocated, so the two never coexist; a
    // failed growth leaves the block empty with size 0.
    data_.reset();
    data_.reset(new (std::nothrow) char[size]);
    size_ = data_ ? size : 0;
    return data_ != nullptr;
}

bool ParseLengthText(const wchar_t* text, const wchar_t* end, std::uint32_t* value) {
    if (text == end) return false;
    std::uint64_t number = 0;
    for (const wchar_t* at = text; at != end; ++at) {
        if (*at < L'0' || *at > L'9') return false;
        number = number * 10 + static_cast<std::uint64_t>(*at - L'0');
        if (number > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

std::wstring HeaderText(const WinHttpApi& api, HINTERNET request, DWORD info) {
    wchar_t text[256] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!api.QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
        return std::wstring();
    return std::wstring(text, size / sizeof(wchar_t));
}

std::uint64_t NowTick() {
    return GetTickCount64();
}

}  // namespace winhttp_detail
