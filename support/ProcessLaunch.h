#pragma once
#include <string>

// Starting other programs. Any thread; neither call waits for the started program.

// Starts `program` with the command line "\"program\" params" (cut to 1023 characters), shown
// normally, in `workDir` (empty: the caller's working folder). When the platform refuses to
// create the process, tries `ShellLaunch` once and returns its answer. True when something started.
bool LaunchProcess(const std::wstring& program, const std::wstring& params, const std::wstring& workDir);

// Opens `program` with the shell's default verb and `params`, showing no error dialog. True
// only when the shell reports success.
bool ShellLaunch(const std::wstring& program, const std::wstring& params);
