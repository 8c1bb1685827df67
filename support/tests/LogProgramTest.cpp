// The log as a program sees it: log_fixture.exe is copied into a scratch folder (LogFixture),
// so its LOG folder and marker file sit there, and is run plainly or under a debugger that
// collects its debugger output.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/Conversion.h"
#include "support/ScopedHandle.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::CopyFixture;
using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::RunAndWait;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::Utf16FromBytes;
using testing_support::WriteBytes;

// The "%s" must come out literally in the log, so the message is never used as a format string.
// The two characters outside ASCII test the text encoding.
const wchar_t kMessage[] = L"abc %s \x542F\x52A8";

// `exited` false means the deadline passed and the process was terminated; `exitCode` is then
// meaningless.
struct DebuggedRun {
    bool started = false;
    bool exited = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> strings;  // debugger output, in order
};

// Reads the string from the debuggee's memory. Building the result through c_str() drops the
// terminator and anything after a zero. ANSI strings are widened with the active code page, and a
// failed read gives an empty string.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const SIZE_T units = info.nDebugStringLength;
    if (units == 0) return std::wstring();
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units * sizeof(wchar_t), nullptr))
            return std::wstring();
        return std::wstring(text.c_str());
    }
    std::string text(units, '\0');
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units, nullptr)) return std::wstring();
    return AnsiToWide(std::string(text.c_str()));
}

// Runs `commandLine` as a debugger would and keeps what it sends to the debugger output.
DebuggedRun RunUnderDebugger(const std::wstring& commandLine, DWORD timeoutMs = 60000) {
    DebuggedRun run;
    // CreateProcessW may write into its command-line buffer, so it gets a writable,
    // zero-terminated copy.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // DEBUG_ONLY_THIS_PROCESS attaches the loop to this process only, not to any child it starts.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &startup, &info))
        return run;
    run.started = true;
    ScopedHandle process(info.hProcess);
    ScopedHandle thread(info.hThread);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // The 200 ms wait lets the loop recheck the deadline even when the debuggee sends no events.
    while (!run.exited && GetTickCount64() < deadline) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 200)) continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                // The debugger receives the image file handles in these events and must close
                // them, or they stay open for the rest of the test.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT:
                run.strings.push_back(ReadDebugString(process.get(), event.u.DebugString));
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The loader's initial breakpoint is continued as handled. Any other exception
                // goes back to the process as unhandled, so its own handlers see it.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                run.exited = true;
                run.exitCode = event.u.ExitProcess.dwExitCode;
                break;
            default:
                break;
        }
        // Every event is continued, ignored ones too, or the debuggee stays suspended.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    // On timeout the process is ended with code 99 so it does not outlive the test; `exited` stays
    // false, which the tests assert against.
    if (!run.exited) TerminateProcess(process.get(), 99);
    return run;
}

// Keeps only strings that start with the program's eight-character prefix, dropping output from
// the loader and the system.
std::vector<std::wstring> OwnDebugStrings(const std::vector<std::wstring>& strings) {
    std::vector<std::wstring> own;
    for (const auto& text : strings) {
        if (text.compare(0, 8, L"!FB378B ") == 0) own.push_back(text);
    }
    return own;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// Seconds since midnight, compared with the clock in an entry header.
int SecondsOfDay(const SYSTEMTIME& t) {
    return t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

// The daily file name expected for the date in `t`.
std::wstring DailyName(const SYSTEMTIME& t) {
    wchar_t name[64];
    swprintf(name, 64, L"log_fixture_%04d_%02d_%02d_log.txt", t.wYear, t.wMonth, t.wDay);
    return name;
}

// Splits the file's text after its byte-order mark into CRLF-ended lines; false when the file does
// not start with exactly one mark or does not end with CRLF.
bool SplitEntries(const std::string& bytes, std::vector<std::wstring>* lines) {
    // The file must begin with the UTF-16LE byte-order mark; a shorter file fails.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return false;
    const std::wstring text = Utf16FromBytes(bytes.substr(2));
    // A second mark directly after the first is rejected, so the file must carry exactly one.
    if (text.size() >= 1 && text[0] == 0xFEFF) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        // Text after the last CRLF fails the split, which catches a torn final entry. A file
        // holding only the mark gives true with no lines.
        if (end == std::wstring::npos) return false;
        lines->push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return true;
}

// log_fixture.exe copied into a fresh scratch folder, where its LOG folder and marker file go.
class LogFixture {
public:
    // scratch_ is declared before program_, so it is built first and its path exists when
    // CopyFixture runs. Swapping the two members would break this.
    LogFixture() : program_(CopyFixture(L"log_fixture.exe", scratch_.path())) {}
    bool Ready() const { return !program_.empty(); }
    std::wstring operator/(const std::wstring& name) const { return scratch_ / name; }

    RunResult Run(const std::wstring& arguments) const {
        return RunAndWait(Quoted(program_) + L" " + arguments);
    }
    DebuggedRun RunDebugged(const std::wstring& arguments) const {
        return RunUnderDebugger(Quoted(program_) + L" " + arguments);
    }
    // The LOG folder's names.
    std::vector<std::wstring> LogNames() const { return ListNames(scratch_ / L"LOG"); }
    // The entries of the one daily file in LOG (and its name), split by SplitEntries.
    testing::AssertionResult ReadEntries(std::vector<std::wstring>* lines,
                                         std::wstring* name = nullptr) const {
        const std::vector<std::wstring> names = LogNames();
        // Exactly one daily file is expected; none or several fail, and the count is reported.
        if (names.size() != 1) return testing::AssertionFailure() << names.size() << " files in LOG, not one";
        if (name) *name = names[0];
        if (!SplitEntries(ReadBytes(scratch_ / (L"LOG\\" + names[0])), lines))
            return testing::AssertionFailure() << "not one byte-order mark and CRLF line ends";
        return testing::AssertionSuccess();
    }

private:
    ScratchDir scratch_;
    std::wstring program_;
};

TEST(LogProgram, FirstRecordCreatesTheDailyFileBesideTheProgram) {
    const LogFixture fixture;
    ASSERT_TRUE(fixture.Ready());
    ASSERT_FALSE(Exists(fixture / L"LOG"));

    SYSTEMTIME before = {};
    GetLocalTime(&before);
    // Two separate runs with sequences 188 and 189 must append to the same daily file, giving two
    // lines each.
    const RunResult first = fixture.Run(L"record 188 " + Quoted(kMessage));
    const RunResult second = fixture.Run(L"record 189 " + Quoted(kMessage));
    SYSTEMTIME after = {};
    GetLocalTime(&after);
    ASSERT_TRUE(first.started && second.started);
    ASSERT_EQ(0u, first.exitCode);
    ASSERT_EQ(0u, second.exitCode);

    std::wstring name;
    std::vector<std::wstring> lines;
    ASSERT_TRUE(fixture.ReadEntries(&lines, &name));
    // Either date is accepted, so a run that crosses midnight still passes.
    EXPECT_TRUE(name == DailyName(before) || name == DailyName(after)) << testing::PrintToString(name);
    ASSERT_EQ(4u, lines.size());
    const RunResult* runs[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first run" : "second run");
        const std::wstring& header = lines[2 * i];
        // The header starts with "[HH:MM:SS]" in ten characters. substr(9) starts at that closing
        // bracket, so the rest is compared exactly against process id, thread id and sequence.
        ASSERT_GE(header.size(), 10u);
        EXPECT_EQ(L"][log_fixture][PID:" + std::to_wstring(runs[i]->processId) + L"][TID:" +
                      std::to_wstring(runs[i]->threadId) + L"][S:" + std::to_wstring(188 + i) + L"]",
                  header.substr(9));
        int hour = -1, minute = -1, second = -1;
        ASSERT_EQ(3, swscanf(header.c_str(), L"[%2d:%2d:%2d]", &hour, &minute, &second));
        EXPECT_TRUE(header[0] == L'[' && header[3] == L':' && header[6] == L':' && header[9] == L']');
        const int at = hour * 3600 + minute * 60 + second;
        // The time range is checked only when the day did not roll over, since after midnight
        // `after` is smaller than `before`.
        if (SecondsOfDay(before) <= SecondsOfDay(after)) {
            EXPECT_LE(SecondsOfDay(before), at);
            EXPECT_GE(SecondsOfDay(after), at);
        }
        EXPECT_EQ(std::wstring(kMessage), lines[2 * i + 1]);
    }
}

TEST(LogProgram, RecordsStreamEveryKindOfValue) {
    const LogFixture fixture;
    ASSERT_TRUE(fixture.Ready());
    const RunResult run = fixture.Run(L"mixed - -");
    ASSERT_TRUE(run.started);
    ASSERT_EQ(0u, run.exitCode);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(fixture.ReadEntries(&lines));
    ASSERT_EQ(4u, lines.size());
    // The last five characters of the header carry the sequence tag.
    EXPECT_EQ(L"[S:5]", lines[0].substr(lines[0].size() - 5));
    EXPECT_EQ(L"narrow wide \x542F 42 -7 3 1.5 str", lines[1]) << "a null wide pointer writes nothing";
    EXPECT_EQ(L"[Some File.cpp:9]", lines[2].substr(lines[2].find(L"[Some"))) << "directories are dropped";
    EXPECT_EQ(L"x", lines[3]);
}

// A record whose composed text ("[S:1]\r\n" + message) reaches 524,416 bytes is dropped; one just
// below that limit is cut to the record buffer (524,288 units with the terminator) and still
// ends with CRLF.
TEST(LogProgram, OverlongRecordsAreCutOrDropped) {
    const LogFixture fixture;
    ASSERT_TRUE(fixture.Ready());
    // The first message is 524,408 characters, composed 524,415, just below the limit, so it is
    // cut. The second is 524,409, composed 524,416, reaching the limit, so it is dropped.
    const int composedHead = 7;  // "[S:1]\r\n"
    const RunResult run = fixture.Run(L"long " + std::to_wstring(524416 - composedHead - 1) + L" " +
                                      std::to_wstring(524416 - composedHead));
    ASSERT_TRUE(run.started);
    ASSERT_EQ(0u, run.exitCode);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(fixture.ReadEntries(&lines));
    // The end record is tagged [S:3], so the dropped record still used sequence 2.
    ASSERT_EQ(4u, lines.size()) << "the cut record and the end record; the dropped one is missing";
    EXPECT_EQ(L"[S:1]", lines[0].substr(lines[0].size() - 5));
    // Header, CRLF, body and CRLF add up to 524,287 units, the buffer of 524,288 minus its
    // terminator.
    EXPECT_EQ(524287u, lines[0].size() + 2 + lines[1].size() + 2) << "the cut entry fills the buffer";
    EXPECT_EQ(std::wstring(lines[1].size(), L'k'), lines[1]);
    EXPECT_EQ(L"[S:3]", lines[2].substr(lines[2].size() - 5));
    EXPECT_EQ(L"end", lines[3]);
}

TEST(LogProgram, MarkerFileMirrorsMessagesToTheDebugger) {
    const struct {
        const char* name;
        bool marker;
        const wchar_t* mode;
        // Only a marker present when the program starts gives a debugger line. A marker made
        // during the run gives none.
        std::vector<std::wstring> expected;
    } cases[] = {
        {"no marker file", false, L"record", {}},
        {"marker file at start", true, L"record", {L"!FB378B " + std::wstring(kMessage) + L"\n"}},
        {"marker file made while running", false, L"late-marker", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogFixture fixture;
        ASSERT_TRUE(fixture.Ready());
        if (c.marker) {
            ASSERT_TRUE(WriteBytes(fixture / L"ruvadu_no.txt", ""));
        }
        const DebuggedRun run = fixture.RunDebugged(std::wstring(c.mode) + L" 7 " + Quoted(kMessage));
        ASSERT_TRUE(run.started && run.exited);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(c.expected, OwnDebugStrings(run.strings));
        // The daily file is written in every row, whether or not the debugger output is mirrored.
        EXPECT_EQ(1u, fixture.LogNames().size()) << "the records reach the file as well";
    }
}

// Many threads log at once with the marker present, so the file and the debugger output both
// compete for the record buffer. Every entry and every debugger line must come out whole.
TEST(LogProgram, RecordsOfManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 100;
    const LogFixture fixture;
    ASSERT_TRUE(fixture.Ready());
    ASSERT_TRUE(WriteBytes(fixture / L"ruvadu_no.txt", ""));
    const DebuggedRun run =
        fixture.RunDebugged(L"threads " + std::to_wstring(kThreads) + L" " + std::to_wstring(kRecords));
    ASSERT_TRUE(run.started && run.exited);
    ASSERT_EQ(0u, run.exitCode);

    // Each thread's body is 300 copies of one letter chosen by its index, so a mix of two records
    // shows as mixed letters.
    auto body = [](int t) { return std::wstring(300, static_cast<wchar_t>(L'a' + t % 26)); };
    auto message = [&](int t, int i) {
        return L"t=" + std::to_wstring(t) + L" i=" + std::to_wstring(i) + L" " + body(t);
    };

    std::set<std::wstring> expectedMessages;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) expectedMessages.insert(message(t, i));
    }

    std::set<std::wstring> traced;
    for (const auto& text : OwnDebugStrings(run.strings)) {
        ASSERT_EQ(L'\n', text.back()) << "torn debugger line";
        // Strips the eight-character prefix and the trailing newline, leaving the bare message to
        // match against the expected set.
        traced.insert(text.substr(8, text.size() - 9));
    }
    EXPECT_EQ(expectedMessages, traced) << "every debugger line whole and once";

    std::vector<std::wstring> lines;
    ASSERT_TRUE(fixture.ReadEntries(&lines));
    // Each record is a header line plus a message line, so 8 threads by 100 records give 1,600
    // lines.
    ASSERT_EQ(2u * kThreads * kRecords, lines.size());
    std::set<std::wstring> logged;
    std::map<int, std::wstring> threadIdOf;
    for (size_t n = 0; n < lines.size(); n += 2) {
        const std::wstring& header = lines[n];
        const std::wstring& text = lines[n + 1];
        int t = -1, i = -1;
        ASSERT_EQ(2, swscanf(text.c_str(), L"t=%d i=%d ", &t, &i)) << "line " << n + 1;
        ASSERT_EQ(message(t, i), text) << "line " << n + 1;
        // The header must end with "][T:" and the same thread index the message names.
        const std::wstring tail = L"][T:" + std::to_wstring(t) + L"]";
        ASSERT_TRUE(header.size() > tail.size() &&
                    header.compare(header.size() - tail.size(), tail.size(), tail) == 0)
            << "header of line " << n;
        const size_t tid = header.find(L"[TID:");
        ASSERT_NE(std::wstring::npos, tid);
        // Takes "[TID:" up to the next ']'. All records of one logical thread must carry one id.
        const std::wstring threadId = header.substr(tid, header.find(L']', tid) - tid);
        if (threadIdOf.count(t)) {
            EXPECT_EQ(threadIdOf[t], threadId) << "records of one thread carry its id";
        }
        threadIdOf[t] = threadId;
        logged.insert(text);
    }
    EXPECT_EQ(expectedMessages, logged) << "every entry whole and once";
}

}  // namespace
