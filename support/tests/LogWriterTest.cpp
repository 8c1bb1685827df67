// The log writer on its own, with a set clock and an executable path inside a scratch folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LogWriter.h"
#include "support/ScopedHandle.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::BytesFromUtf16;
using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// Holds the time that TestClock hands to the writer. Tests set it whole or through SetClock, and
// each fixture SetUp resets it.
SYSTEMTIME g_now = {};

// Zeroes the struct first, so wDayOfWeek and wMilliseconds are always 0 and no value from an
// earlier test is left behind.
void SetClock(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    g_now = {};
    g_now.wYear = year;
    g_now.wMonth = month;
    g_now.wDay = day;
    g_now.wHour = hour;
    g_now.wMinute = minute;
    g_now.wSecond = second;
}

// Passed to LogWriter as its clock. Header times and daily file names therefore follow g_now and
// not the real time.
void TestClock(SYSTEMTIME* now) {
    *now = g_now;
}

// UTF-16 little-endian byte-order mark. Each newly created daily file is expected to begin with it
// exactly once.
const std::string kBom = "\xFF\xFE";

// Built from the calling thread because the tests call AppendEntry on this same thread.
std::wstring Ids() {
    return L"[PID:" + std::to_wstring(GetCurrentProcessId()) + L"][TID:" +
           std::to_wstring(GetCurrentThreadId()) + L"]";
}

// Every test gets its own scratch folder. SetUp sets the clock to 2026-12-07 09:05:03, so the
// first daily file is LOG\morrow_update_2026_12_07_log.txt beside the executable path.
class LogWriterTest : public testing::Test {
protected:
    void SetUp() override { SetClock(2026, 12, 7, 9, 5, 3); }

    // Passes the fixture's large buffer and its full size as the capacity.
    void Append(LogWriter& writer, const std::wstring& text) {
        writer.AppendEntry(text, buffer_.data(), buffer_.size());
    }
    // Expected daily file name: the LOG folder, the module name, the date with underscores, then
    // _log.txt.
    std::wstring DailyFile(const wchar_t* date) const {
        return scratch_ / (std::wstring(L"LOG\\morrow_update_") + date + L"_log.txt");
    }
    // The executable itself is never created, so the writer is expected to derive names from the
    // path alone.
    std::wstring ExePath() const { return scratch_ / L"morrow_update.exe"; }

    ScratchDir scratch_;
    // 524288 wide characters is far more than any entry here needs, so no case in these tests gets
    // cut. Only OverlongTextIsCutInsideTheBuffer passes a small buffer.
    std::vector<wchar_t> buffer_ = std::vector<wchar_t>(524288);
};

// SYSTEMTIME fields run in the order year, month, day of week, day, hour, minute, second,
// milliseconds. So {2026, 12, 1, 7, 9, 5, 3, 0} is 7 December at 09:05:03, and every case writes
// to the same file.
TEST_F(LogWriterTest, EntriesAreWrittenByteExact) {
    LogWriter writer(&TestClock);
    writer.Initialise(ExePath());
    const std::wstring file = DailyFile(L"2026_12_07");
    const struct {
        const char* name;
        SYSTEMTIME time;
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {"the header line and the message",
         {2026, 12, 1, 7, 9, 5, 3, 0},
         L"[S:188]\r\nabc",
         L"[09:05:03][morrow_update]" + Ids() + L"[S:188]\r\nabc\r\n"},
        {"percent signs stay verbatim",
         {2026, 12, 1, 7, 23, 59, 59, 0},
         L"[S:1]\r\n%s %d %n %%",
         L"[23:59:59][morrow_update]" + Ids() + L"[S:1]\r\n%s %d %n %%\r\n"},
        {"line breaks of the message are kept as they are",
         {2026, 12, 1, 7, 0, 0, 0, 0},
         L"[S:2]\r\na\nb\r\nc",
         L"[00:00:00][morrow_update]" + Ids() + L"[S:2]\r\na\nb\r\nc\r\n"},
        {"chinese text",
         {2026, 12, 1, 7, 12, 1, 2, 0},
         L"\x542F\x52A8",
         L"[12:01:02][morrow_update]" + Ids() + L"\x542F\x52A8\r\n"},
        {"empty text", {2026, 12, 1, 7, 12, 1, 2, 0}, L"", L"[12:01:02][morrow_update]" + Ids() + L"\r\n"},
    };
    // Accumulates the whole expected file: one mark, then each entry in order.
    std::string whole = kBom;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = c.time;
        // Taking the maximum with the mark's size means the mark written with the first entry is
        // not counted as part of that entry.
        const size_t before = std::max<size_t>(ReadBytes(file).size(), kBom.size());
        Append(writer, c.text);
        const std::string bytes = ReadBytes(file);
        ASSERT_GE(bytes.size(), before);
        // Only the bytes added by this append are compared, so each case is checked in isolation.
        EXPECT_EQ(BytesFromUtf16(c.expected), bytes.substr(before));
        whole += BytesFromUtf16(c.expected);
    }
    EXPECT_EQ(whole, ReadBytes(file)) << "one byte-order mark, then the entries";
}

// The first writer is destroyed at the end of the block. The second one reopens the same day's
// file and must append without writing another mark.
TEST_F(LogWriterTest, ReopenedFileGetsNoSecondByteOrderMark) {
    {
        LogWriter writer(&TestClock);
        writer.Initialise(ExePath());
        Append(writer, L"one");
    }
    LogWriter writer(&TestClock);
    writer.Initialise(ExePath());
    Append(writer, L"two");
    const std::wstring expected =
        L"[09:05:03][morrow_update]" + Ids() + L"one\r\n" + L"[09:05:03][morrow_update]" + Ids() + L"two\r\n";
    EXPECT_EQ(kBom + BytesFromUtf16(expected), ReadBytes(DailyFile(L"2026_12_07")));
}

// The module name is the part after the last separator of either kind, cut at the last dot. The
// log folder is the executable's folder plus LOG, joined with the separator as written. A bare
// file name gives empty results.
TEST_F(LogWriterTest, ModuleNameAndFolderComeFromTheExecutablePath) {
    const struct {
        const char* name;
        std::wstring exePath;
        std::wstring moduleName;
        std::wstring logDirectory;
    } cases[] = {
        {"backslash path", scratch_ / L"morrow_update.exe", L"morrow_update", scratch_ / L"LOG"},
        {"last dot cuts the extension", scratch_ / L"a.b.exe", L"a.b", scratch_ / L"LOG"},
        {"no extension", scratch_ / L"tool", L"tool", scratch_ / L"LOG"},
        {"forward slash", scratch_.path() + L"/fwd.exe", L"fwd", scratch_.path() + L"/LOG"},
        {"no separator", L"morrow_update.exe", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogWriter writer(&TestClock);
        writer.Initialise(c.exePath);
        EXPECT_EQ(c.moduleName, writer.ModuleName());
        EXPECT_EQ(c.logDirectory, writer.LogDirectory());
        // An empty expected folder means there is nothing to look for on disk.
        if (!c.logDirectory.empty()) {
            EXPECT_TRUE(Exists(c.logDirectory)) << "the LOG folder is created";
        }
    }
}

// Initialise is expected to delete the smallest-named daily files until 30 remain. It must leave
// alone every name that differs from the exact pattern by prefix, suffix or extension.
TEST_F(LogWriterTest, PurgeKeepsThirtyGreatestNamesOnly) {
    const std::vector<std::wstring> strangers = {
        L"other_2020_01_01_log.txt",          L"morrow_update_2020_01_01_log.txt.bak",
        L"morrow_update_notes.txt",           L"xmorrow_update_2020_01_01_log.txt",
        L"morrow_update_2020_01_01_log.txt~",
    };
    const struct {
        const char* name;
        int dailyFiles;
        int expectedDeleted;
    } cases[] = {
        {"thirty stay", 30, 0},
        {"thirty-one lose the oldest", 31, 1},
        {"forty lose the ten oldest", 40, 10},
        {"none", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ASSERT_TRUE(CreateDirectoryW((scratch / L"LOG").c_str(), nullptr));
        std::vector<std::wstring> daily;
        for (int i = 0; i < c.dailyFiles; ++i) {
            // Dates across two years, so the order of names is not the order of creation.
            wchar_t name[64];
            // For example, i = 0 gives 2024_01_01, i = 1 gives 2025_02_01 and i = 2 gives
            // 2024_03_02. The day is 1 + i/2, which stays below 21 for i < 40, so every name is
            // unique.
            swprintf(name, 64, L"morrow_update_%04d_%02d_%02d_log.txt", 2024 + i % 2, 1 + i % 12,
                     1 + i / 2 % 28);
            daily.push_back(name);
            ASSERT_TRUE(WriteBytes(scratch / (L"LOG\\" + daily.back()), "x"));
        }
        for (const auto& name : strangers) ASSERT_TRUE(WriteBytes(scratch / (L"LOG\\" + name), "x"));

        LogWriter writer(&TestClock);
        writer.Initialise(scratch / L"morrow_update.exe");

        std::vector<std::wstring> expected = daily;
        // Zero-padded year_month_day names sort by date, so the descending order puts the oldest
        // last. The resize then drops exactly expectedDeleted of them.
        std::sort(expected.begin(), expected.end(),
                  [](const std::wstring& a, const std::wstring& b) { return a > b; });
        expected.resize(expected.size() - c.expectedDeleted);
        expected.insert(expected.end(), strangers.begin(), strangers.end());
        // The list is sorted ascending again for the comparison with the folder listing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, ListNames(scratch / L"LOG"));
    }
}

// Crossing midnight between two appends must produce two files, each with its own byte-order mark
// and only its own entry.
TEST_F(LogWriterTest, DayChangeClosesTheOldFileAndOpensTheNewOne) {
    LogWriter writer(&TestClock);
    writer.Initialise(ExePath());
    SetClock(2026, 12, 7, 23, 59, 59);
    Append(writer, L"before midnight");
    SetClock(2026, 12, 8, 0, 0, 1);
    Append(writer, L"after midnight");

    EXPECT_EQ(kBom + BytesFromUtf16(L"[23:59:59][morrow_update]" + Ids() + L"before midnight\r\n"),
              ReadBytes(DailyFile(L"2026_12_07")));
    EXPECT_EQ(kBom + BytesFromUtf16(L"[00:00:01][morrow_update]" + Ids() + L"after midnight\r\n"),
              ReadBytes(DailyFile(L"2026_12_08")));
    // With share mode 0, this open succeeds only if no other handle is still open on the file.
    // That proves the writer closed the old day's file.
    ScopedHandle exclusive(
        CreateFileW(DailyFile(L"2026_12_07").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(exclusive.valid()) << "the previous day's file is closed";
}

TEST_F(LogWriterTest, LockedDailyFileLosesOnlyThatDay) {
    LogWriter writer(&TestClock);
    writer.Initialise(ExePath());
    {
        // CREATE_ALWAYS with share mode 0 empties the file and keeps the writer out while the
        // handle lives.
        ScopedHandle lock(CreateFileW(DailyFile(L"2026_12_07").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(lock.valid());
        Append(writer, L"lost while locked");
    }
    // The lock is already released here, yet nothing is expected to be written until the date
    // changes.
    Append(writer, L"lost for the rest of the day");
    // Empty because CREATE_ALWAYS truncated the file and no entry got in afterwards.
    EXPECT_EQ("", ReadBytes(DailyFile(L"2026_12_07")));

    SetClock(2026, 12, 8, 0, 0, 0);
    Append(writer, L"next day");
    EXPECT_EQ(kBom + BytesFromUtf16(L"[00:00:00][morrow_update]" + Ids() + L"next day\r\n"),
              ReadBytes(DailyFile(L"2026_12_08")));
}

// Capacity leaves 20 units after the header. The 16 '#' units past it act as sentinels for any
// write beyond the buffer.
TEST_F(LogWriterTest, OverlongTextIsCutInsideTheBuffer) {
    LogWriter writer(&TestClock);
    writer.Initialise(ExePath());
    const std::wstring prefix = L"[09:05:03][morrow_update]" + Ids();
    const size_t capacity = prefix.size() + 20;
    std::vector<wchar_t> buffer(capacity + 16, L'#');
    writer.AppendEntry(std::wstring(100, L'm'), buffer.data(), capacity);

    // 20 free units minus CR, LF and the terminator leave room for 17 'm'. The entry is therefore
    // the header, 17 'm', then CR LF.
    const std::wstring entry = prefix + std::wstring(capacity - 3 - prefix.size(), L'm') + L"\r\n";
    EXPECT_EQ(kBom + BytesFromUtf16(entry), ReadBytes(DailyFile(L"2026_12_07")));
    EXPECT_EQ(L'\0', buffer[capacity - 1]) << "the buffer keeps its terminator";
    EXPECT_EQ(std::wstring(16, L'#'), std::wstring(buffer.begin() + capacity, buffer.end()))
        << "nothing past the buffer is touched";
}

}  // namespace
