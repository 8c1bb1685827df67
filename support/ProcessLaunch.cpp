#include "support/ProcessLaunch.h"

#include <objbase.h>

#include <thread>

#include "support/PathHelpers.h"
#include "support/ScopedHandle.h"

namespace {

constexpr size_t kCommandLineUnits = 1024;

// One shell start with COM initialised on the calling thread for its length.
DWORD ShellStartHere(const std::wstring& program, const std::wstring& params, const ProcessApi& api) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // NOASYNC: the start is done when the call returns, so the process may end right after it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = program.c_str();
    info.lpParameters = params.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    DWORD error = ERROR_SUCCESS;
    if (!api.ShellExecuteEx(&info)) {
        error = GetLastError();
        // Some shells leave the thread's error alone and answer only in hInstApp (SE_ERR_*).
        if (error == ERROR_SUCCESS) {
            const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
            error = code > 0 && code <= 32 ? static_cast<DWORD>(code) : ERROR_GEN_FAILURE;
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return error;
}

// The shell from the system folder, loaded when a start first needs it rather than with the
// program: a run that starts nothing never loads it.
BOOL WINAPI ShellExecuteExFromSystem(SHELLEXECUTEINFOW* info) {
    static const auto function = [] {
        const HMODULE shell = LoadSystemLibrary(L"shell32.dll");
        const FARPROC found = shell ? GetProcAddress(shell, "ShellExecuteExW") : nullptr;
        return reinterpret_cast<decltype(&::ShellExecuteExW)>(reinterpret_cast<void*>(found));
    }();
    if (!function) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return function(info);
}

}  // namespace

const ProcessApi& ProcessApi::System() {
    static const ProcessApi api = {&::CreateProcessW, &ShellExecuteExFromSystem};
    return api;
}

DWORD ShellStart(const std::wstring& program, const std::wstring& params, const ProcessApi& api) {
    DWORD error = ERROR_GEN_FAILURE;
    try {
        // A thread of our own: the caller's thread may have no COM, or COM of another model.
        std::thread([&] { error = ShellStartHere(program, params, api); }).join();
    } catch (...) {
        // No thread to be had: this thread, with COM as it can get it.
        error = ShellStartHere(program, params, api);
    }
    return error;
}

LaunchOutcome StartProgram(const std::wstring& program, const std::wstring& params,
                           const std::wstring& workDir, const ProcessApi& api) {
    std::wstring text = L"\"" + program + L"\" " + params;
    wchar_t commandLine[kCommandLineUnits] = {};
    text.copy(commandLine, kCommandLineUnits - 1);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    LaunchOutcome outcome;
    if (api.CreateProcess(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                          workDir.empty() ? nullptr : workDir.c_str(), &startup, &process)) {
        ScopedHandle thread(process.hThread);
        ScopedHandle handle(process.hProcess);
        outcome.started = true;
        return outcome;
    }
    outcome.processError = GetLastError();
    outcome.shellTried = true;
    outcome.shellError = ShellStart(program, params, api);
    outcome.started = outcome.shellError == ERROR_SUCCESS;
    return outcome;
}

bool LaunchProcess(const std::wstring& program, const std::wstring& params, const std::wstring& workDir) {
    return StartProgram(program, params, workDir).started;
}

bool ShellLaunch(const std::wstring& program, const std::wstring& params) {
    return ShellStart(program, params) == ERROR_SUCCESS;
}
