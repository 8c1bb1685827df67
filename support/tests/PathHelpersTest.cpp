/*
 * Tests the path helpers: creating nested folders, including the cases where this fails; renaming
 * a file within its own folder; splitting a path into folder and file name on either separator;
 * and finding the running module's path and folder. Every case that touches the disk runs inside a
 * scratch folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/PathHelpers.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::TestProgramDirectory;
using testing_support::WriteBytes;

TEST(PathHelpers, CreateDirectories) {
    ScratchDir scratch;
    // A plain file named blocker stands where a folder level would be needed.
    ASSERT_TRUE(WriteBytes(scratch / L"blocker", "a file where a folder should be"));
    const struct {
        const char* name;
        std::wstring path;
        bool expected;
        std::wstring mustExist;
        std::wstring mustNotExist;
    } cases[] = {
        {"nested levels", scratch / L"a\\b\\c", true, scratch / L"a\\b\\c", L""},
        {"again, all present", scratch / L"a\\b\\c", true, scratch / L"a\\b\\c", L""},
        {"trailing separator", scratch / L"d\\e\\", true, scratch / L"d\\e", L""},
        {"a file in the way", scratch / L"blocker\\f", false, L"", scratch / L"blocker\\f"},
        {"network path fails at its empty first level", L"\\\\server\\share\\x", false, L"", L""},
        {"empty path", L"", true, L"", L""},
    };
    // Cases run in order, so the second finds all levels from the first already present and still
    // expects true. An empty path is expected to succeed without creating anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CreateDirectories(c.path));
        if (!c.mustExist.empty()) {
            EXPECT_TRUE(Exists(c.mustExist));
        }
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(Exists(c.mustNotExist));
        }
    }
    // The file blocks a deeper level: the level made before it stays, the call fails.
    EXPECT_FALSE(CreateDirectories(scratch / L"new\\..\\blocker\\k"));
    EXPECT_TRUE(Exists(scratch / L"new")) << "levels made before the failure are left";
}

// The second argument is a bare name in the source's folder. The result is the new full path, or
// empty on failure. An existing target is never overwritten, so both files keep their contents.
TEST(PathHelpers, RenameInPlace) {
    ScratchDir scratch;
    ASSERT_TRUE(WriteBytes(scratch / L"update.exe", "package"));
    ASSERT_TRUE(WriteBytes(scratch / L"taken.exe", "other"));

    EXPECT_EQ(L"", RenameInPlace(scratch / L"missing.exe", L"x.exe")) << "missing source";

    EXPECT_EQ(L"", RenameInPlace(scratch / L"update.exe", L"taken.exe")) << "taken target";
    EXPECT_EQ("package", ReadBytes(scratch / L"update.exe"));
    EXPECT_EQ("other", ReadBytes(scratch / L"taken.exe"));

    EXPECT_EQ(scratch / L"update_morrow.exe", RenameInPlace(scratch / L"update.exe", L"update_morrow.exe"));
    EXPECT_FALSE(Exists(scratch / L"update.exe"));
    EXPECT_EQ("package", ReadBytes(scratch / L"update_morrow.exe"));
}

// The folder part is everything before the last separator of either kind, without the separator
// itself. A trailing separator gives an empty file name, and no separator gives an empty folder.
TEST(PathHelpers, DirectoryAndFileNameParts) {
    const struct {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* fileName;
    } cases[] = {
        {L"file.txt", L"", L"file.txt"},
        {L"C:\\Tool\\app.exe", L"C:\\Tool", L"app.exe"},
        {L"C:/Tool/app.exe", L"C:/Tool", L"app.exe"},
        {L"C:\\Tool/sub\\app.exe", L"C:\\Tool/sub", L"app.exe"},
        {L"C:\\Tool\\", L"C:\\Tool", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(std::wstring(c.directory), GetDirectoryPart(c.path));
        EXPECT_EQ(std::wstring(c.fileName), GetFileNamePart(c.path));
    }
}

TEST(PathHelpers, ModulePaths) {
    // The library is linked into the test program, so its own module handle is the program's.
    EXPECT_EQ(GetModuleHandleW(nullptr), GetOwnModuleHandle()) << "the library is linked into this program";
    const std::wstring exePath = GetModulePath(nullptr);
    EXPECT_EQ(L"support_test.exe", GetFileNamePart(exePath));
    EXPECT_EQ(exePath, GetModulePath(GetOwnModuleHandle()));
    EXPECT_EQ(TestProgramDirectory(), GetExeDirectory());
    // 0x10 is not a loaded module, so an empty path is expected.
    EXPECT_EQ(L"", GetModulePath(reinterpret_cast<HMODULE>(0x10))) << "not a module";
}

}  // namespace
