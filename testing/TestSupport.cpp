/*
 * Windows helpers for the test programs. ScratchDir builds a unique folder name from the process
 * id, the tick count and a process-wide counter, and clears that path before and after use with
 * RemoveTree. The file helpers work directly on handles held in ScopedHandle. RunAndWait runs a
 * program and kills it on timeout. PollUntil and PumpUntil wait for a condition, with PumpUntil
 * also dispatching messages meanwhile. LoopWatchdog runs a thread that posts WM_QUIT unless Stop()
 * signals its event in time.
 */
#include "testing/TestSupport.h"

#include <algorithm>
#include <atomic>

#include "support/ScopedHandle.h"

namespace testing_support {

ScratchDir::ScratchDir() {
    // The counter separates folders made by one process within the same tick.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = temp;
    // GetTempPathW ends its result with a backslash; removing it avoids a doubled separator.
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    path_ = base + L"\\morrow_support_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(counter++);
    // A leftover folder with the same name is removed so that the folder starts empty.
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    RemoveTree(path_);
}

// Removes depth-first, children before their folder. A missing path returns quietly, and
// individual failures are not reported.
void RemoveTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::wstring& name : ListNames(path)) RemoveTree(path + L"\\" + name);
        RemoveDirectoryW(path.c_str());
    } else {
        // Clears read-only and other attributes so that DeleteFileW can remove the file.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::string ReadBytes(const std::wstring& path) {
    // The wide share mode lets it read files that others hold open for writing or deletion.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) return std::string();
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file; share mode 0 keeps others out while writing.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        // Writes go in pieces of at most 1 MiB, so each length fits a DWORD.
        DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (!WriteFile(file.get(), bytes.data() + done, part, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> ListNames(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle find(FindFirstFileW((directory + L"\\*").c_str(), &found));
    if (!find) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    // Sorting gives a stable order, since FindNextFileW promises none.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring TestProgramDirectory() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text = path;
    // Cuts at the last slash or backslash, leaving the folder without a trailing separator.
    return text.substr(0, text.find_last_of(L"\\/"));
}

std::wstring CopyFixture(const std::wstring& name, const std::wstring& directory) {
    std::wstring target = directory + L"\\" + name;
    // FALSE lets the copy overwrite an existing file; any failure gives an empty string.
    if (!CopyFileW((TestProgramDirectory() + L"\\" + name).c_str(), target.c_str(), FALSE))
        return std::wstring();
    return target;
}

RunResult RunAndWait(const std::wstring& commandLine, const std::wstring& workDir, DWORD timeoutMs) {
    RunResult result;
    // CreateProcessW may write into its command-line argument, so the text is copied into a
    // writable, zero-terminated buffer.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &startup, &info))
        return result;
    ScopedHandle process(info.hProcess);
    ScopedHandle thread(info.hThread);
    result.started = true;
    result.processId = info.dwProcessId;
    result.threadId = info.dwThreadId;
    // On timeout the process is terminated with code 99, so a timeout and a real exit with 99 look
    // the same.
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        result.exitCode = 99;
        return result;
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        // One last check at the deadline counts a condition that becomes true at the final moment.
        if (GetTickCount64() >= deadline) return done();
        Sleep(20);
    }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const std::function<bool(MSG*)>& filter) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        // The comparison is strictly after the deadline, so `done` gets one more pass at the
        // deadline itself.
        if (GetTickCount64() > deadline) return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A filter answering true takes the message, and it is neither translated nor
            // dispatched.
            if (!filter || !filter(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else {
            // Wakes for the next message, or soon enough to see `done` change on another thread.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

LoopWatchdog::LoopWatchdog(DWORD threadId, DWORD timeoutMs)
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The thread captures the id and timeout by value; `stop_` is already built because it is
    // initialised before the thread starts.
    watch_ = std::thread([this, threadId, timeoutMs] {
        // Without an event the watch cannot be told the loop ended: it ends the loop at once
        // rather than wait out the time.
        if (!stop_ || WaitForSingleObject(stop_.get(), timeoutMs) != WAIT_OBJECT_0) {
            // `fired_` is written before the post, and Stop() reads it only after the join.
            fired_ = true;
            PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        }
    });
}

LoopWatchdog::~LoopWatchdog() {
    Stop();
}

bool LoopWatchdog::Stop() {
    // After the first join the thread is no longer joinable, so later calls, including the
    // destructor's, just return the stored result.
    if (watch_.joinable()) {
        if (stop_) SetEvent(stop_.get());
        watch_.join();
    }
    return fired_;
}

std::wstring Utf16FromBytes(const std::string& bytes) {
    // An odd trailing byte is dropped: 5 bytes give 2 code units. Each unit is low byte first, so
    // "A\0" gives L'A'.
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return text;
}

std::string BytesFromUtf16(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        // Low byte first, the inverse of Utf16FromBytes.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

}  // namespace testing_support
