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
        {"copy out",
         [](const FolderFiles& f) { return f.CopyOut(L"planted", f.Folder() + L"\\copy"); },
         false,
         {}},
        {"open to read",
         [](const FolderFiles& f) { return !!f.Open(L"planted", GENERIC_READ, 0, false); },
         false,
         {}},
        // The link goes, and the name is made anew: a file of the folder's own.
        {"open to write",
         [](const FolderFiles& f) {
             const ScopedHandle file = f.Open(L"planted", GENERIC_WRITE, 0, true);
             DWORD written = 0;
             return file && WriteFile(file.get(), "ours", 4, &written, nullptr) && written == 4;
         },
         true,
         {L"planted"}},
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

// What Open gives for each kind of name: only a plain file of the folder, as it is (never
// truncated), or a new one where nothing is.
TEST(FolderFiles, OpenGivesPlainFilesOfTheFolderOnly) {
    const struct {
        const char* name;
        const char* existing;  // the file's bytes; null: none; "/": a folder
        bool create;
        bool opens;
        DWORD error;  // when it does not
    } cases[] = {
        {"existing file, kept whole", "old bytes", false, true, 0},
        {"existing file, create wanted", "old bytes", true, true, 0},
        {"missing name made anew", nullptr, true, true, 0},
        {"missing name", nullptr, false, false, ERROR_FILE_NOT_FOUND},
        {"a folder", "/", true, false, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::wstring path = scratch / L"update.download";
        if (c.existing && std::string(c.existing) == "/") {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        } else if (c.existing) {
            ASSERT_TRUE(WriteBytes(path, c.existing));
        }
        ScopedHandle file = FolderFiles::OpenPath(path, GENERIC_READ | GENERIC_WRITE, 0, c.create);
        const DWORD error = GetLastError();
        EXPECT_EQ(c.opens, file.valid());
        if (!c.opens) {
            EXPECT_EQ(c.error, error);
        }
        file.reset();
        if (c.opens) {
            EXPECT_EQ(c.existing ? std::string(c.existing) : std::string(), ReadBytes(path));
        }
    }
}

// Host symbolic links, which Wine shows as plain files (made at build time, in link_fixture):
// one to a file outside the folder, one whose target does not exist. Nothing is read, sized,
// written or created through either, and neither is removed (removing the name would remove
// the target under Wine).
TEST(FolderFiles, HostLinksAreNeverOpenedThrough) {
    const std::wstring fixture = testing_support::TestProgramDirectory() + L"\\link_fixture";
    ASSERT_TRUE(Exists(fixture + L"\\made.stamp"));
    const FolderFiles files(fixture + L"\\update");
    ScratchDir scratch;
    const struct {
        const char* name;
        std::function<bool(const std::wstring&)> operation;  // true: it went through
    } cases[] = {
        {"open to write", [&](const std::wstring& n) { return !!files.Open(n, GENERIC_WRITE, 0, true); }},
        {"open to read", [&](const std::wstring& n) { return !!files.Open(n, GENERIC_READ, 0, false); }},
        {"open by path",
         [&](const std::wstring& n) {
             return !!FolderFiles::OpenPath(files.PathOf(n), GENERIC_WRITE, 0, true);
         }},
        {"size", [&](const std::wstring& n) { return files.SizeOf(n) != 0; }},
        {"read",
         [&](const std::wstring& n) {
             std::vector<std::uint8_t> bytes;
             return files.ReadWhole(n, 100, bytes);
         }},
        {"copy out", [&](const std::wstring& n) { return files.CopyOut(n, scratch / n); }},
    };
    for (const wchar_t* name : {L"planted", L"dangling"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (name[0] == L'p' ? " planted" : " dangling"));
            EXPECT_FALSE(c.operation(name));
            EXPECT_EQ("victim's bytes", ReadBytes(fixture + L"\\victim.txt"));
            EXPECT_FALSE(Exists(fixture + L"\\gone.txt"));
            // Wine does not list a link whose target is gone; gone.txt above shows it was not followed.
            EXPECT_EQ(std::vector<std::wstring>{L"planted"}, ListNames(fixture + L"\\update"));
        }
    }
    EXPECT_TRUE(ListNames(scratch.path()).empty());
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
