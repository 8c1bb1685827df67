/*
 * Composes timestamped entries and appends them to a per-day UTF-16LE file. Initialise derives the
 * module name and LOG folder and prunes old files. After that, AppendEntry builds each entry in
 * the caller's buffer and hands it to WriteToFile. WriteToFile reopens the file whenever the day
 * of the month changes.
 */
#include "support/LogWriter.h"

#include <share.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

std::wstring TwoDigits(int value) {
    // Only the last two decimal digits are kept, so 123 gives "23".
    wchar_t text[3] = {static_cast<wchar_t>(L'0' + value / 10 % 10), static_cast<wchar_t>(L'0' + value % 10),
                       0};
    return text;
}

std::wstring FourDigits(int value) {
    // For example, 2024 becomes TwoDigits(20) + TwoDigits(24) = "2024".
    return TwoDigits(value / 100) + TwoDigits(value % 100);
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& head) {
    return text.size() >= head.size() && _wcsnicmp(text.c_str(), head.c_str(), head.size()) == 0;
}

}  // namespace

LogWriter::LogWriter(Clock clock) : clock_(clock) {}

LogWriter::~LogWriter() {
    file_.reset();
}

void LogWriter::Initialise(const std::wstring& exePath) {
    // For example, "C:\app\tool.exe" gives module "tool" and directory "C:\app\LOG". A bare name
    // returns early and leaves the directory empty, which WriteToFile treats as "never write".
    size_t separator = exePath.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return;
    std::wstring name = exePath.substr(separator + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    std::wstring directory = exePath.substr(0, separator + 1) + L"LOG";
    if (directory.size() > kPrefixUnits - 1) directory.resize(kPrefixUnits - 1);
    moduleName_ = name;
    logDirectory_ = directory;
    // Creates one level only, and failure is ignored; later opens then fail silently.
    if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryW(directory.c_str(), nullptr);
    PurgeOldLogs(directory);
}

void LogWriter::PurgeOldLogs(const std::wstring& directory) {
    std::wstring folder = directory;
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    const std::wstring pattern = folder + moduleName_ + L"*_log.txt";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle find(FindFirstFileW(pattern.c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // The wildcard may also match short (8.3) names; only real matches take part.
        if (!StartsWithNoCase(name, moduleName_) || !EndsWithNoCase(name, L"_log.txt")) continue;
        names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    find.reset();
    // With kKeptFiles or fewer matches, nothing is deleted.
    if (names.size() <= static_cast<size_t>(kKeptFiles)) return;
    // Sorted descending, so names that differ only in their zero-padded date put the newest first.
    // The loop deletes from the last index down to kKeptFiles; with 32 names it deletes 31, then
    // 30.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) { return a > b; });
    for (size_t i = names.size(); i-- > static_cast<size_t>(kKeptFiles);)
        DeleteFileW((folder + names[i]).c_str());
}

void LogWriter::AppendEntry(const std::wstring& text, wchar_t* buffer, size_t capacity) {
    // Fewer than three units cannot hold CR, LF and the terminator.
    if (buffer == nullptr || capacity < 3) return;
    SYSTEMTIME now = {};
    clock_(&now);
    std::wstring prefix = L"[" + TwoDigits(now.wHour) + L":" + TwoDigits(now.wMinute) + L":" +
                          TwoDigits(now.wSecond) + L"][" + moduleName_ + L"][PID:" +
                          std::to_wstring(GetCurrentProcessId()) + L"][TID:" +
                          std::to_wstring(GetCurrentThreadId()) + L"]";
    if (prefix.size() > kPrefixUnits - 1) prefix.resize(kPrefixUnits - 1);

    // Room for the text: everything but the terminator and the closing CRLF.
    const size_t room = capacity - 3;
    // With capacity 10, room is 7: a 30-unit prefix fills units 0–6, no text fits, CRLF lands at
    // 7–8 and the terminator at 9.
    size_t used = std::min(prefix.size(), room);
    wmemcpy(buffer, prefix.data(), used);
    size_t textUnits = std::min(text.size(), room - used);
    wmemcpy(buffer + used, text.data(), textUnits);
    used += textUnits;
    buffer[used++] = L'\r';
    buffer[used++] = L'\n';
    buffer[used] = L'\0';
    WriteToFile(now, buffer, used);
}

void LogWriter::WriteToFile(const SYSTEMTIME& now, const wchar_t* units, size_t count) {
    if (logDirectory_.empty()) return;
    // Only the day of the month is compared. Because openDay_ is set before the open, a failed
    // open is not retried until the day changes.
    if (openDay_ < 0 || openDay_ != now.wDay) {
        file_.reset();
        openDay_ = now.wDay;
        std::wstring path = logDirectory_ + L"\\" + moduleName_ + L"_" + FourDigits(now.wYear) + L"_" +
                            TwoDigits(now.wMonth) + L"_" + TwoDigits(now.wDay) + L"_log.txt";
        // Binary append: the entries carry their own CRLF, which a text-mode stream would turn
        // into CR CR LF. The byte-order mark is written once, into a new or empty file.
        file_.reset(_wfsopen(path.c_str(), L"a+b", _SH_DENYNO));
        // An empty file at the end is new or was empty, so the byte-order mark goes in exactly
        // once.
        if (file_ && fseek(file_.get(), 0, SEEK_END) == 0 && ftell(file_.get()) == 0) {
            static const unsigned char kBom[2] = {0xFF, 0xFE};
            fwrite(kBom, 1, sizeof(kBom), file_.get());
        }
    }
    if (!file_) return;
    // Always taken after the log lock, never before it.
    CriticalSectionLock hold(lock_);
    // `count` covers the CRLF but not the terminator.
    fwrite(units, sizeof(wchar_t), count, file_.get());
    fflush(file_.get());
}
