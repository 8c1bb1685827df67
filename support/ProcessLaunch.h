#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

// Starting other programs. Any thread; no call waits for the started program.
//
// Windows may refuse `CreateProcessW` for a program that needs administrator rights
// (ERROR_ELEVATION_REQUIRED, 740: a manifest asking for them, or the installer detection that a
// 32-bit program whose name contains "update" or "setup" triggers). The shell can still start it
// after the consent prompt. The shell needs COM on the calling thread, and it may hand the start
// to a thread of its own and return at once unless asked not to; a process that ends right after
// would cut that start off. So the shell start runs on a thread of its own with COM initialised
// (apartment-threaded), with SEE_MASK_NOASYNC and SEE_MASK_FLAG_NO_UI, and the caller waits until
// ShellExecuteExW has returned (which, with a consent prompt, is when the user has answered).

// The platform calls a start goes through, as one table. Production code uses System(); tests copy
// it and replace entries to see what reaches the platform and to give the answers Wine never gives
// (740, a declined consent prompt).
struct ProcessApi {
    decltype(&::CreateProcessW) CreateProcess;
    decltype(&::ShellExecuteExW) ShellExecuteEx;

    // The table of the real functions. Lives for the whole process.
    static const ProcessApi& System();
};

// What a start did. `started` is true only when a process was created or the shell reported
// success. `processError` is CreateProcessW's error (0 when it started the program);
// `shellError` the shell's error when it was asked and failed too (0 otherwise).
struct LaunchOutcome {
    bool started = false;
    bool shellTried = false;
    DWORD processError = ERROR_SUCCESS;
    DWORD shellError = ERROR_SUCCESS;
};

// Starts `program` with the command line "\"program\" params" (cut to 1023 characters), shown
// normally, in `workDir` (empty: the caller's working folder). When the platform refuses to
// create the process, for whatever reason, asks the shell once (ShellStart) and takes its answer.
LaunchOutcome StartProgram(const std::wstring& program, const std::wstring& params,
                           const std::wstring& workDir, const ProcessApi& api = ProcessApi::System());

// Opens `program` with the shell's default verb and `params`, showing no error dialog, on a
// thread of its own with COM initialised; returns once ShellExecuteExW has returned. The shell's
// error, or ERROR_SUCCESS when it reports success.
DWORD ShellStart(const std::wstring& program, const std::wstring& params,
                 const ProcessApi& api = ProcessApi::System());

// StartProgram(...).started.
bool LaunchProcess(const std::wstring& program, const std::wstring& params, const std::wstring& workDir);

// ShellStart(...) == ERROR_SUCCESS.
bool ShellLaunch(const std::wstring& program, const std::wstring& params);
