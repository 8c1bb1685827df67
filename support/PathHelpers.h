#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Path, folder and module helpers. Stateless, any thread, blocking only on the file system.
// Failures come back as an empty string or false, never as an exception.

// Directory of the running executable without trailing separator (a drive root keeps its "\").
// Empty when the module path cannot be read.
std::wstring GetExeDirectory();

// The system library `name` (a file name such as L"winhttp.dll") loaded from the system folder by
// its full path, so no other folder is searched on any Windows (LOAD_LIBRARY_SEARCH_SYSTEM32
// needs an update on Windows 7); a 32-bit process on 64-bit Windows is sent to the 32-bit system
// folder by the file system redirector. Null when it cannot be loaded. Each call adds a
// reference; callers keep the library for the life of the process.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Makes every level of `path` exist, separated by "\" only. True when all levels exist
// afterwards (an empty path is true). Stops at the first level it cannot create and leaves the
// levels made before it. A path starting with "\" fails at its empty first level.
bool CreateDirectories(const std::wstring& path);

// Moves the file at `path` to `newName` in the same folder without replacing an existing file.
// Returns the new full path, or empty when the source is missing or the move fails.
std::wstring RenameInPlace(const std::wstring& path, const std::wstring& newName);

// Handle of the module that contains this code (the program that links the library), or null.
HMODULE GetOwnModuleHandle();

// Full path of `module` (null: the executable), at most 259 code units; empty on failure.
std::wstring GetModulePath(HMODULE module);

// Size in bytes of the file at `path`; 0 when there is none or its attributes cannot be read.
std::uint64_t FileSizeOf(const std::wstring& path);

// Text before the last "\" or "/", or empty when there is none. No file system access.
std::wstring GetDirectoryPart(const std::wstring& path);

// Text after the last "\" or "/", or the whole path when there is none. No file system access.
std::wstring GetFileNamePart(const std::wstring& path);
