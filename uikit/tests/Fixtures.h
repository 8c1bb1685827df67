/*
 * Locates, reads and writes test fixture files and narrows wide text for test messages, with one
 * build for Windows and one that reads /proc. FixtureDir takes the folder of the running program
 * and adds the fixtures folder. ReadFixture reads a named file from there in one piece and gives
 * an empty vector when it cannot. On Windows, ScopedCurrentFolder writes its files with
 * WriteTextFile into a folder under the temporary path and keeps that folder current until it is
 * destroyed.
 */
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

// Test fixtures are written next to the test program by make_fixtures.py at build time.
inline std::wstring FixtureDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    // With no separator in the path, find_last_of gives npos, and npos + 1 wraps to 0, so only the
    // relative "fixtures\" remains; C:\t\run.exe gives C:\t\fixtures\.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"fixtures\\";
}

inline std::vector<uint8_t> ReadFixture(const std::wstring& name) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW((FixtureDir() + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    DWORD size = GetFileSize(file, nullptr);
    bytes.resize(size);
    DWORD read = 0;
    // An unknown size, a failed read and a short read all end in an empty vector, so callers only
    // need to test empty().
    if (size == INVALID_FILE_SIZE || !ReadFile(file, bytes.data(), size, &read, nullptr) || read != size)
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

inline bool WriteTextFile(const std::wstring& path, const std::string& content) {
    // CREATE_ALWAYS replaces any existing file, and share mode 0 opens it for this handle alone.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size();
    CloseHandle(file);
    return ok;
}
#else
#include <unistd.h>

#include <fstream>
#include <iterator>

// The native build of the pure tests: the same fixtures beside the test program.
inline std::string FixtureDir() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink does not terminate the text, so the length comes from n; on failure n is -1 and the
    // folder becomes just "fixtures/".
    std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
    return dir.substr(0, dir.find_last_of('/') + 1) + "fixtures/";
}

inline std::vector<uint8_t> ReadFixture(const std::wstring& name) {
    std::ifstream file(FixtureDir() + std::string(name.begin(), name.end()), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
#endif

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    // Each UTF-16 unit at or above 0x80 becomes one '?', so L"né" gives "n?".
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

#ifdef _WIN32
// Makes a fresh scratch folder under the temporary folder, holding the given files, the
// process's current folder until destruction.
class ScopedCurrentFolder {
public:
    ScopedCurrentFolder(const std::wstring& name,
                        const std::vector<std::pair<std::wstring, std::string>>& files) {
        wchar_t temp[MAX_PATH] = {}, previous[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        GetCurrentDirectoryW(MAX_PATH, previous);
        previous_ = previous;
        dir_ = std::wstring(temp) + name + L"\\";
        CreateDirectoryW(dir_.c_str(), nullptr);
        ok_ = true;
        // The write stands left of &&, so every file is written even after an earlier failure, and
        // ok_ ends false if any write or the folder change failed.
        for (const auto& f : files) ok_ = WriteTextFile(dir_ + f.first, f.second) && ok_;
        ok_ = SetCurrentDirectoryW(dir_.c_str()) && ok_;
    }
    // Only the previous current folder is restored; the scratch folder and its files stay on disk.
    ~ScopedCurrentFolder() { SetCurrentDirectoryW(previous_.c_str()); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

    bool ok() const { return ok_; }
    const std::wstring& dir() const { return dir_; }

private:
    std::wstring previous_;
    std::wstring dir_;
    bool ok_ = false;
};
#endif
