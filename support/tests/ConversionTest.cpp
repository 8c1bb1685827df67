/*
 * Table-driven tests pin down the wide and narrow conversions (ANSI under code page 936, and
 * UTF-8) and UrlEncode. Each row runs under SCOPED_TRACE with its name, so a failure names its
 * row. The conversion rows show that an embedded zero ends the conversion, that a character the
 * code page lacks becomes '?', and that a lone surrogate or an invalid UTF-8 byte is replaced. The
 * URL rows, then a sweep over all 256 byte values, fix which bytes pass through and that every
 * other byte becomes uppercase %XX.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Conversion.h"

namespace {

// The test programs run with the Chinese ANSI code page (936).
struct WideNarrowCase {
    // Shown by SCOPED_TRACE; wide and narrow hold the same text, compared in whichever direction
    // the test converts.
    const char* name;
    std::wstring wide;
    std::string narrow;
};

TEST(Conversion, WideToAnsi) {
    const WideNarrowCase cases[] = {
        {"empty", L"", ""},
        {"ascii", L"cid=42 %s", "cid=42 %s"},
        {"chinese", L"\x542F\x52A8\x5347\x7EA7", "\xC6\xF4\xB6\xAF\xC9\xFD\xBC\xB6"},
        {"embedded zero stops", std::wstring(L"ab\0cd", 5), "ab"},
        {"character the code page lacks", L"a\xAC00z", "a?z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.narrow, WideToAnsi(c.wide));
    }
}

TEST(Conversion, AnsiToWide) {
    // The embedded-zero row is reversed here: the narrow side holds five bytes, but only "ab" is
    // expected, so the conversion stops at the first zero byte.
    const WideNarrowCase cases[] = {
        {"empty", L"", ""},
        {"ascii", L"cid=42", "cid=42"},
        {"chinese", L"\x542F\x52A8\x5347\x7EA7", "\xC6\xF4\xB6\xAF\xC9\xFD\xBC\xB6"},
        {"embedded zero stops", L"ab", std::string("ab\0cd", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wide, AnsiToWide(c.narrow));
    }
}

TEST(Conversion, WideToUtf8) {
    // The surrogate pair must come out as one four-byte sequence, not as two separately encoded
    // halves.
    const WideNarrowCase cases[] = {
        {"empty", L"", ""},
        {"two and three byte forms", L"\x00E9\x542F", "\xC3\xA9\xE5\x90\xAF"},
        {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"embedded zero stops", std::wstring(L"x\0y", 3), "x"},
        {"lone surrogate is replaced", L"a\xD800z", "a\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.narrow, WideToUtf8(c.wide));
    }
}

TEST(Conversion, Utf8ToWide) {
    const WideNarrowCase cases[] = {
        {"empty", L"", ""},
        {"two and three byte forms", L"\x00E9\x542F", "\xC3\xA9\xE5\x90\xAF"},
        {"four byte form", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"embedded zero stops", L"x", std::string("x\0y", 3)},
        {"invalid byte is replaced", L"a\xFFFDz", "a\xFFz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wide, Utf8ToWide(c.narrow));
    }
}

TEST(Conversion, UrlEncodeExamples) {
    // '%' is itself encoded ("%41" gives "%2541"), so input is never treated as already encoded.
    // The zero byte gives %00, so the input's full length is used.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"space plus slash equals", "a b+c/=", "a%20b%2Bc%2F%3D"},
        {"tilde", "~", "%7E"},
        {"high byte", "\xC3", "%C3"},
        {"percent is not decoded", "%41", "%2541"},
        {"kept punctuation", "!$()*,-._", "!$()*,-._"},
        {"ampersand and zero byte", std::string("&\0", 2), "%26%00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, UrlEncode(c.input));
    }
}

// Every byte value against the rule: letters, digits and ! $ ( ) * , - . _ stay, all else is %XX.
TEST(Conversion, UrlEncodeEveryByte) {
    const std::string kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$()*,-._";
    std::string all;
    std::string allExpected;
    // Each byte is encoded alone and also appended to one 256-byte string, to be checked together
    // at the end.
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        std::string expected;
        if (kept.find(byte) != std::string::npos) {
            expected = std::string(1, byte);
        } else {
            char hex[4];
            // Gives '%' and two uppercase hex digits; for example, value 32 gives "%20". The
            // buffer of 4 holds three characters and the terminator.
            snprintf(hex, sizeof(hex), "%%%02X", value);
            expected = hex;
        }
        EXPECT_EQ(expected, UrlEncode(std::string(1, byte))) << "byte " << value;
        all += byte;
        allExpected += expected;
    }
    // The whole string must equal the concatenation of the single-byte results, so no byte's
    // encoding depends on its neighbours, and the leading zero byte does not end the input.
    EXPECT_EQ(allExpected, UrlEncode(all));
}

}  // namespace
