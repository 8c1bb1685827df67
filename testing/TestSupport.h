#pragma once
// Helpers shared by the test programs (library morrow_testsupport): scratch folders, whole-file
// reads and writes, starting fixture programs, polling with a deadline, a message-loop watchdog.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedHandle.h"

namespace testing_support {

// A fresh folder under the temporary directory, removed with its contents at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void RemoveTree(const std::wstring& path);
std::string ReadBytes(const std::wstring& path);  // empty when unreadable
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);
std::vector<std::wstring> ListNames(const std::wstring& directory);  // sorted, no "." and ".."

// Folder of the running test program, where the fixture programs are built.
std::wstring TestProgramDirectory();

// Copies a fixture program from beside the test program into `directory`; returns the copy.
std::wstring CopyFixture(const std::wstring& name, const std::wstring& directory);

struct RunResult {
    bool started = false;
    DWORD exitCode = 0;
    DWORD processId = 0;
    DWORD threadId = 0;  // the first thread
};

// Starts `commandLine` in `workDir` (empty: ours) and waits for it up to `timeoutMs`.
RunResult RunAndWait(const std::wstring& commandLine, const std::wstring& workDir = L"",
                     DWORD timeoutMs = 60000);

// Calls `done` until it is true or `timeoutMs` passes; gives its last answer.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);

// Runs the calling thread's messages until `done` holds or `timeoutMs` passes (false then).
// `filter`, when given, sees each message first and keeps it by answering true, as a toolkit's
// pre-translation does; the rest are translated and dispatched. WM_QUIT is dispatched like any.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000,
               const std::function<bool(MSG*)>& filter = nullptr);

// Ends a message loop that runs too long: unless Stop() comes within `timeoutMs`, posts WM_QUIT
// to thread `threadId` (whose loop then returns) from a thread of its own. Create it before
// the loop, call Stop() once the loop returned; Stop() waits for the watch to end and says
// whether it had to end the loop. The destructor stops it too.
class LoopWatchdog {
public:
    LoopWatchdog(DWORD threadId, DWORD timeoutMs);
    ~LoopWatchdog();
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;
    bool Stop();

private:
    ScopedHandle stop_;
    bool fired_ = false;  // written by the watch thread, read after joining it
    std::thread watch_;
};

std::wstring Utf16FromBytes(const std::string& bytes);  // bytes as UTF-16LE code units
std::string BytesFromUtf16(const std::wstring& text);

}  // namespace testing_support
