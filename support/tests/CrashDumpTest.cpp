// A program that installed the crash filter faults on a worker thread; the dump it leaves in
// Dump beside itself is named after the program, its file version and the crash time, and is
// a minidump whose exception stream names the faulting thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace {

using testing_support::CopyFixture;
using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::RunAndWait;
using testing_support::RunResult;
using testing_support::ScratchDir;

// Converts a local SYSTEMTIME to FILETIME ticks (100 ns units) and divides by 10,000,000,
// truncating to whole seconds so the milliseconds of the bracketing reads drop out. The value is
// only used to count seconds, so it stays in local time.
ULONGLONG SecondsOf(const SYSTEMTIME& time) {
    FILETIME file = {};
    SystemTimeToFileTime(&time, &file);
    return (static_cast<ULONGLONG>(file.dwHighDateTime) << 32 | file.dwLowDateTime) / 10000000ULL;
}

// Inverse of SecondsOf: the tick count is split back into the low and high DWORD of a FILETIME.
SYSTEMTIME TimeOfSeconds(ULONGLONG seconds) {
    ULONGLONG ticks = seconds * 10000000ULL;
    FILETIME file = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&file, &time);
    return time;
}

// Every dump name the crash can have, one per second between `before` and `after`.
std::vector<std::wstring> PossibleNames(const std::wstring& prefix, const SYSTEMTIME& before,
                                        const SYSTEMTIME& after) {
    std::vector<std::wstring> names;
    // Inclusive at both ends: before 12:00:05.900 and after 12:00:07.100 give seconds 05, 06 and
    // 07, so three names.
    for (ULONGLONG s = SecondsOf(before); s <= SecondsOf(after); ++s) {
        const SYSTEMTIME t = TimeOfSeconds(s);
        wchar_t stamp[32];
        // Zero-padded four-digit year, then two digits each for month, day, hour, minute and
        // second, in the form the dump name must carry.
        swprintf(stamp, 32, L"%04d%02d%02d_%02d_%02d_%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond);
        names.push_back(prefix + stamp + L".dmp");
    }
    return names;
}

template <typename T>
bool ReadAt(const std::string& bytes, size_t offset, T* value) {
    // The first comparison keeps the subtraction from wrapping. For a 10-byte string, offset 8 and
    // a 4-byte T, 2 < 4 refuses the read.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(value, bytes.data() + offset, sizeof(T));
    return true;
}

struct DumpFacts {
    bool headerValid = false;
    bool hasExceptionStream = false;
    DWORD exceptionThreadId = 0;
    DWORD exceptionCode = 0;
    bool faultingThreadListed = false;
};

// Returns all-false facts if the header is short, lacks the MDMP signature, or has a wrong version
// in its low 16 bits (the high word is not compared).
DumpFacts ParseDump(const std::string& bytes, DWORD faultingThread) {
    DumpFacts facts;
    MINIDUMP_HEADER header = {};
    if (!ReadAt(bytes, 0, &header) || bytes.compare(0, 4, "MDMP") != 0 ||
        (header.Version & 0xFFFF) != MINIDUMP_VERSION)
        return facts;
    facts.headerValid = true;
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY entry = {};
        // A directory entry past the end invalidates the whole dump. A stream whose own contents
        // fall out of range only leaves its fact unset.
        if (!ReadAt(bytes, header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY), &entry)) {
            facts.headerValid = false;
            return facts;
        }
        if (entry.StreamType == ExceptionStream) {
            MINIDUMP_EXCEPTION_STREAM stream = {};
            if (ReadAt(bytes, entry.Location.Rva, &stream)) {
                facts.hasExceptionStream = true;
                facts.exceptionThreadId = stream.ThreadId;
                facts.exceptionCode = stream.ExceptionRecord.ExceptionCode;
            }
        } else if (entry.StreamType == ThreadListStream) {
            // A thread-list stream is a ULONG32 count followed by MINIDUMP_THREAD records. If the
            // count can't be read it stays 0 and the loop is skipped.
            ULONG32 count = 0;
            ReadAt(bytes, entry.Location.Rva, &count);
            for (ULONG32 n = 0; n < count; ++n) {
                MINIDUMP_THREAD thread = {};
                if (ReadAt(bytes, entry.Location.Rva + sizeof(ULONG32) + n * sizeof(MINIDUMP_THREAD),
                           &thread) &&
                    thread.ThreadId == faultingThread)
                    facts.faultingThreadListed = true;
            }
        }
    }
    return facts;
}

TEST(CrashDump, FaultOnWorkerThreadLeavesNamedMinidump) {
    const struct {
        const char* name;
        const wchar_t* program;
        const wchar_t* versionPart;
    } cases[] = {
        {"program with a version resource", L"crash_fixture.exe", L"_v3.1.4.15_"},
        {"program without a version resource", L"crash_fixture_nover.exe", L"_v_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::wstring program = CopyFixture(c.program, scratch.path());
        ASSERT_FALSE(program.empty());
        // The Dump folder must not exist beforehand, so the test shows the filter creates it.
        ASSERT_FALSE(Exists(scratch / L"Dump"));

        // Local time is read just before and just after the run, so the dump's timestamp must fall
        // within that span, to the second.
        SYSTEMTIME before = {};
        GetLocalTime(&before);
        const RunResult run = RunAndWait(L"\"" + program + L"\"");
        SYSTEMTIME after = {};
        GetLocalTime(&after);
        ASSERT_TRUE(run.started);
        // The exit code equals the access-violation code, so the filter lets the fault end the
        // process instead of swallowing it.
        EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), run.exitCode)
            << "the filter lets the process end with the fault";

        const std::vector<std::wstring> dumps = ListNames(scratch / L"Dump");
        ASSERT_EQ(1u, dumps.size()) << "one dump in the new Dump folder";
        const std::vector<std::wstring> possible =
            PossibleNames(std::wstring(c.program) + c.versionPart, before, after);
        EXPECT_NE(possible.end(), std::find(possible.begin(), possible.end(), dumps[0]))
            << testing::PrintToString(dumps[0]) << " is not " << testing::PrintToString(possible.front())
            << " or a later second";

        // The fixture writes the faulting thread's id as decimal text, which stoul parses. An
        // empty file fails the assertion first, so stoul never sees empty input.
        const std::string tidText = ReadBytes(scratch / L"crash_tid.txt");
        ASSERT_FALSE(tidText.empty());
        const DWORD faultingThread = static_cast<DWORD>(std::stoul(tidText));
        EXPECT_NE(run.threadId, faultingThread) << "the fault is on a worker, not the first thread";

        // The faulting thread id is passed in so ParseDump can look for it in the thread list as
        // well as in the exception stream.
        const DumpFacts facts = ParseDump(ReadBytes(scratch / (L"Dump\\" + dumps[0])), faultingThread);
        ASSERT_TRUE(facts.headerValid) << "MDMP header and stream directory";
        ASSERT_TRUE(facts.hasExceptionStream);
        EXPECT_EQ(faultingThread, facts.exceptionThreadId);
        EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), facts.exceptionCode);
        EXPECT_TRUE(facts.faultingThreadListed) << "the thread list holds the faulting thread";
    }
}

}  // namespace
