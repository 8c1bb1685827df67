#pragma once
#include <windows.h>

// The paint manager: one per skinned window, plus the process-wide state of the toolkit.
// Main thread only.
class CPaintManagerUI {
public:
    // The module whose resources and folder the skins come from.
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();

    // Blocks in GetMessageW until WM_QUIT is retrieved.
    static void MessageLoop();
};
