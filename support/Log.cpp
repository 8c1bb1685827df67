#include "support/Log.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

#include "support/Conversion.h"
#include "support/CriticalSection.h"
#include "support/LogWriter.h"
#include "support/PathHelpers.h"

namespace {

constexpr size_t kRecordBufferUnits = 524288;
constexpr size_t kComposedLimitBytes = 524416;
constexpr size_t kModulePathUnits = 260;
const wchar_t kMarkerFileName[] = L"ruvadu_no.txt";
const wchar_t kDebugPrefix[] = L"!FB378B ";

// The log lock outlives every static destructor: worker threads are not joined and may still
// log while the process runs its exit clean-up.
CriticalSection& LogLock() {
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}
// Created during static initialisation, before any thread can race for it.
[[maybe_unused]] const bool g_logLockReady = (LogLock(), true);

// Guarded by the log lock; never freed.
wchar_t* g_recordBuffer = nullptr;
LogWriter* g_writer = nullptr;

std::atomic<bool> g_markerKnown{false};
std::atomic<bool> g_markerPresent{false};

void LocalClock(SYSTEMTIME* now) {
    GetLocalTime(now);
}

// Left uninitialised: both writers put a terminator after what they compose and read nothing
// beyond it, so only the pages a record reaches are ever touched (a 1 MiB clear at the first
// record cost every run a few hundred page faults).
bool EnsureRecordBuffer() {
    if (g_recordBuffer == nullptr) g_recordBuffer = new (std::nothrow) wchar_t[kRecordBufferUnits];
    return g_recordBuffer != nullptr;
}

const char* StripDirectories(const char* path) {
    if (path == nullptr) return "";
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    return name;
}

}  // namespace

void WriteLog(const std::wstring& text) {
    try {
        CriticalSectionLock guard(LogLock());
        if (!EnsureRecordBuffer()) return;
        if (g_writer == nullptr) {
            g_writer = new LogWriter(&LocalClock);
            g_writer->Initialise(GetModulePath(nullptr));
        }
        g_writer->AppendEntry(text, g_recordBuffer, kRecordBufferUnits);
    } catch (...) {
        // A record that cannot be composed is lost.
    }
}

void DebugTrace(const std::wstring& text) {
    // Shares the record buffer with WriteLog, so it takes the same lock.
    CriticalSectionLock guard(LogLock());
    if (!EnsureRecordBuffer()) return;
    const size_t prefixUnits = sizeof(kDebugPrefix) / sizeof(wchar_t) - 1;
    const size_t room = kRecordBufferUnits - 2 - prefixUnits;  // keep "\n" and the terminator
    size_t textUnits = text.size() < room ? text.size() : room;
    wmemcpy(g_recordBuffer, kDebugPrefix, prefixUnits);
    wmemcpy(g_recordBuffer + prefixUnits, text.data(), textUnits);
    g_recordBuffer[prefixUnits + textUnits] = L'\n';
    g_recordBuffer[prefixUnits + textUnits + 1] = L'\0';
    OutputDebugStringW(g_recordBuffer);
}

bool IsDebugTraceEnabled() {
    if (g_markerKnown.load()) return g_markerPresent.load();
    wchar_t path[kModulePathUnits] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, kModulePathUnits);
    path[kModulePathUnits - 1] = L'\0';
    bool present = false;
    if (length != 0) {
        wchar_t* separator = wcsrchr(path, L'\\');
        if (separator != nullptr) {
            separator[1] = L'\0';
            std::wstring marker = std::wstring(path) + kMarkerFileName;
            if (marker.size() < kModulePathUnits)
                present = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
        }
    }
    g_markerPresent.store(present);
    g_markerKnown.store(true);
    return present;
}

LogRecord::LogRecord(const char* sourceFile, int line)
    : sourceFile_(StripDirectories(sourceFile)), line_(line) {}

LogRecord::~LogRecord() {
    try {
        const std::string message = message_.str();
        if (IsDebugTraceEnabled()) DebugTrace(AnsiToWide(message));
        std::ostringstream composed;
        composed << '[' << sourceFile_ << ':' << line_ << "]\r\n" << message;
        const std::string text = composed.str();
        if (text.size() < kComposedLimitBytes) WriteLog(AnsiToWide(text));
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

LogRecord& LogRecord::operator<<(const char* text) {
    if (text != nullptr) message_ << text;
    return *this;
}

LogRecord& LogRecord::operator<<(const std::string& text) {
    message_ << text;
    return *this;
}

LogRecord& LogRecord::operator<<(const wchar_t* text) {
    if (text != nullptr) message_ << WideToAnsi(text);
    return *this;
}

LogRecord& LogRecord::operator<<(const std::wstring& text) {
    message_ << WideToAnsi(text);
    return *this;
}

LogRecord& LogRecord::operator<<(wchar_t character) {
    message_ << WideToAnsi(std::wstring(1, character));
    return *this;
}

LogRecord& LogRecord::operator<<(char character) {
    message_ << character;
    return *this;
}
