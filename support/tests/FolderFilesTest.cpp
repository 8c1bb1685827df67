#include <gtest/gtest.h>
#include <windows.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/FolderFiles.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// A scanner's answers and a clock that moves only when the retries wait.
struct Scanner {
    std::vector<DWORD> errors;  // one per failing call, in order; then the real call
    bool forever = false;       // every call fails with errors[0]
    size_t calls = 0;
    ULONGLONG now = 1000;
    std::vector<DWORD> waits;
    HANDLE holder = INVALID_HANDLE_VALUE;  // a real holder, closed at wait number `releaseAt`
    size_t releaseAt = 0;
};
Scanner g_scanner;

bool Refuse() {
    const size_t call = g_scanner.calls++;
    if (g_scanner.forever || call < g_scanner.errors.size()) {
        SetLastError(g_scanner.errors[g_scanner.forever ? 0 : call]);
        return true;
    }
    return false;
}
BOOL WINAPI ScannerMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (Refuse()) return FALSE;
    return MoveFileExW(from, to, flags);
}
BOOL WINAPI ScannerDelete(LPCWSTR path) {
    if (Refuse()) return FALSE;
    return DeleteFileW(path);
}
void WINAPI VirtualSleep(DWORD ms) {
    g_scanner.waits.push_back(ms);
    g_scanner.now += ms;
    if (g_scanner.holder != INVALID_HANDLE_VALUE && g_scanner.waits.size() == g_scanner.releaseAt) {
        CloseHandle(g_scanner.holder);
        g_scanner.holder = INVALID_HANDLE_VALUE;
    }
}
ULONGLONG WINAPI VirtualTicks() {
    return g_scanner.now;
}

FileSystemApi ScannerApi() {
    FileSystemApi api = FileSystemApi::System();
    api.MoveFileEx = &ScannerMove;
    api.DeleteFile = &ScannerDelete;
    api.Sleep = &VirtualSleep;
    api.TickCount = &VirtualTicks;
    return api;
}

const DWORD kHeld = 0xFFFFFFFF;  // the row's file is held for real instead

TEST(FolderFiles, RenameAndDeleteRetryWhileAScannerHoldsTheFile) {
    // The waits while a file stays held: 50 ms doubling to 1 s, then what is left of 10 s.
    const std::vector<DWORD> tenSeconds = {50,   100,  200,  400,  800,  1000, 1000,
                                           1000, 1000, 1000, 1000, 1000, 1000, 450};
    const struct {
        const char* name;
        bool move;
        std::vector<DWORD> errors;
        bool forever;
        bool done;
        std::vector<DWORD> waits;
        DWORD lastError;
    } cases[] = {
        {"rename after two sharing violations",
         true,
         {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
         false,
         true,
         {50, 100},
         0},
        {"delete after access denied", false, {ERROR_ACCESS_DENIED}, false, true, {50}, 0},
        {"rename after a lock violation", true, {ERROR_LOCK_VIOLATION}, false, true, {50}, 0},
        {"rename held for good gives up after 10 s",
         true,
         {ERROR_SHARING_VIOLATION},
         true,
         false,
         tenSeconds,
         ERROR_SHARING_VIOLATION},
        {"delete held for good gives up after 10 s",
         false,
         {ERROR_ACCESS_DENIED},
         true,
         false,
         tenSeconds,
         ERROR_ACCESS_DENIED},
        {"a full disk is not a scanner: no retry",
         true,
         {ERROR_DISK_FULL},
         false,
         false,
         {},
         ERROR_DISK_FULL},
        {"rename of a file held for real", true, {kHeld}, false, true, {50, 100, 200}, 0},
        {"delete of a file held for real", false, {kHeld}, false, true, {50, 100, 200}, 0},
    };
    const FileSystemApi api = ScannerApi();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ASSERT_TRUE(WriteBytes(scratch / L"update.download", "package"));
        g_scanner = Scanner();
        g_scanner.forever = c.forever;
        if (c.errors[0] == kHeld) {
            // Opened without delete sharing, as scanners do; let go at the third wait.
            g_scanner.holder =
                CreateFileW((scratch / L"update.download").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, g_scanner.holder);
            g_scanner.releaseAt = 3;
        } else {
            g_scanner.errors = c.errors;
        }
        FolderFiles files(scratch.path(), api);
        const bool done =
            c.move ? files.Move(L"update.download", L"update.exe", true) : files.Delete(L"update.download");
        const DWORD error = GetLastError();
        if (g_scanner.holder != INVALID_HANDLE_VALUE) CloseHandle(g_scanner.holder);
        EXPECT_EQ(c.done, done);
        if (!c.done) {
            EXPECT_EQ(c.lastError, error);
        }
        EXPECT_EQ(c.waits, g_scanner.waits);
        EXPECT_LE(std::accumulate(g_scanner.waits.begin(), g_scanner.waits.end(), 0UL), 10000UL);
        std::vector<std::wstring> expected;
        if (!c.done) expected.push_back(L"update.download");
        if (c.done && c.move) expected.push_back(L"update.exe");
        EXPECT_EQ(expected, ListNames(scratch.path()));
    }
}

// Every operation on a name that is a second hard link of a file outside the folder: the outside
// file keeps its bytes and its name, the link goes, and the operation acts as if nothing were there.
TEST(FolderFiles, LinksAreNeverFollowed) {
    const struct {
        const char* name;
        std::function<bool(const FolderFiles&)> operation;
        bool result;
        std::vector<std::wstring> left;
    } cases[] = {
        {"is a file", [](const FolderFiles& f) { return f.IsFile(L"planted"); }, false, {}},
        {"size", [](const FolderFiles& f) { return f.SizeOf(L"planted") == 0; }, true, {}},
        {"delete", [](const FolderFiles& f) { return f.Delete(L"planted"); }, true, {}},
        {"write", [](const FolderFiles& f) { return f.WriteWhole(L"planted", "ours"); }, true, {L"planted"}},
        {"move from", [](const FolderFiles& f) { return f.Move(L"planted", L"moved", true); }, false, {}},
        {"move onto",
         [](const FolderFiles& f) { return f.Move(L"ours", L"planted", true); },
         true,
         {L"planted"}},
        {"read",
         [](const FolderFiles& f) {
             std::vector<std::uint8_t> bytes;
             return f.ReadWhole(L"planted", 100, bytes);
         },
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ASSERT_TRUE(CreateDirectoryW((scratch / L"update").c_str(), nullptr));
        const std::wstring victim = scratch / L"victim.txt";
        ASSERT_TRUE(WriteBytes(victim, "victim's bytes"));
        ASSERT_TRUE(CreateHardLinkW((scratch / L"update\\planted").c_str(), victim.c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(scratch / L"update\\ours", "ours"));
        FolderFiles files(scratch / L"update");
        EXPECT_EQ(c.result, c.operation(files));
        EXPECT_EQ("victim's bytes", ReadBytes(victim));
        std::vector<std::wstring> left = c.left;
        if (Exists(scratch / L"update\\ours")) left.insert(left.begin(), L"ours");
        EXPECT_EQ(left, ListNames(scratch / L"update"));
        if (Exists(scratch / L"update\\planted")) {
            EXPECT_EQ("ours", ReadBytes(scratch / L"update\\planted"));
        }
    }
}

TEST(FolderFiles, WriteWholeReplacesThroughAFlushedTemporaryFile) {
    ScratchDir scratch;
    FolderFiles files(scratch.path());
    ASSERT_TRUE(WriteBytes(scratch / L"update.partial", "old record"));
    // What a run killed mid-write left behind.
    ASSERT_TRUE(WriteBytes(scratch / L"update.partial.tmp", "half a rec"));
    ASSERT_TRUE(files.WriteWhole(L"update.partial", "new record"));
    EXPECT_EQ("new record", ReadBytes(scratch / L"update.partial"));
    EXPECT_EQ(std::vector<std::wstring>{L"update.partial"}, ListNames(scratch.path()));
    ASSERT_TRUE(files.WriteWhole(L"fresh", ""));
    EXPECT_TRUE(files.IsFile(L"fresh"));
    EXPECT_EQ(0u, files.SizeOf(L"fresh"));
}

}  // namespace
