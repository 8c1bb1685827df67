#pragma once
// Pieces the client's files share (WinHttp.cpp, WinHttpBodyWriter.cpp, WinHttpResume.cpp); not
// for use outside http/. Stateless apart from ReadBlock, which belongs to one body loop at a time.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "http/WinHttpApi.h"

namespace winhttp_detail {

constexpr DWORD kReadBlockBytes = 0x100000;

// The read block of a body loop: 1 MiB, grown to the size of a larger chunk, never shrunk.
class ReadBlock {
public:
    // False when the block cannot hold `bytes` and cannot be grown.
    bool Reserve(DWORD bytes);
    char* get() const { return data_.get(); }
    DWORD size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    DWORD size_ = 0;
};

// A Content-Length or a Content-Range figure: plain decimal digits, at most 4 GiB - 1. Signs,
// spaces, exponents and anything longer are refused rather than read as some other number.
bool ParseLengthText(const wchar_t* text, const wchar_t* end, std::uint32_t* value);

// One response header as text; empty when absent or longer than any sensible value.
std::wstring HeaderText(const WinHttpApi& api, HINTERNET request, DWORD info);

// The tick count the client's deadlines are measured in (GetTickCount64).
std::uint64_t NowTick();

}  // namespace winhttp_detail
