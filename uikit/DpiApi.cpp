#include "uikit/DpiApi.h"

namespace {

constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

template <typename T>
T Lookup(HMODULE module, const char* name) {
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// shcore.dll's GetDpiForMonitor, loaded at the first call: where user32 answers GetDpiForWindow
// (Windows 10 and later) it is never needed. Only from the system folder, so no planted copy
// beside the program is ever loaded. Windows 7 has no shcore.dll (and, without its loader update,
// refuses the flag): then the call fails and the system DPI is all there is.
HRESULT WINAPI GetDpiForMonitorOnFirstUse(HMONITOR monitor, int type, UINT* dpiX, UINT* dpiY) {
    using Call = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const Call call =
        Lookup<Call>(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor");
    return call ? call(monitor, type, dpiX, dpiY) : E_NOTIMPL;
}

}  // namespace

const DpiApi& DpiApi::System() {
    static const DpiApi api = [] {
        DpiApi a = {};
        a.GetDpiForWindow =
            Lookup<decltype(a.GetDpiForWindow)>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
        a.GetDpiForMonitor = GetDpiForMonitorOnFirstUse;
        a.GetDeviceCaps = ::GetDeviceCaps;
        return a;
    }();
    return api;
}

UINT QueryWindowDpi(HWND hwnd, const DpiApi& api) {
    if (api.GetDpiForWindow != nullptr && hwnd != nullptr) {
        const UINT dpi = api.GetDpiForWindow(hwnd);
        if (IsPlausibleDpi(dpi)) return dpi;
    }
    if (api.GetDpiForMonitor != nullptr && hwnd != nullptr) {
        UINT x = 0, y = 0;
        HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
        if (monitor != nullptr && SUCCEEDED(api.GetDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) &&
            IsPlausibleDpi(y))
            return y;
    }
    if (api.GetDeviceCaps != nullptr) {
        HDC screen = GetDC(nullptr);
        if (screen != nullptr) {
            const int dpi = api.GetDeviceCaps(screen, LOGPIXELSY);
            ReleaseDC(nullptr, screen);
            if (dpi > 0 && IsPlausibleDpi(static_cast<UINT>(dpi))) return static_cast<UINT>(dpi);
        }
    }
    return kDefaultDpi;
}
