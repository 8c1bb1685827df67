// The configuration query's wire format, checked against sign values and records that openssl
// produced (fixtures/make_fixtures.sh), against broken and hostile replies, and end to end
// through CWinHttp and a loopback server.
#ifdef _WIN32
#include "testing/LoopbackServer.h"

#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include "http/WinHttp.h"
#endif
#include "support/Conversion.h"
#include "updater/ConfigQuery.h"

namespace {

// One line of the fixture file, split at tabs: its kind, the case name, the input text and the
// result expected for it.
struct Fixture {
    std::string kind, name, input, expected;
};

// Keeps every line with exactly four tab-separated fields whose first is `kind`; lines with more
// or fewer fields are skipped. A missing file yields an empty list, which the callers' ASSERT_GE
// on the count turns into a failure. An empty field still counts, so a line with an empty input
// gives four fields: that is the case whose query is just the four bytes "cid=".
std::vector<Fixture> LoadFixtures(const std::string& kind) {
    std::ifstream in(MORROW_CONFIG_FIXTURES, std::ios::binary);
    std::vector<Fixture> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Each tab ends one field, and the text after the last tab becomes the final field, so n
        // tabs give n + 1 fields.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() == 4 && fields[0] == kind)
            out.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return out;
}

// A name not in the list records a failure but returns a static empty fixture, so the caller's
// reference stays valid and the test goes on with empty fields instead of crashing.
const Fixture& Find(const std::vector<Fixture>& fixtures, const std::string& name) {
    for (const Fixture& f : fixtures)
        if (f.name == name) return f;
    static const Fixture missing;
    ADD_FAILURE() << "no fixture " << name;
    return missing;
}

// The sign layout: one-line Base64 with a line feed after every 72 characters, none at the end.
std::string Wrap72(const std::string& line) {
    std::string out;
    // A feed goes only before a chunk that is not the first: 152 characters become lines of 72, 72
    // and 8 with two feeds, and exactly 72 stay one line with none.
    for (size_t at = 0; at < line.size(); at += 72) {
        if (at) out += '\n';
        out += line.substr(at, 72);
    }
    return out;
}

// The cid's bytes as the query carries them: UTF-8 text through wide characters into the ANSI code
// page.
std::string AnsiCid(const std::string& utf8) {
    return WideToAnsi(Utf8ToWide(utf8));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search restarts one character past the last match, so overlapping matches count too; a
    // text without a match gives 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ConfigSign, MatchesOpenssl) {
    const std::vector<Fixture> signs = LoadFixtures("sign");
    ASSERT_GE(signs.size(), 8u) << "fixture file " << MORROW_CONFIG_FIXTURES;
    for (const Fixture& f : signs) {
        SCOPED_TRACE(f.name);
#ifndef _WIN32
        if (f.name == "gbk") continue;  // its sign covers code page 936 bytes; natively ANSI is UTF-8
#endif
        // The sign covers the whole query text, "cid=" plus the cid's ANSI bytes, and is compared
        // in the wrapped layout.
        EXPECT_EQ(MakeSign("cid=" + AnsiCid(f.input)), Wrap72(f.expected));
    }
}

TEST(ConfigSign, QueryUrlLineFeeds) {
    const std::vector<Fixture> signs = LoadFixtures("sign");
    const std::wstring endpoint = L"http://127.0.0.1:9/dock-admin/api/queryCidConfig";
    // The cases sit on both sides of the points where the sign grows: 47 and 48 query bytes give
    // 64 and 88 characters, 95 and 96 give 128 and 152.
    struct Case {
        const char* name;
        size_t queryBytes;
        size_t signChars;         // Base64 characters of the sign
        size_t keptBreaks;        // line feeds sent as %0A
        const char* encodedSign;  // the sign as the URL carries it
    } cases[] = {
        {"empty", 4, 24, 0, "9WP0JzcDjPLYbsMmNSO%2Fuw%3D%3D"},
        {"query47", 47, 64, 0, "XqKwk7HoBCmikxPEVw6wY0sylDC7Ca6rnMl9ULo7mPapbXFJzWTkWSw6J%2BSLH21T"},
        {"query48", 48, 88, 0,
         "FEJGlSg8VwM19v%2FMpuGWns3D1URckBpWIkHu7GKQ4I7Nw9VEXJAaViJB7uxikOCOH2F%2BCIilIN73vCtqoKL1Nw%3D%3D"},
        {"query95", 95, 128, 0,
         "gJslXRH%2FZuiaBNfVEZlHgZZPhdHbY47MqLClHUMZ4%2B2WT4XR22OOzKiwpR1DGePtlk%"
         "2BF0dtjjsyosKUdQxnj7ZZPhdHbY47MqLClHUMZ4"
         "%2B2nAFyKgybzVuPRbOnbo15w"},
        {"query96", 96, 152, 1,
         "uBhtuvnc0KN052WQwI34LksDZls2uQz4jc5s93snVcZLA2ZbNrkM%"
         "2BI3ObPd7J1XGSwNmWza5DPiNzmz3eydVxksDZls2uQz4jc5s93snVcZLA2"
         "ZbNrkM%2BI3ObPd7J1XGH2F%2BCIilIN73vCtq%0AoKL1Nw%3D%3D"},
        {"query150", 150, 216, 1,
         "ZhrxnRKSFeFCB%2Bc1gp7HNvYZQp3pONX2d%"
         "2B8L0kthNND2GUKd6TjV9nfvC9JLYTTQ9hlCnek41fZ37wvSS2E00PYZQp3pONX2d%2B8L0kth"
         "NND2GUKd6TjV9nfvC9JLYTTQ9hlCnek41fZ37wvS%0AS2E00PYZQp3pONX2d%"
         "2B8L0kthNND2GUKd6TjV9nfvC9JLYTTQyl8iZKDPa4j17o3c4w"
         "UrVA%3D%3D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture& f = Find(signs, c.name);
        const std::string query = "cid=" + AnsiCid(f.input);
        // Both assertions tie the fixture to its case, so a changed fixture file stops the case
        // here rather than failing in the URL comparison.
        ASSERT_EQ(query.size(), c.queryBytes);
        ASSERT_EQ(f.expected.size(), c.signChars);

        const std::string url = BuildQueryUrl(endpoint, Utf8ToWide(f.input));
        const std::string prefix = "http://127.0.0.1:9/dock-admin/api/queryCidConfig?" + query + "&sign=";
        // Everything before "&sign=" must be the endpoint with the query appended as the sign
        // covered it; only the sign after it is then examined.
        ASSERT_EQ(url.substr(0, prefix.size()), prefix);
        const std::string encoded = url.substr(prefix.size());
        // Wrap72 gives query96's 152-character sign two line feeds, yet one %0A is expected, so
        // the URL does not carry every feed of the sign layout; Base64's '+', '/' and '=' appear
        // as %2B, %2F and %3D.
        EXPECT_EQ(Count(encoded, "%0A"), c.keptBreaks) << encoded;
        EXPECT_EQ(encoded, c.encodedSign);
    }
}

#ifdef _WIN32
TEST(ConfigSign, CidTravelsInTheAnsiCodePage) {
    const std::vector<Fixture> signs = LoadFixtures("sign");
    const Fixture& f = Find(signs, "gbk");
    const std::string url =
        BuildQueryUrl(L"http://127.0.0.1:9/dock-admin/api/queryCidConfig", Utf8ToWide(f.input));
    // The assertion ends the test on any other code page, where the expected bytes could not
    // match; it comes after BuildQueryUrl, whose result is only compared below.
    ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese ANSI code page";
    // The sign covers the GBK bytes; the URL carries the same bytes percent-encoded.
    EXPECT_EQ(MakeSign("cid=\xC7\xFE\xB5\xC0_\xBB\xAA\xB6\xAB"), Wrap72(f.expected));
    // Each byte above the ASCII range is percent-encoded on its own while the underscore passes as
    // it is, and this short sign has no line feed.
    EXPECT_EQ(url,
              "http://127.0.0.1:9/dock-admin/api/queryCidConfig"
              "?cid=%C7%FE%B5%C0_%BB%AA%B6%AB&sign=yCghoQDVqytWbglsTponWg%3D%3D");
}

#endif

// Inserts CR LF after every `every` characters.
std::string Broken(const std::string& text, size_t every) {
    std::string out;
    // A CR LF follows every chunk, the last included: 10 characters broken every 7 give 7
    // characters, CR LF, 3 characters, CR LF.
    for (size_t at = 0; at < text.size(); at += every) out += text.substr(at, every) + "\r\n";
    return out;
}

TEST(ConfigDecrypt, MatchesOpensslAndRefusesBrokenData) {
    const std::vector<Fixture> records = LoadFixtures("data");
    ASSERT_GE(records.size(), 10u);
    for (const Fixture& f : records) {
        SCOPED_TRACE(f.name);
        // The same record must come out whether the Base64 is on one line, broken every 7
        // characters, or broken every 64 and padded with a space at both ends.
        EXPECT_EQ(DecryptData(f.input), f.expected);
        EXPECT_EQ(DecryptData(Broken(f.input, 7)), f.expected) << "with line breaks";
        EXPECT_EQ(DecryptData(" " + Broken(f.input, 64) + " "), f.expected) << "with spaces";
    }
}

std::string Envelope(const std::string& members) {
    return "{" + members + "}";
}

TEST(ConfigReply, EnvelopeRules) {
    const std::vector<Fixture> records = LoadFixtures("data");
    const Fixture& record = Find(records, "record");
    // The record's Base64 as a JSON string value.
    const std::string data = "\"" + record.input + "\"";
    std::string escapedBreaks = "\"";
    // Every 30 characters get a JSON "\n" escape, so the data string, once unescaped, has line
    // feeds inside it, which the reply must still accept.
    for (size_t at = 0; at < record.input.size(); at += 30)
        escapedBreaks += record.input.substr(at, 30) + "\\n";
    escapedBreaks += "\"";
    // Together the cases show member names matched in any case and text after the closing brace
    // ignored, while the msg value must be exactly "success" and only the first msg member,
    // whatever its case, is looked at.
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    } cases[] = {
        {"success", Envelope("\"msg\":\"success\",\"data\":" + data), true},
        {"member MSG in capitals", Envelope("\"MSG\":\"success\",\"Data\":" + data), true},
        {"other members ignored", Envelope("\"code\":0,\"msg\":\"success\",\"data\":" + data + ",\"x\":[1]"),
         true},
        {"data with line breaks", Envelope("\"msg\":\"success\",\"data\":" + escapedBreaks), true},
        {"trailing text after the object", Envelope("\"msg\":\"success\",\"data\":" + data) + " trailing",
         true},
        {"Success with a capital S", Envelope("\"msg\":\"Success\",\"data\":" + data), false},
        {"success with a space", Envelope("\"msg\":\"success \",\"data\":" + data), false},
        {"first of two msg members wins", Envelope("\"msg\":\"fail\",\"MSG\":\"success\",\"data\":" + data),
         false},
        {"msg missing", Envelope("\"data\":" + data), false},
        {"msg not a string", Envelope("\"msg\":1,\"data\":" + data), false},
        {"data missing", Envelope("\"msg\":\"success\""), false},
        {"data not a string", Envelope("\"msg\":\"success\",\"data\":[" + data + "]"), false},
        {"data not Base64 of a record", Envelope("\"msg\":\"success\",\"data\":\"!!!!\""), false},
        {"root is an array", "[" + Envelope("\"msg\":\"success\",\"data\":" + data) + "]", false},
        {"root is a string", "\"success\"", false},
        {"empty body", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused reply gives an empty string, never part of the record.
        EXPECT_EQ(ParseConfigReply(c.body), c.accepted ? record.expected : std::string());
    }
}

// Texts the config sink received, in order; it is global, so each case clears it before parsing.
std::vector<std::string> g_debugTexts;
void CaptureDebug(const char* text) {
    g_debugTexts.push_back(text);
}

TEST(ConfigReply, NotJsonSendsTheRestToTheDebugger) {
    struct Case {
        const char* name;
        std::string body;
        std::string rest;
    } cases[] = {
        {"html page", "<html>502 Bad Gateway</html>", "<html>502 Bad Gateway</html>"},
        {"bad value in an object", "{\"msg\":\"success\",\"data\":oops}", "oops}"},
        {"missing comma", "{\"msg\":\"success\" \"data\":\"x\"}", "\"data\":\"x\"}"},
    };
    // The sink in place before is kept and put back at the end, so later tests see the one they
    // expect.
    ConfigDebugSink previous = SetConfigDebugSink(&CaptureDebug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_debugTexts.clear();
        EXPECT_EQ(ParseConfigReply(c.body), "");
        // Exactly one text reaches the sink: the body from where parsing stopped, "oops}" for the
        // bad value and the second member's name onward for the missing comma.
        ASSERT_EQ(g_debugTexts.size(), 1u);
        EXPECT_EQ(g_debugTexts[0], c.rest);
    }
    g_debugTexts.clear();
    // A reply that is valid JSON but refused for its content sends nothing to the sink.
    EXPECT_EQ(ParseConfigReply("{\"msg\":\"fail\"}"), "");
    EXPECT_TRUE(g_debugTexts.empty()) << "a JSON reply is not sent to the debugger";
    SetConfigDebugSink(previous);
}

// Names match in any case and unknown members such as size are ignored; the three fields must be
// non-empty strings. In the failing cases the fields already read stay filled, so a false result
// does not clear the record.
TEST(PackageInfoParse, Records) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::wstring version, url, md5;
    } cases[] = {
        {"complete",
         R"({"version":"2.3.4.5","url":"http://h/u.exe","md5":"0123456789ABCDEF0123456789ABCDEF"})", true,
         L"2.3.4.5", L"http://h/u.exe", L"0123456789ABCDEF0123456789ABCDEF"},
        {"lower-case md5",
         R"({"version":"1.0","url":"http://h/u.exe","md5":"0123456789abcdef0123456789abcdef"})", true, L"1.0",
         L"http://h/u.exe", L"0123456789abcdef0123456789abcdef"},
        {"names in any case, others ignored", R"({"VERSION":"1","Url":"u","mD5":"m","size":5})", true, L"1",
         L"u", L"m"},
        {"UTF-8 text", "{\"version\":\"1\",\"url\":\"http://h/\xE5\xAE\x89\xE8\xA3\x85.exe\",\"md5\":\"m\"}",
         true, L"1", L"http://h/\x5B89\x88C5.exe", L"m"},
        {"url missing", R"({"version":"1","md5":"m"})", false, L"1", L"", L"m"},
        {"url not a string", R"({"version":"1","url":7,"md5":"m"})", false, L"1", L"", L"m"},
        {"md5 null", R"({"version":"1","url":"u","md5":null})", false, L"1", L"u", L""},
        {"version empty", R"({"version":"","url":"u","md5":"m"})", false, L"", L"u", L"m"},
        {"not JSON", "version=1", false, L"", L"", L""},
        {"array root", R"([{"version":"1","url":"u","md5":"m"}])", false, L"", L"", L""},
        {"empty text", "", false, L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageInfo info;
        EXPECT_EQ(info.ParsePackageInfo(c.text), c.ok);
        EXPECT_TRUE(info.version == c.version) << WideToUtf8(info.version);
        EXPECT_TRUE(info.url == c.url) << WideToUtf8(info.url);
        EXPECT_TRUE(info.md5 == c.md5) << WideToUtf8(info.md5);
    }
}

// The signature is read like the other members but never decides the result on its own.
TEST(PackageInfoParse, Signature) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::wstring signature;
    } cases[] = {
        {"present", R"({"version":"1","url":"u","md5":"m","signature":"c2ln"})", true, L"c2ln"},
        {"name in any case", R"({"version":"1","url":"u","md5":"m","SIGNATURE":"c2ln"})", true, L"c2ln"},
        {"absent", R"({"version":"1","url":"u","md5":"m"})", true, L""},
        {"not a string", R"({"version":"1","url":"u","md5":"m","signature":["c2ln"]})", true, L""},
        {"alone does not make a record", R"({"version":"1","url":"u","signature":"c2ln"})", false, L"c2ln"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageInfo info;
        // A value left in the object beforehand must be replaced: an absent or non-string
        // signature clears it to empty rather than keeping the old text.
        info.signature = L"left from before";
        // The last case keeps the signature it read even though the missing md5 makes the record
        // fail.
        EXPECT_EQ(info.ParsePackageInfo(c.text), c.ok);
        EXPECT_TRUE(info.signature == c.signature) << WideToUtf8(info.signature);
    }
}

// "rollout" is optional; a value it cannot be makes the whole record invalid, and a record
// without it reads as before, for everyone.
TEST(PackageInfoParse, Rollout) {
    const std::string head = R"({"version":"1","url":"u","md5":"m")";
    struct Case {
        const char* name;
        std::string member;  // appended to the record's members
        bool ok;
        int rollout;
    } cases[] = {
        {"absent", "", true, 100},
        {"zero", R"(,"rollout":0)", true, 0},
        {"five", R"(,"rollout":5)", true, 5},
        {"hundred", R"(,"rollout":100)", true, 100},
        {"name in any case", R"(,"Rollout":50)", true, 50},
        {"a string", R"(,"rollout":"50")", false, 0},
        {"a fraction", R"(,"rollout":50.5)", false, 0},
        {"negative", R"(,"rollout":-1)", false, 0},
        {"above 100", R"(,"rollout":101)", false, 0},
        {"null", R"(,"rollout":null)", false, 0},
        {"true", R"(,"rollout":true)", false, 0},
        {"an array", R"(,"rollout":[50])", false, 0},
        {"huge", R"(,"rollout":1e400)", false, 0},
        {"just above 100", R"(,"rollout":100.000001)", false, 0},
        {"tiny fraction", R"(,"rollout":0.5)", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageInfo info;
        // 42 is overwritten in every case, so the check sees what the parser set rather than a
        // value left over.
        info.rollout = 42;
        EXPECT_EQ(info.ParsePackageInfo(head + c.member + "}"), c.ok);
        EXPECT_EQ(info.rollout, c.rollout);
        EXPECT_TRUE(info.version == L"1" && info.url == L"u" && info.md5 == L"m");
    }
    // A record that is not one at all leaves the percentage at everyone's, like the other fields.
    PackageInfo broken;
    broken.rollout = 42;
    EXPECT_FALSE(broken.ParsePackageInfo("not JSON"));
    // Text that is no JSON at all sets the percentage to 100, unlike an invalid rollout member,
    // which leaves 0.
    EXPECT_EQ(broken.rollout, 100);
}

TEST(PackageInfoParse, DecryptedFixtureRecords) {
    const std::vector<Fixture> records = LoadFixtures("data");
    PackageInfo info;
    // One PackageInfo is parsed twice; the second parse must fill md5 from the new record.
    ASSERT_TRUE(info.ParsePackageInfo(DecryptData(Find(records, "utf8").input)));
    EXPECT_TRUE(info.url == L"http://h/\x5B89\x88C5\x5305.exe") << WideToUtf8(info.url);
    ASSERT_TRUE(info.ParsePackageInfo(DecryptData(Find(records, "lowermd5").input)));
    EXPECT_TRUE(info.md5 == L"0123456789abcdef0123456789abcdef");
}

#ifdef _WIN32
// Hostile replies, parsed on a thread with a small stack so that unbounded recursion would show.
struct HostileRun {
    const std::string* body = nullptr;
    std::string reply;
    // Starts true so that a thread which never reached the parse fails the later check that it is
    // false.
    bool packageOk = true;
};

// Parses the body both as a reply envelope and directly as a package record; the decrypted reply
// is judged later on the test thread.
DWORD WINAPI ParseHostile(void* param) {
    HostileRun* run = static_cast<HostileRun*>(param);
    run->reply = ParseConfigReply(*run->body);
    PackageInfo info;
    run->packageOk = info.ParsePackageInfo(*run->body);
    return 0;
}

// A reply envelope around `record`, encrypted with the program's own sign cipher (checked
// against openssl above), with the line feeds dropped.
std::string EncryptedReply(const std::string& record) {
    // MakeSign serves as the encryption here, which the openssl checks above tie to DecryptData's
    // format; its line feeds are removed so the data is one unbroken JSON string.
    std::string data = MakeSign(record);
    data.erase(std::remove(data.begin(), data.end(), '\n'), data.end());
    return "{\"msg\":\"success\",\"data\":\"" + data + "\"}";
}

std::string PaddedRecord(size_t padBytes) {
    // A valid record whose extra "pad" member, ignored by the record parser, sets its size.
    return "{\"version\":\"9\",\"url\":\"u\",\"md5\":\"m\",\"pad\":\"" + std::string(padBytes, 'x') + "\"}";
}

TEST(ConfigReply, HostileRepliesGiveNothing) {
    struct Case {
        const char* name;
        std::string body;
        // Nesting tens of thousands of levels deep must be refused rather than descended; a record
        // padded with 600 KiB still comes through while one with 3 MiB does not, so a size bound
        // lies between the two.
        bool accepted;  // a well-formed record must still come out
    } cases[] = {
        {"deep arrays", std::string(200000, '['), false},
        {"deep objects", std::string(100000, '{'), false},
        {"deep but closed", std::string(5000, '[') + std::string(5000, ']'), false},
        {"nested members",
         [] {
             std::string s;
             for (int i = 0; i < 50000; ++i) s += "{\"msg\":";
             return s;
         }(),
         false},
        {"data of megabytes", EncryptedReply(PaddedRecord(3 * 1024 * 1024)), false},
        {"large record under the limit", EncryptedReply(PaddedRecord(600 * 1024)), true},
        {"huge string", "{\"msg\":\"" + std::string(4 * 1024 * 1024, 'a') + "\"}", false},
        {"zeros", std::string(2 * 1024 * 1024, '\0'), false},
    };
    ConfigDebugSink previous = SetConfigDebugSink(&CaptureDebug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileRun run;
        run.body = &c.body;
        // Only 256 KiB is reserved for the parse thread's stack, so descending 200000 brackets one
        // call per level would run past it.
        HANDLE thread = CreateThread(nullptr, 256 * 1024, &ParseHostile, &run,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        ASSERT_NE(thread, nullptr);
        // Each case gets up to 60 s; the exit code starts at 1 so that a failed GetExitCodeThread
        // cannot pass as 0.
        EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        EXPECT_EQ(code, 0u);
        // The envelope wraps the record in msg and data, so the body itself never parses as a
        // record, not even in the accepted case.
        EXPECT_FALSE(run.packageOk) << "the envelope itself is no record";
        PackageInfo info;
        // Only the decrypted reply may yield a record, and only for the case under the size bound;
        // a refused reply is empty and parses as false.
        EXPECT_EQ(info.ParsePackageInfo(run.reply), c.accepted) << run.reply.size() << " bytes decrypted";
    }
    // Non-JSON bodies such as the zeros reached the sink, so the previous sink is put back and the
    // captured texts cleared.
    SetConfigDebugSink(previous);
    g_debugTexts.clear();
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Two hex digits after '%' become one byte; a '%' among the last two characters is copied
        // as it is, and '+' stays '+' rather than becoming a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What a service sees: the query split at "&" and "=", each value percent-decoded to bytes.
std::map<std::string, std::string> QueryValues(const std::string& target) {
    std::map<std::string, std::string> values;
    const size_t question = target.find('?');
    if (question == std::string::npos) return values;
    std::string query = target.substr(question + 1);
    size_t start = 0;
    // "<=" lets a query ending in "&" give a final empty pair, which has no '=' and is dropped; a
    // repeated name keeps its last value.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        size_t eq = pair.find('=');
        if (eq != std::string::npos) values[pair.substr(0, eq)] = PercentDecode(pair.substr(eq + 1));
        start = amp + 1;
    }
    return values;
}

TEST(ConfigQueryRoundTrip, ServiceSeesTheSignedCid) {
    const std::string record = R"({"version":"2.0.0.1","url":"http://127.0.0.1/update.exe","md5":"AB"})";
    struct Case {
        const char* name;
        std::wstring cid;
        std::string cidBytes;  // in the ANSI code page 936
    } cases[] = {
        {"plain", L"PC_001", "PC_001"},
        {"empty", L"", ""},
        {"Chinese", L"\x6E20\x9053_\x534E\x4E1C", "\xC7\xFE\xB5\xC0_\xBB\xAA\xB6\xAB"},
        {"query characters", L"a&b #c+d=e%", "a&b #c+d=e%"},
        {"long enough for line feeds in the sign", std::wstring(100, L'z'), std::string(100, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server answers every request with the same encrypted record, so the request and the
        // reply's parsing are checked in one exchange.
        LoopbackServer server([&](const RecordedRequest&, int) { return Reply::Ok(EncryptedReply(record)); });
        HttpClientPtr http(new CWinHttp);
        const std::string url = BuildQueryUrl(server.Url(L"/dock-admin/api/queryCidConfig"), c.cid);
        const std::string body = http->Fetch(url.c_str(), kHttpGet, nullptr, nullptr, 0);
        // The client is released before the recorded requests are read.
        http.reset();

        const std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target.substr(0, 31), "/dock-admin/api/queryCidConfig?");
        std::map<std::string, std::string> values = QueryValues(requests[0].target);
        // Exactly two values means the cid's own characters did not split the query: an unescaped
        // '&' in "a&b #c+d=e%" would add a third pair, and an unescaped '#' would cut the rest off
        // as a fragment.
        EXPECT_EQ(values.size(), 2u) << requests[0].target;
        // After percent-decoding the cid arrives as its code page 936 bytes; the 100-character cid
        // makes a 104-byte query, longer than query96, whose sign already carries a %0A in the
        // URL.
        EXPECT_EQ(values["cid"], c.cidBytes) << requests[0].target;
        // The service's check: the sign decrypts to "cid=" and the cid bytes it received.
        EXPECT_EQ(DecryptData(values["sign"]), "cid=" + c.cidBytes) << requests[0].target;

        PackageInfo info;
        // The body is the server's envelope; parsing it and then the record inside must give back
        // the version sent.
        ASSERT_TRUE(info.ParsePackageInfo(ParseConfigReply(body)));
        EXPECT_TRUE(info.version == L"2.0.0.1");
    }
}

#endif

}  // namespace
