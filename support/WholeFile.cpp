/*
 * Reads a whole file into memory up to a size limit, and writes a string as a file's entire
 * content. ReadWholeFile opens the file and hands the handle to ReadWholeHandle, which sizes the
 * buffer once and fills it. Any result other than kOk leaves out empty.
 */
#include "support/WholeFile.h"

#include <windows.h>

#include "support/ScopedHandle.h"

WholeFileResult ReadWholeFile(const std::wstring& path, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return WholeFileResult::kOpenFailed;
    return ReadWholeHandle(file.get(), limit, out);
}

WholeFileResult ReadWholeHandle(void* file, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) return WholeFileResult::kReadFailed;
    if (size.QuadPart == 0) return WholeFileResult::kEmpty;
    // The limit is checked before any allocation, so an oversized file costs no memory.
    if (static_cast<uint64_t>(size.QuadPart) > limit) return WholeFileResult::kTooLarge;
    out.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < out.size()) {
        // One ReadFile moves at most a DWORD's worth; a file read past its end returns 0 bytes.
        const size_t left = out.size() - done;
        // Reads at most 1 GiB per call, so the count always fits a DWORD.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(file, out.data() + done, chunk, &read, nullptr) || read == 0) break;
        done += read;
    }
    // A file that shrank while being read ends the loop early and counts as a failure.
    if (done != out.size()) {
        out.clear();
        return WholeFileResult::kReadFailed;
    }
    return WholeFileResult::kOk;
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
    ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool complete =
        WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    // The handle is closed first: the file was opened with no sharing, so deleting it while still
    // open would fail.
    file.reset();
    // A failed or short write leaves no partial file behind.
    if (!complete) DeleteFileW(path.c_str());
    return complete;
}
