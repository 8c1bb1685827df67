#include "support/ProcessLaunch.h"

#include <windows.h>
#include <shellapi.h>

#include "support/ScopedHandle.h"

namespace {

constexpr size_t kCommandLineUnits = 1024;

}  // namespace

bool ShellLaunch(const std::wstring& program, const std::wstring& params) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = program.c_str();
    info.lpParameters = params.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

bool LaunchProcess(const std::wstring& program, const std::wstring& params, const std::wstring& workDir) {
    std::wstring text = L"\"" + program + L"\" " + params;
    wchar_t commandLine[kCommandLineUnits] = {};
    text.copy(commandLine, kCommandLineUnits - 1);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                       workDir.empty() ? nullptr : workDir.c_str(), &startup, &process)) {
        ScopedHandle thread(process.hThread);
        ScopedHandle handle(process.hProcess);
        return true;
    }
    return ShellLaunch(program, params);
}
