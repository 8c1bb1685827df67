#pragma once
// Reading a whole file into memory, bounded by a size limit the caller chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class WholeFileResult {
    kOk,
    kOpenFailed,  // missing, a folder, or locked against reading
    kEmpty,       // zero bytes
    kTooLarge,    // more than the limit; nothing is read
    kReadFailed,  // size unknown, or fewer bytes than the size (the file changed)
};

// Reads the file at `path` (shared for reading with other readers) into `out`, replacing its
// contents. On any result but kOk `out` is left empty. Any thread; blocks for the read. The file
// handle is closed on every path and GetLastError is kept from the failing call.
WholeFileResult ReadWholeFile(const std::wstring& path, size_t limit, std::vector<uint8_t>& out);
// The same from an open file (a HANDLE with read access), from its current position; the caller
// keeps the handle. kOpenFailed is never the answer.
WholeFileResult ReadWholeHandle(void* file, size_t limit, std::vector<uint8_t>& out);

// Writes `content` as the whole file at `path` (created or truncated, not shared); on a failed
// open or a short write deletes what it made and answers false. Any thread; blocks for the write.
bool WriteWholeFile(const std::wstring& path, const std::string& content);
