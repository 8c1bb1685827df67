#pragma once
#include <windows.h>

#include <string>

// Holder of the installed client's version resource library "morrow_version.dll".
//
// Threads: the process-wide holder is created on first use on the main thread, before any pool
// thread exists; afterwards its handle is only read.
// Ownership: the library, once mapped, is never freed; the holder lives until the process ends.
// The handle is a resource-only mapping of the file beside the executable: good for LoadStringW
// and the other resource functions, never for GetProcAddress. The library's code never runs.
// Failure: the handle stays null when there is no such file or it cannot be mapped.
class VersionLibrary {
public:
    static VersionLibrary& Instance();

    HMODULE Module() const { return module_; }

    // The cid: string resource 101 of the library, up to its first NUL (at most 259 units).
    // Empty when there is no library or no such string.
    std::wstring ReadCid() const;

    // The same reading for any module, null included.
    static std::wstring ReadCidFrom(HMODULE module);

private:
    VersionLibrary();

    HMODULE module_ = nullptr;
};
