// The bounded exchanges against a loopback server: the query's deadline, and the download's
// deadline on the response, its partial record and what it keeps of a cut-off body. How the
// client itself resumes is WinHttpTest's.
#include "testing/LoopbackServer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Conversion.h"
#include "testing/TestSupport.h"
#include "updater/BackgroundThreads.h"
#include "updater/DownloadExchange.h"
#include "updater/QueryExchange.h"

namespace {

using testing_support::ListNames;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

const char kBody[] = "the whole installer, twenty-odd bytes";

DWORD ElapsedMs(ULONGLONG since) {
    return static_cast<DWORD>(GetTickCount64() - since);
}

// A helper left behind at its deadline still ends by itself once its server answers; the test
// waits for that before the server and the scratch folder go.
const DWORD kHelperEndMs = 30000;

// No exchange thread may outlive the tests: the program ends with none of ours running.
class NoHelperLeft : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_TRUE(BackgroundThreads::WaitAll(kHelperEndMs)); }
};
[[maybe_unused]] ::testing::Environment* const g_noHelperLeft =
    ::testing::AddGlobalTestEnvironment(new NoHelperLeft);

TEST(QueryExchange, FetchConfigWithinTable) {
    const struct {
        const char* name;
        Reply reply;
        DWORD deadlineMs;
        bool ended;
        std::string body;
    } cases[] = {
        {"a reply in time", Reply::Ok("{\"msg\":\"success\"}"), 20000, true, "{\"msg\":\"success\"}"},
        {"an error status still ends the exchange", Reply::Status("500 Internal Server Error", "oops"), 20000,
         true, "oops"},
        {"headers that come too late",
         [] {
             Reply r = Reply::Ok("late");
             r.headDelayMs = 8000;
             return r;
         }(),
         500, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        QueryLimits limits;
        limits.deadlineMs = c.deadlineMs;
        QueryResult result;
        result.body = "untouched";
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(c.ended, FetchConfigWithin(WideToUtf8(server.Url(L"/q?cid=gw01")), limits, &result));
        if (c.ended) {
            EXPECT_EQ(c.body, result.body);
            EXPECT_EQ(CWinHttp::Route::Direct, result.route);
        } else {
            EXPECT_EQ("untouched", result.body);
            // The deadline holds however long the server takes; scheduling gets some slack.
            EXPECT_LT(ElapsedMs(start), 5000u);
        }
        EXPECT_TRUE(BackgroundThreads::WaitAll(kHelperEndMs)) << "the exchange's thread did not end";
    }
}

// The query's thread starts before its request is known: dropped unasked it sends nothing and
// ends; asked, it sends exactly one request, and only once.
TEST(QueryExchange, PreparedQuerySendsOnlyWhenAsked) {
    const struct {
        const char* name;
        bool ask;
    } cases[] = {
        {"dropped before its request", false},
        {"asked once, then again", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([](const RecordedRequest&, int) { return Reply::Ok("{\"msg\":\"success\"}"); });
        {
            PreparedQuery query;
            if (c.ask) {
                QueryResult result;
                EXPECT_TRUE(query.Fetch(WideToUtf8(server.Url(L"/q?cid=gw01")), &result));
                EXPECT_EQ("{\"msg\":\"success\"}", result.body);
                result.body = "untouched";
                EXPECT_FALSE(query.Fetch(WideToUtf8(server.Url(L"/q?cid=gw01")), &result)) << "asked twice";
                EXPECT_EQ("untouched", result.body);
            }
        }
        EXPECT_TRUE(BackgroundThreads::WaitAll(kHelperEndMs)) << "the exchange's thread did not end";
        EXPECT_EQ(c.ask ? 1u : 0u, server.Requests().size());
    }
}

// A download folder in a scratch folder; no key (signatures play no part in the exchange).
struct Download {
    Download() : store(scratch / L"update", nullptr) { store.Prepare(); }
    std::vector<std::wstring> Names() const { return ListNames(store.Folder()); }
    ScratchDir scratch;
    PackageStore store;
};

PartialDownload Expected(const std::wstring& url) {
    PartialDownload expected;
    expected.url = url;
    expected.md5 = L"E6B977D2254A86CC6DAC7E1D055C535E";
    return expected;
}

// A body larger than the client's 1 MiB blocks, so a cut-off leaves whole blocks on disk.
std::string LargeBody() {
    std::string body(1536 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
    return body;
}

TEST(DownloadExchange, OutcomesTable) {
    const std::string body = LargeBody();
    const size_t cut = 1280 * 1024;
    const struct {
        const char* name;
        const char* etag;  // extra header line, or empty
        size_t sendBytes;  // body bytes sent before the connection closes
        bool complete;
        bool recordLeft;  // update.partial beside update.download
        const wchar_t* validator;
    } cases[] = {
        {"whole body", "ETag: \"v1\"\r\n", std::string::npos, true, true, L"\"v1\""},
        {"whole body without a validator", "", std::string::npos, true, true, L""},
        {"cut off with a validator: kept for the next run", "ETag: \"v1\"\r\n", cut, false, true, L"\"v1\""},
        {"cut off without a validator: nothing kept", "", cut, false, false, L""},
        {"cut off with a weak validator: nothing kept", "ETag: W/\"v1\"\r\n", cut, false, false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) {
            Reply r = Reply::Ok(body);
            r.extraHeaders = c.etag;
            r.sendBodyBytes = c.sendBytes;
            return r;
        });
        Download download;
        const std::wstring url = server.Url(L"/setup.exe");
        EXPECT_EQ(c.complete, DownloadPackage(download.store, url, Expected(url)));
        if (!c.recordLeft) {
            EXPECT_TRUE(download.Names().empty());
            continue;
        }
        EXPECT_EQ((std::vector<std::wstring>{L"update.download", L"update.partial"}), download.Names());
        const std::string onDisk = ReadBytes(download.store.DownloadPath());
        if (c.complete) {
            EXPECT_TRUE(onDisk == body) << "the whole body";
        }
        PartialDownload record;
        ASSERT_TRUE(download.store.ReadPartialRecord(&record));
        EXPECT_EQ(url, record.url);
        EXPECT_EQ(L"E6B977D2254A86CC6DAC7E1D055C535E", record.md5);
        EXPECT_EQ(c.validator, record.validator);
        // The record never claims more than the file holds of the body.
        EXPECT_GT(record.bytes, 0u);
        ASSERT_LE(record.bytes, c.complete ? body.size() : cut);
        EXPECT_TRUE(onDisk.compare(0, record.bytes, body, 0, record.bytes) == 0);
        if (c.complete) {
            EXPECT_EQ(body.size(), record.bytes);
        }
    }
}

TEST(DownloadExchange, ResumesWhatTheRecordVouchesFor) {
    const std::string body = kBody;
    LoopbackServer server([&](const RecordedRequest& request, int) {
        Reply r = Reply::Status("206 Partial Content", body.substr(10));
        r.extraHeaders = "ETag: \"v1\"\r\nContent-Range: bytes 10-" + std::to_string(body.size() - 1) + "/" +
                         std::to_string(body.size()) + "\r\n";
        return r;
    });
    Download download;
    const std::wstring url = server.Url(L"/setup.exe");
    PartialDownload record = Expected(url);
    record.validator = L"\"v1\"";
    record.bytes = 10;
    download.store.WritePartialRecord(record);
    ASSERT_TRUE(WriteBytes(download.store.DownloadPath(), body.substr(0, 10)));

    ASSERT_TRUE(DownloadPackage(download.store, url, Expected(url)));
    EXPECT_EQ(body, ReadBytes(download.store.DownloadPath()));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].headers.find("Range: bytes=10-"));
    EXPECT_NE(std::string::npos, requests[0].headers.find("If-Range: \"v1\""));
}

TEST(DownloadExchange, GivesUpWhenNoResponseComesInTime) {
    LoopbackServer server([](const RecordedRequest&, int) {
        Reply r = Reply::Ok(kBody);
        r.headDelayMs = 8000;
        return r;
    });
    Download download;
    DownloadLimits limits;
    limits.answerDeadlineMs = 500;
    const std::wstring url = server.Url(L"/setup.exe");
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(DownloadPackage(download.store, url, Expected(url), limits));
    EXPECT_LT(ElapsedMs(start), 5000u);
    EXPECT_TRUE(BackgroundThreads::WaitAll(kHelperEndMs)) << "the download's thread did not end";
}

}  // namespace
