#pragma once
#include <windows.h>

// Minidumps of unhandled exceptions: "<module dir>\Dump\<module file>_v<file version>_
// YYYYMMDD_hh_mm_ss.dmp" (local time of the crash; "_v_" when the module has no version).
//
// Call InstallCrashHandler once, as the program's first statement; the filter then stays in
// force for the life of the process. The filter runs on the faulting thread, takes no lock,
// writes no log and always answers EXCEPTION_EXECUTE_HANDLER, so the process ends without the
// system's error dialog. Any failure (no module path, no folder, no file) just means no dump.
void InstallCrashHandler();
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception);
