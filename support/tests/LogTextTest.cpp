// Outside text on its way into a log record: escaped and bounded, ordinary text untouched.
#include <gtest/gtest.h>

#include <string>

#include "support/LogText.h"

namespace {

// Each case gives an input, a limit and the expected output. The limit counts UTF-16 units of
// escaped output, and the "..." marker is added past it. For example, "12\n" escapes to five
// units, so with a limit of 3 the whole "\n" escape is dropped and the result is "12...".
TEST(LogSafeText, EscapesAndBounds) {
    const std::wstring longVersion(200, L'9');
    // In the control-character case the literal is split after \x01 because c is a hex digit and
    // would otherwise lengthen that escape.
    const struct {
        const char* name;
        std::wstring input;
        std::size_t limit;
        std::wstring expected;
    } cases[] = {
        {"ordinary version unchanged", L"1.0.10.2", 128, L"1.0.10.2"},
        {"ordinary Chinese text unchanged", L"版本 2.0", 128, L"版本 2.0"},
        {"empty", L"", 128, L""},
        {"forged record after a line break", L"2.0\r\n[12:00:00][Info][PID:1][TID:1][WinMainImplement:235]",
         128, L"2.0\\r\\n[12:00:00][Info][PID:1][TID:1][WinMainImplement:235]"},
        {"backslash doubled so escapes stay unambiguous", L"a\\nb", 128, L"a\\\\nb"},
        {"other control characters",
         L"a\tb\x01"
         L"c\x7f\x2028",
         128, L"a\\tb\\x01c\\x7f\\x2028"},
        {"cut at the limit and marked", longVersion, 128, std::wstring(128, L'9') + L"..."},
        {"exactly the limit is not cut", std::wstring(128, L'9'), 128, std::wstring(128, L'9')},
        {"an escape is never split", L"12\n", 3, L"12..."},
        {"a surrogate pair is never split", L"ab\xD83D\xDE00", 3, L"ab..."},
        {"a whole surrogate pair stays", L"a\xD83D\xDE00", 3, L"a\xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure, so the failing row of the table can be
        // found.
        SCOPED_TRACE(c.name);
        // The expected value comes first, so gtest prints it on the expected side of a mismatch.
        EXPECT_EQ(c.expected, LogSafeText(c.input, c.limit));
    }
}

}  // namespace
