// morrow_probe.dll, which the importing fake installer needs. Built twice: the genuine copy, put
// where a normal search finds it, and a planted copy (MORROW_PROBE_PLANTED) that someone drops
// beside the installer. When loaded, each appends "genuine" or "planted" and its own path to the
// file MORROW_PROBE_LOADS names, so a test can tell which copy the installer got.
#include <windows.h>

#include <string>

#ifdef MORROW_PROBE_PLANTED
#define MORROW_PROBE_KIND "planted"
#else
#define MORROW_PROBE_KIND "genuine"
#endif

extern "C" __declspec(dllexport) int MorrowProbe() {
    return 1;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t record[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"MORROW_PROBE_LOADS", record, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(instance, self, MAX_PATH);
    const std::string line = std::string(MORROW_PROBE_KIND " ") + self + "\n";
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return TRUE;
}
