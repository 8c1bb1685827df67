// The record beside a partial download: its text, and when it allows a resume.
#include "updater/PartialDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Sample's formatted text is what RefusesDamagedText edits by substring, so changing a value here
// means changing the matching search strings there too.
PartialDownload Sample() {
    PartialDownload record;
    record.url = L"http://dl.example.test:8080/packages/setup%20v2.exe?x=1&y=2";
    record.md5 = L"0123456789ABCDEF0123456789ABCDEF";
    record.signature = L"";
    record.validator = L"\"5d-1a2b\"";
    record.bytes = 3145728;
    record.since = 1797120000;
    return record;
}

TEST(PartialRecord, RoundTripsEveryValue) {
    struct Case {
        const char* name;
        PartialDownload record;
    };
    std::vector<Case> cases = {{"plain", Sample()}};
    PartialDownload odd = Sample();
    // The carriage return and line feed inside the URL must not add lines. The count of seven line
    // breaks below only holds if the formatter escapes them.
    odd.url = L"http://例子.test/安装 包.exe\r\nX-Injected: 1";
    odd.signature = L"c2lnbmF0dXJl+/==";
    odd.validator = L"Sat, 12 Dec 2026 10:00:00 GMT";
    // 4294967295 is the largest count the parser accepts; one more is refused in
    // RefusesDamagedText.
    odd.bytes = 4294967295u;
    odd.since = 999999999999;
    cases.push_back({"spaces, line breaks, non-ASCII, largest count", odd});
    // A default record, with every string empty, must still format and parse back unchanged.
    PartialDownload empty;
    cases.push_back({"all empty", empty});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = FormatPartialRecord(c.record);
        // One line per field whatever the values hold.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
        PartialDownload back;
        // ASSERT stops this case on a failed parse, so the field comparisons never read an
        // unfilled record.
        ASSERT_TRUE(ParsePartialRecord(text, &back));
        EXPECT_TRUE(back.url == c.record.url);
        EXPECT_TRUE(back.md5 == c.record.md5);
        EXPECT_TRUE(back.signature == c.record.signature);
        EXPECT_TRUE(back.validator == c.record.validator);
        EXPECT_EQ(back.bytes, c.record.bytes);
        EXPECT_EQ(back.since, c.record.since);
    }
}

TEST(PartialRecord, RefusesDamagedText) {
    const std::string good = FormatPartialRecord(Sample());
    // find returns npos when the text is absent, and replace then throws, so each search string
    // must occur in the good text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        // These edits show the formatter's escaping: the URL's "%20" is written "%002520", so a
        // '%' becomes '%' plus four hex digits. A bad digit or a bare space must be refused.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other first line", replaced("morrow-partial-download 2", "morrow-partial-download 3")},
        {"the first format, which kept no start time",
         replaced("morrow-partial-download 2", "morrow-partial-download 1").substr(0, good.size() - 17)},
        {"start time missing", replaced("since=1797120000\n", "")},
        {"start time negative", replaced("since=1797120000", "since=-1")},
        {"cut mid-line", good.substr(0, good.size() - 3)},
        {"missing field", replaced("md5=0123456789ABCDEF0123456789ABCDEF\n", "")},
        {"repeated field", good + "md5=00\n"},
        {"unknown field", replaced("signature=", "signatur=")},
        {"count not decimal", replaced("bytes=3145728", "bytes=-1")},
        {"count past 4 GiB - 1", replaced("bytes=3145728", "bytes=4294967296")},
        {"bad escape", replaced("setup%0025", "setup%00G5")},
        {"raw space", replaced("setup%002520v2", "setup 20v2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartialDownload out;
        // The sentinel 77 checks that a refused parse leaves the output record untouched.
        out.bytes = 77;
        EXPECT_FALSE(ParsePartialRecord(c.text, &out));
        EXPECT_EQ(out.bytes, 77u);
    }
}

// A resume needs the record, the same URL, MD5 and signature, a non-empty validator, and a file at
// least as long as the recorded count. Any failure gives offset 0.
TEST(PartialRecord, ResumesOnlyTheSamePackage) {
    const PartialDownload stored = Sample();
    PartialDownload noValidator = stored;
    noValidator.validator.clear();
    const std::wstring url = stored.url, md5 = stored.md5;
    struct Case {
        const char* name;
        const PartialDownload* record;
        unsigned long long fileSize;
        std::wstring url, md5, signature;
        std::uint32_t expect;
    } cases[] = {
        {"same package", &stored, stored.bytes, url, md5, L"", stored.bytes},
        {"file longer than the record (pre-sized)", &stored, 9000000, url, md5, L"", stored.bytes},
        {"no record", nullptr, 9000000, url, md5, L"", 0},
        {"other url", &stored, 9000000, url + L"x", md5, L"", 0},
        {"same url, other md5", &stored, 9000000, url, L"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", L"", 0},
        {"signature now given", &stored, 9000000, url, md5, L"c2ln", 0},
        {"no validator", &noValidator, 9000000, url, md5, L"", 0},
        {"file shorter than the record", &stored, stored.bytes - 1, url, md5, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResumeOffset(c.record, c.fileSize, c.url, c.md5, c.signature), c.expect);
    }
}

// The window is inclusive at both ends: 7 days is 604800 seconds ahead of since and one day is
// 86400 seconds behind. So since + 604801 and since - 86401 are the first expired times.
TEST(PartialRecord, DroppedAfterSevenDays) {
    const std::int64_t since = 1797120000, day = 86400;
    struct Case {
        const char* name;
        std::int64_t now;
        bool expired;
    } cases[] = {
        {"just begun", since, false},
        {"seven days old", since + 7 * day, false},
        {"seven days and a second", since + 7 * day + 1, true},
        {"clock a day behind", since - day, false},
        {"clock set back further", since - day - 1, true},
    };
    PartialDownload record = Sample();
    record.since = since;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expired, PartialDownloadExpired(record, c.now));
    }
}

}  // namespace
