// Stands in for a client installer in the end-to-end tests and the demo: it appends its own
// command line to "installer_runs.txt" beside itself, or to the file MORROW_FAKE_INSTALLER_RUNS
// names, and ends. Bytes appended to the file (to give it a size) are ignored by the loader.
// Built a second time with MORROW_INSTALLER_IMPORTS_PROBE, it also imports morrow_probe.dll, as
// real installers import DLLs that Windows looks for in the installer's own folder first.
#include <windows.h>

#include <string>

#ifdef MORROW_INSTALLER_IMPORTS_PROBE
extern "C" __declspec(dllimport) int MorrowProbe();
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    std::wstring record(path);
    record = record.substr(0, record.find_last_of(L"\\/") + 1) + L"installer_runs.txt";
    wchar_t named[MAX_PATH] = {};
    const DWORD namedLength = GetEnvironmentVariableW(L"MORROW_FAKE_INSTALLER_RUNS", named, MAX_PATH);
    if (namedLength > 0 && namedLength < MAX_PATH) record = named;
#ifdef MORROW_INSTALLER_IMPORTS_PROBE
    MorrowProbe();
#endif

    const wchar_t* commandLine = GetCommandLineW();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    std::string line(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, &line[0], bytes, nullptr, nullptr);
    line += "\n";

    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == line.size() ? 0 : 1;
}
