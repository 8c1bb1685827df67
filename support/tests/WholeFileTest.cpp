/*
 * Checks ReadWholeFile's result codes and its output vector against files made in a scratch
 * folder. The size limit is inclusive: a 4-byte file reads with a limit of 4 but gives kTooLarge
 * with a limit of 3. Every failure must leave the output empty. A second test holds the file open
 * without sharing, then checks that the reader fails to open it and keeps no handle of its own.
 */
#include "support/WholeFile.h"

#include <gtest/gtest.h>

#include "testing/TestSupport.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteBytes;

TEST(WholeFile, ReadsUpToTheCallersLimit) {
    ScratchDir dir;
    // The explicit length of 4 keeps the embedded zero byte, so the test also checks that reading
    // is binary and does not stop at a zero.
    ASSERT_TRUE(WriteBytes(dir / L"four.bin", std::string("\x01\x00\x02\x03", 4)));
    ASSERT_TRUE(WriteBytes(dir / L"empty.bin", ""));
    struct Case {
        const char* name;
        std::wstring path;
        size_t limit;
        WholeFileResult result;
        size_t bytes;
    };
    const Case cases[] = {
        {"under_limit", dir / L"four.bin", 100, WholeFileResult::kOk, 4},
        {"exactly_limit", dir / L"four.bin", 4, WholeFileResult::kOk, 4},
        {"one_over_limit", dir / L"four.bin", 3, WholeFileResult::kTooLarge, 0},
        {"empty", dir / L"empty.bin", 100, WholeFileResult::kEmpty, 0},
        {"missing", dir / L"nothere.bin", 100, WholeFileResult::kOpenFailed, 0},
        {"folder", dir.path(), 100, WholeFileResult::kOpenFailed, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {9, 9};  // replaced, or emptied on failure
        EXPECT_EQ(ReadWholeFile(c.path, c.limit, out), c.result) << c.name;
        EXPECT_EQ(out.size(), c.bytes) << c.name;
        if (c.result == WholeFileResult::kOk) {
            EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 2, 3})) << c.name;
        }
    }
}

// A file another program holds without sharing reads fails to open, and the reader leaves no
// handle behind: once ours is closed the file can be replaced.
TEST(WholeFile, LockedFileFailsToOpenAndNothingStaysOpen) {
    ScratchDir dir;
    const std::wstring path = dir / L"locked.bin";
    ASSERT_TRUE(WriteBytes(path, "abc"));
    // Share mode 0 denies every other open, including the reader's.
    HANDLE lock =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadWholeFile(path, 100, out), WholeFileResult::kOpenFailed);
    CloseHandle(lock);

    ASSERT_EQ(ReadWholeFile(path, 100, out), WholeFileResult::kOk);
    // The delete only succeeds when no handle is left that blocks it, so this also covers the
    // handle from the successful read just before.
    EXPECT_TRUE(DeleteFileW(path.c_str())) << "the reader closed its handle";
}

}  // namespace
