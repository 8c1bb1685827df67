#pragma once
#include <sstream>
#include <string>
#include <type_traits>

// The program's diagnostic log: one daily UTF-16LE file per executable in the LOG folder beside
// it (see LogWriter.h), the 30 newest kept, and a copy of each message to the debugger while
// "ruvadu_no.txt" sits beside the executable at start.
//
// Any thread. Records of different threads are serialised whole by the process-wide log lock;
// the first record creates the writer. Logging never fails towards its caller: a record that
// cannot be written is lost silently. Calls block on the file write and flush.

// One record: `LogRecord("WinMainImplement", 315) << L"text" << value;` The statement's end writes
// it. Narrow text is taken as ANSI code page text; wide text is converted to it; numbers use the
// stream's defaults. A record belongs to the statement that made it; never share one.
class LogRecord {
public:
    // `sourceFile` must outlive the record (a literal or __FILE__); directories are dropped.
    LogRecord(const char* sourceFile, int line);
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    LogRecord& operator<<(const char* text);
    LogRecord& operator<<(const std::string& text);
    LogRecord& operator<<(const wchar_t* text);  // null writes nothing
    LogRecord& operator<<(const std::wstring& text);
    LogRecord& operator<<(wchar_t character);
    LogRecord& operator<<(char character);

    template <typename T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
    LogRecord& operator<<(T value) {
        message_ << value;
        return *this;
    }

private:
    const char* sourceFile_;
    int line_;
    std::ostringstream message_;
};

// Appends one entry whose record text is `text`, written verbatim (no formatting).
void WriteLog(const std::wstring& text);

// Sends "!FB378B " + `text` + "\n" to the debugger output.
void DebugTrace(const std::wstring& text);

// True when "ruvadu_no.txt" (file or folder) exists beside the executable; the file system is
// asked once per process.
bool IsDebugTraceEnabled();
