// Reference programs of the update bench.
//   bench_trivial                 starts and ends at once
//   bench_trivial window          creates one hidden window, then ends (the cost of a first window)
//   bench_trivial keep FILE       keeps a hidden window until FILE exists, so Wine's desktop
//                                 process stays up between the measured runs (a warm desktop)
#include <windows.h>

#include <cstring>

namespace {
HWND CreateHiddenWindow(HINSTANCE instance) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"bench_trivial";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, L"bench_trivial", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance,
                           nullptr);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    if (std::strncmp(commandLine, "window", 6) == 0) return CreateHiddenWindow(instance) ? 0 : 1;
    if (std::strncmp(commandLine, "keep ", 5) == 0) {
        if (!CreateHiddenWindow(instance)) return 1;
        const char* release = commandLine + 5;
        for (int i = 0; i < 20 * 60 * 10 && GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(50);
        }
        return 0;
    }
    return 0;
}
