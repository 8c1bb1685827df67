#include "updater/MainFrameForeground.h"

const ForegroundApi& ForegroundApi::System() {
    static const ForegroundApi api = {::SetForegroundWindow, ::GetForegroundWindow, ::FlashWindowEx};
    return api;
}

Attention BringToAttention(HWND hwnd, const ForegroundApi& api) {
    if (hwnd == nullptr || !::IsWindow(hwnd)) return Attention::kNone;
    // A refused request can still return nonzero on some systems (the window is only marked):
    // the foreground window tells what really happened.
    if (api.SetForegroundWindow(hwnd) && api.GetForegroundWindow() == hwnd) return Attention::kForeground;
    FLASHWINFO flash = {};
    flash.cbSize = sizeof(flash);
    flash.hwnd = hwnd;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    flash.uCount = 0;     // until the window comes to the foreground
    flash.dwTimeout = 0;  // the system's caret blink rate
    api.FlashWindowEx(&flash);
    return Attention::kFlashing;
}
