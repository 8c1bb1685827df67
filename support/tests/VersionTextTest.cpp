/*
 * Table-driven checks of the version helpers. CompareVersion is expected to give 1 when `other` is
 * newer than `base`, -1 when it is older and 0 when both are equal. A version with more non-empty
 * pieces wins outright; otherwise the first differing piece decides, a longer piece beating a
 * shorter one and equal lengths comparing by code units. SplitString must append to the list it is
 * given, and GetFileVersionString must give empty text whenever no version can be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VersionText.h"
#include "testing/TestSupport.h"

namespace {

using testing_support::ScratchDir;
using testing_support::TestProgramDirectory;
using testing_support::WriteBytes;

TEST(VersionText, CompareVersion) {
    const struct {
        const char* name;
        const wchar_t* base;
        const wchar_t* other;
        int expected;
    } cases[] = {
        {"longer piece is greater", L"1.0.0.9", L"1.0.0.10", 1},
        {"shorter piece is smaller", L"1.0.0.10", L"1.0.0.9", -1},
        {"equal texts", L"1.2.3.4", L"1.2.3.4", 0},
        {"empty other", L"1.2.3.4", L"", -1},
        {"empty base", L"", L"1.0", 1},
        {"other has more pieces", L"2.0", L"1.0.0.1", 1},
        {"other has fewer pieces", L"1.0.0.1", L"2.0", -1},
        {"leading zero makes a longer piece", L"1.0.0.1", L"1.0.0.01", 1},
        {"same length compares by code units", L"1.0.5.0", L"1.0.4.9", -1},
        {"first difference decides", L"1.9.0.0", L"2.0.0.0", 1},
        {"empty pieces are dropped", L"1.2.3.4", L"1..2.3.5", 1},
        {"equal pieces in different texts", L"1.2.3.4", L"1.2.3.4.", 0},
        {"more pieces beat bigger numbers", L"9.9.9.9", L"1.0.0.0.1", 1},
    };
    // SCOPED_TRACE tags any failure with the row's name, so one loop can cover every row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CompareVersion(c.base, c.other));
    }
}

TEST(VersionText, SplitString) {
    // `text` is a std::wstring rather than a pointer so that a row can carry an embedded zero.
    const struct {
        const char* name;
        std::wstring text;
        const wchar_t* delimiters;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"empty text", L"", L".", {}},
        {"plain", L"1.2.3", L".", {L"1", L"2", L"3"}},
        {"runs, leading and trailing delimiters", L"..a...b..", L".", {L"a", L"b"}},
        {"several delimiter characters", L"a,b;c", L",;", {L"a", L"b", L"c"}},
        {"only delimiters", L"...", L".", {}},
        {"stops at an embedded zero", std::wstring(L"a.b\0.c", 6), L".", {L"a", L"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with an entry so that each row also checks that SplitString appends and
        // never clears what is already there.
        std::vector<std::wstring> list = {L"kept"};
        SplitString(c.text, c.delimiters, list);
        std::vector<std::wstring> expected = {L"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, list);
    }
}

// version_fixture.dll carries file version 1.2.3.4 and product version 5.6.7.8.
TEST(VersionText, GetFileVersionString) {
    ScratchDir scratch;
    const std::wstring text = scratch / L"plain.txt";
    ASSERT_TRUE(WriteBytes(text, "no version resource here"));
    // The fixture files are expected to be built next to the test program.
    const std::wstring dll = TestProgramDirectory() + L"\\version_fixture.dll";
    // This program is used as an executable that carries no version resource.
    const std::wstring noResourceProgram = TestProgramDirectory() + L"\\log_fixture.exe";
    const struct {
        const char* name;
        std::wstring path;
        VersionChoice choice;
        const wchar_t* expected;
    } cases[] = {
        {"file version", dll, VersionChoice::File, L"1.2.3.4"},
        {"product version", dll, VersionChoice::Product, L"5.6.7.8"},
        {"text file", text, VersionChoice::File, L""},
        {"program without resource", noResourceProgram, VersionChoice::Product, L""},
        {"missing file", scratch / L"missing.dll", VersionChoice::File, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::wstring(c.expected), GetFileVersionString(c.path, c.choice));
    }
}

}  // namespace
