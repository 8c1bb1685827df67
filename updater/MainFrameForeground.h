#pragma once
#include <windows.h>

// Bringing a newly shown prompt to the user's attention the way Windows allows it.
//
// Windows lets a process take the foreground only in some situations (it received the last
// input, the foreground process allowed it, no menu is open...). After a long download in the
// background the updater usually may not: SetForegroundWindow then fails, and the prompt could
// sit behind the client's window or show only as a taskbar button. Then the taskbar button
// flashes until the user activates the window. The window never becomes top-most.

// The calls used, as one table: production code uses System(); tests copy it and replace
// entries to see what Wine never shows (it grants the foreground to every process).
struct ForegroundApi {
    decltype(&::SetForegroundWindow) SetForegroundWindow;
    decltype(&::GetForegroundWindow) GetForegroundWindow;
    decltype(&::FlashWindowEx) FlashWindowEx;

    // The table of the real user32 functions. Lives for the whole process.
    static const ForegroundApi& System();
};

enum class Attention {
    kNone,        // no window
    kForeground,  // the window is the foreground window
    kFlashing,    // refused: the taskbar button flashes until the window is activated
};

// Main thread of the window. Asks for the foreground; when that is refused, or another window
// still is the foreground one afterwards, flashes the window's caption and taskbar button
// until it comes to the foreground (FLASHW_ALL | FLASHW_TIMERNOFG).
Attention BringToAttention(HWND hwnd, const ForegroundApi& api = ForegroundApi::System());
