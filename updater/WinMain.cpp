/*
 * Installs the crash handler, then runs the updater's application object and returns its exit
 * code.
 */
#include <windows.h>

#include "support/CrashDump.h"
#include "updater/WinMainImplement.h"

// The command line is ignored.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    InstallCrashHandler();
    int code;
    {
        WinMainImplement application(instance);
        code = application.Run();
    }
    return code;
}
