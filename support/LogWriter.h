#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

#include "support/CriticalSection.h"
#include "support/ScopedHandle.h"

// The daily log file of one executable: "<exe dir>\LOG\<module>_YYYY_MM_DD_log.txt", UTF-16LE
// with one byte-order mark, each entry "[hh:mm:ss][module][PID:n][TID:n]" + record text + CRLF.
//
// The process keeps one writer (see Log.h) and calls it only under the log lock; its own lock
// guards the write and flush of one entry and is always taken after the log lock. Tests may make
// their own writers with a fixed executable path and clock. Failures are silent: an entry that
// cannot be written is lost, and a daily file that cannot be opened is not tried again until
// the day of the month changes.
class LogWriter {
public:
    // Fills `localTime` with the current local time (one-second resolution is enough).
    using Clock = void (*)(SYSTEMTIME* localTime);

    static constexpr int kKeptFiles = 30;
    static constexpr size_t kPrefixUnits = 260;

    explicit LogWriter(Clock clock);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Takes the module name and the LOG folder from the executable's full path, creates the
    // folder (one level) when missing and purges old daily files. Without a separator in the
    // path both stay empty and nothing is ever written.
    void Initialise(const std::wstring& exePath);

    // Keeps the kKeptFiles greatest names matching "<module>*_log.txt" in `directory` and
    // deletes the rest, oldest first. Other files are never touched; failures are ignored.
    void PurgeOldLogs(const std::wstring& directory);

    // Composes prefix + `text` + CRLF into `buffer` (`capacity` code units including the
    // terminating zero) and appends it to the day's file. A text too long for the buffer is cut
    // so that the entry still ends with CRLF; nothing past the buffer is touched.
    void AppendEntry(const std::wstring& text, wchar_t* buffer, size_t capacity);

    const std::wstring& ModuleName() const { return moduleName_; }
    const std::wstring& LogDirectory() const { return logDirectory_; }

private:
    void WriteToFile(const SYSTEMTIME& now, const wchar_t* units, size_t count);

    ScopedFile file_;
    CriticalSection lock_;
    std::wstring moduleName_;
    std::wstring logDirectory_;
    int openDay_ = -1;
    Clock clock_;  // the local time; a seam for tests
};
