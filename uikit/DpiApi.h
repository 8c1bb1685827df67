#pragma once
#include <windows.h>

// Where a window's display scale comes from.
//
// The program declares itself per-monitor DPI aware in its manifest (system aware on Windows 7
// and 8, which know only that). Windows then no longer stretches its windows, and the toolkit
// scales them itself by the DPI of the monitor they are on. The calls that tell it exist only
// on newer systems, so they are looked up by name and never imported: an import of a function
// Windows 7 lacks would stop the program from starting there.
//
// The calls used, as one table: production code uses System(); tests copy it and replace
// entries to play systems other than the one they run on.
struct DpiApi {
    // user32, Windows 10 1607: the DPI of the window's monitor as this process sees it. Null
    // where missing.
    UINT(WINAPI* GetDpiForWindow)(HWND hwnd);
    // shcore.dll, Windows 8.1: the monitor's DPI by type (0: effective). Null where missing; the
    // system's table loads shcore.dll at its first call and fails it (E_NOTIMPL) where missing.
    HRESULT(WINAPI* GetDpiForMonitor)(HMONITOR monitor, int type, UINT* dpiX, UINT* dpiY);
    // gdi32, every system: the system DPI (LOGPIXELSY of the screen).
    int(WINAPI* GetDeviceCaps)(HDC hdc, int index);

    // The system's calls, looked up once. Lives for the whole process; any thread.
    static const DpiApi& System();
};

// The DPI of a desktop that is not scaled: lengths of the skin's markup are given in it.
constexpr UINT kDefaultDpi = 96;

// DPIs from 48 (50 %) to 960 (1000 %); anything else is a failed call or a broken driver.
inline bool IsPlausibleDpi(UINT dpi) {
    return dpi >= 48 && dpi <= 960;
}

// The DPI to draw `hwnd` at: GetDpiForWindow where it exists; else the effective DPI of the
// window's monitor (GetDpiForMonitor); else the system DPI. An implausible answer counts as
// none; with none at all, kDefaultDpi. Any thread.
UINT QueryWindowDpi(HWND hwnd, const DpiApi& api = DpiApi::System());
