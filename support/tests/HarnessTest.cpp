#include <gtest/gtest.h>
#include <windows.h>

// The test programs run under the Chinese ANSI code page.
TEST(Harness, RunsWithChineseAnsiCodePage) {
    EXPECT_EQ(936u, GetACP());
}
