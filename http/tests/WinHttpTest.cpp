// CWinHttp against a real HTTP server on 127.0.0.1 started by each test.
#include "testing/LoopbackServer.h"
#include "testing/TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/WinHttp.h"

namespace {

using Error = HttpInterfaceError;

using HttpPtr = HttpClientPtr;

// Builds a client on the real platform table unless a test passes a copy of WinHttpApi::System()
// with single entries swapped for the recording, refusing or answering functions below, so those
// calls reach the test's functions while the others still go to the system.
HttpPtr MakeHttp(const WinHttpApi& api = WinHttpApi::System()) {
    return HttpPtr(new CWinHttp(api));
}

// A body whose bytes differ along its length, so a misplaced chunk shows.
std::string Pattern(size_t size) {
    std::string text(size, '\0');
    // i * 7 steps through the letters and i / 251 shifts them once every 251 bytes, so a block put
    // at the wrong offset reads differently: byte 0 is 'a', byte 1 'h', and byte 251 is 'a' +
    // (1757 + 1) % 26, 'q', where without the shift it would equal byte 225, 'p'.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::ScratchDir;

// Two arguments set it apart from the Win32 WriteFile of five; a failed write is an expectation
// failure, not a stop, so the case still runs and its later checks show what was on disk.
void WriteFile(const std::wstring& path, const std::string& text) {
    EXPECT_TRUE(testing_support::WriteBytes(path, text)) << "could not write the test's file";
}

// Gives -1 when the file is absent; the tests start their shared figures at -2, so never measured,
// absent and empty read differently in a message. The high and low halves are joined as 32-bit
// parts: high 1 and low 5 give 4294967301.
long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Reply Broken(std::string body, size_t sent) {
    Reply r = Reply::Ok(std::move(body));
    // Only `sent` bytes of the body go out, while the reply still describes the whole body:
    // Broken("0123456789", 4) sends four of ten bytes, which the cases treat as a broken transfer.
    r.sendBodyBytes = sent;
    return r;
}

// Headers and the first bytes of the body arrive, then the server stalls.
Reply Slow(std::string body, DWORD delayMs) {
    Reply r = Reply::Ok(std::move(body));
    // The stall comes after ten bytes of body, so the client already has its headers and is inside
    // its body loop when the wait starts; the failure then belongs to the body, not to the opening
    // exchange.
    r.pauseAt = 10;
    r.delayMs = delayMs;
    return r;
}

// ---- Fetch ----------------------------------------------------------------------------------

struct FetchCase {
    const char* name;
    std::vector<Reply> replies;  // answer i for request i; the last one repeats
    // Handed to Fetch as it is; the cases show that 0 and even -3 still make one attempt and that
    // 2 makes up to three.
    int retries;
    std::string expectBody;
    // The number of requests the server saw, which is how the cases count attempts.
    size_t expectRequests;
};

TEST(WinHttpFetch, AttemptsAndBodies) {
    // 3 MiB + 17 bytes: three whole 1 MiB read blocks and an odd tail, which a body gathered block
    // by block must not lose or misplace.
    const std::string big = Pattern(3 * 1024 * 1024 + 17);
    const std::vector<FetchCase> cases = {
        {"retries 0 makes one attempt", {Broken("0123456789", 4)}, 0, "", 1},
        {"retries 2 makes three attempts", {Broken("0123456789", 4)}, 2, "", 3},
        {"retries 2 stops at the first complete body",
         {Broken("0123456789", 4), Reply::Ok("done")},
         2,
         "done",
         2},
        {"empty body is one attempt", {Reply::Ok("")}, 2, "", 1},
        {"chunked body without length",
         {Reply::Status("200 OK", "chunked text", false)},
         0,
         "chunked text",
         1},
        {"error status body is returned", {Reply::Status("500 Internal Server Error", "oops")}, 0, "oops", 1},
        {"404 body is returned", {Reply::Status("404 Not Found", "missing")}, 0, "missing", 1},
        {"body over 1 MiB in one piece", {Reply::Ok(big)}, 0, big, 1},
        {"negative retries still one attempt", {Broken("0123456789", 4)}, -3, "", 1},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int index) {
            // Request i gets replies[i] and every request past the list gets the last reply, so
            // one Broken reply serves all three attempts of retries 2, and {Broken, Ok} breaks
            // once then succeeds.
            return c.replies[std::min<size_t>(index, c.replies.size() - 1)];
        });
        HttpPtr http = MakeHttp();
        std::string body = http->Fetch(server.Url(L"/f").c_str(), kHttpGet, nullptr, nullptr, c.retries);
        EXPECT_EQ(body.size(), c.expectBody.size());
        // The comparison is wrapped in EXPECT_TRUE so a mismatch of megabytes is not printed; the
        // size check above shows how far the two differ.
        EXPECT_TRUE(body == c.expectBody);
        EXPECT_EQ(server.Requests().size(), c.expectRequests);
        // Neither a broken body nor an error status records an error in Fetch: the body it got,
        // empty or not, is the whole answer.
        EXPECT_EQ(http->LastError(), Error::Ok);
    }
}

TEST(WinHttpFetch, SendsMethodObjectNameHeadersAndBody) {
    LoopbackServer server([](const RecordedRequest&, int) { return Reply::Ok("x"); });
    const std::string port = std::to_string(server.port());
    HttpPtr http = MakeHttp();

    // A narrow URL with escaped characters in its query: the target must reach the server byte for
    // byte, with %2B and %3D left escaped.
    const std::string narrowUrl = "http://127.0.0.1:" + port + "/dock-admin/api/q?cid=ab&sign=A%2BB%3D";
    // The headers argument is cast so the call matches the form that takes narrow text, as the URL
    // here is narrow.
    EXPECT_EQ(http->Fetch(narrowUrl.c_str(), kHttpGet, nullptr, static_cast<const char*>(nullptr), 0), "x");
    // The body is given as a C string, so only "k=v" goes out and the bytes after the embedded
    // zero never reach the server, as requests[1] shows.
    EXPECT_EQ(
        http->Fetch(server.Url(L"/post").c_str(), kHttpPost, "k=v\0ignored", L"X-Morrow-Test: 1\r\n", 0),
        "x");
    // Method code 7 is neither of the named methods; requests[2] shows it goes out as POST.
    EXPECT_EQ(http->Fetch(server.Url(L"/other").c_str(), 7, nullptr, nullptr, 0), "x");

    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dock-admin/api/q?cid=ab&sign=A%2BB%3D");
    EXPECT_EQ(requests[0].body, "");
    // The custom header was passed only with the POST; it must not appear in the GET sent before
    // it.
    EXPECT_EQ(requests[0].headers.find("X-Morrow-Test"), std::string::npos) << requests[0].headers;
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "k=v");
    EXPECT_NE(requests[1].headers.find("X-Morrow-Test: 1"), std::string::npos) << requests[1].headers;
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(http->LastError(), Error::Ok);
}

TEST(WinHttpFetch, BodyLimitStopsEndlessBodies) {
    // 300000 bytes, so the limit cases sit one byte below it and exactly at it.
    const std::string big = Pattern(300000);
    struct Case {
        const char* name;
        Reply reply;
        std::uint32_t limit;
        std::string expect;
    } cases[] = {
        {"chunked body over the limit", Reply::Status("200 OK", big, false), 100000, ""},
        {"body over the limit", Reply::Ok(big), 299999, ""},
        {"body at the limit", Reply::Ok(big), 300000, big},
        {"no limit", Reply::Status("200 OK", big, false), 0, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        HttpPtr http = MakeHttp();
        // A limit of 0 turns the check off, as the last case shows with a chunked body of the same
        // size.
        http->SetBodyLimit(c.limit);
        EXPECT_TRUE(http->Fetch(server.Url(L"/x").c_str(), kHttpGet, nullptr, nullptr, 1) == c.expect);
        // With retries 1, a body refused for the limit costs a second attempt: two requests when
        // nothing comes back, one when the body was returned.
        EXPECT_EQ(server.Requests().size(), c.expect.empty() ? 2u : 1u);
        EXPECT_EQ(http->LastError(), Error::Ok);
    }
}

// A loopback port that nothing listens on.
std::wstring ClosedPortUrl() {
    unsigned short port;
    {
        // A server started only to be given a port; it stops when the block ends, which leaves the
        // port with nothing listening.
        LoopbackServer probe([](const RecordedRequest&, int) { return Reply::Ok(""); });
        port = probe.port();
    }
    // The path is there only so the URL is complete; no request is ever answered on it.
    return L"http://127.0.0.1:" + std::to_wstring(port) + L"/x";
}

TEST(WinHttpFetch, OpeningFailuresRecordTheirCode) {
    const std::wstring closed = ClosedPortUrl();
    struct Case {
        const char* name;
        const wchar_t* url;  // null: the narrow form with a null url
        Error expect;
    } cases[] = {
        {"null narrow url", nullptr, Error::BadUrl},
        {"not a url", L"not a url", Error::BadUrl},
        {"unknown scheme", L"ftp://127.0.0.1/x", Error::BadUrl},
        {"nothing listening", closed.c_str(), Error::SendFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPtr http = MakeHttp();
        const std::string body =
            c.url ? http->Fetch(c.url, kHttpGet, nullptr, nullptr, 2)
                  : http->Fetch(static_cast<const char*>(nullptr), kHttpGet, nullptr, nullptr, 2);
        EXPECT_EQ(body, "");
        EXPECT_EQ(http->LastError(), c.expect);
    }
}

TEST(WinHttpFetch, ReceiveTimeoutFailsTheAttempt) {
    Reply silent = Reply::Ok("the answer arrives too late");
    // headDelayMs holds back the status line and headers themselves, so this case fails before any
    // response exists and records RequestFailed.
    silent.headDelayMs = 5000;
    struct Case {
        const char* name;
        Reply reply;
        Error expect;  // a stalled body records nothing; no response at all is RequestFailed
    } cases[] = {
        {"body stalls", Slow("the body arrives too late", 5000), Error::Ok},
        {"no response headers", silent, Error::RequestFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        HttpPtr http = MakeHttp();
        // Only the third figure, 300 ms, is below the server's 5000 ms wait; the 4000 ms bound
        // below can hold only if that one ends the wait.
        http->SetTimeouts(2000, 2000, 300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(http->Fetch(server.Url(L"/slow").c_str(), kHttpGet, nullptr, nullptr, 0), "");
        EXPECT_EQ(http->LastError(), c.expect);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    }
}

// ---- Request flags and port, seen through the platform table ----------------------------------

struct SeenRequest {
    INTERNET_PORT port = 0;
    // Every bit set, so a case whose request was never opened cannot pass as one opened with no
    // flags.
    DWORD flags = 0xFFFFFFFF;
    std::wstring host;
    std::wstring object;
};
// Filled by the two recording functions and reset before each case; the functions are plain WINAPI
// pointers and keep no state of their own.
SeenRequest g_seen;

HINTERNET WINAPI RecordConnect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, DWORD reserved) {
    g_seen.host = host;
    g_seen.port = port;
    // The call is passed on to the real function, so the handle the client gets back is a genuine
    // connection.
    return WinHttpApi::System().Connect(session, host, port, reserved);
}
HINTERNET WINAPI RecordOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                   LPCWSTR referrer, LPCWSTR* accept, DWORD flags) {
    g_seen.object = object;
    g_seen.flags = flags;
    // As with the connection, the real request is opened after the object and flags are recorded.
    return WinHttpApi::System().OpenRequest(connection, verb, object, version, referrer, accept, flags);
}
// Nothing leaves the machine: the send fails as an unreachable host would.
BOOL WINAPI RefuseSend(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR) {
    // ERROR_WINHTTP_CANNOT_CONNECT is one of the codes the proxy fallback treats as unreachable;
    // here the client has no fallback turned on, so the send fails with SendFailed.
    SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
    return FALSE;
}

TEST(WinHttpFetch, SchemeChoosesFlagsAndDefaultPort) {
    // A copy of the system table with three entries replaced: connecting and opening are recorded
    // and passed on, the send always fails.
    WinHttpApi api = WinHttpApi::System();
    api.Connect = &RecordConnect;
    api.OpenRequest = &RecordOpenRequest;
    api.SendRequest = &RefuseSend;
    struct Case {
        const wchar_t* url;
        INTERNET_PORT port;
        DWORD flags;
        const wchar_t* object;
    } cases[] = {
        {L"https://update.test/pkg/a.exe?x=1", 443, WINHTTP_FLAG_SECURE, L"/pkg/a.exe?x=1"},
        {L"https://user:pw@update.test:8443/b", 8443, WINHTTP_FLAG_SECURE, L"/b"},
        {L"http://update.test/c?d=e&f=g", 80, 0, L"/c?d=e&f=g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.url, c.url + wcslen(c.url)));
        g_seen = SeenRequest();
        HttpPtr http = MakeHttp(api);
        // No send succeeds, so every case ends empty with SendFailed, but only after the
        // connection and the request were opened and recorded.
        EXPECT_EQ(http->Fetch(c.url, kHttpGet, nullptr, nullptr, 0), "");
        EXPECT_EQ(http->LastError(), Error::SendFailed);
        // https without a port gives 443 and http gives 80; a port in the URL wins, and user
        // information before the host is left out of the host name.
        EXPECT_EQ(g_seen.port, c.port);
        EXPECT_EQ(g_seen.flags, c.flags);
        EXPECT_TRUE(g_seen.host == L"update.test");
        EXPECT_TRUE(g_seen.object == c.object);
    }
}

// ---- DownloadToFile ---------------------------------------------------------------------------

enum class FileAfter { Body, Old, Absent };

struct FileCase {
    const char* name;
    Reply reply;
    // When set, `old` is written at the target first, so a download that replaced the file and one
    // that left it alone can be told apart.
    bool preexisting;
    bool expectOk;
    Error expectError;
    // What the target must hold afterwards: the reply's body, the old bytes, or no file at all.
    FileAfter after;
};

// What the system answers when asked for a set of TLS versions: per call, in order.
struct ProtocolAnswers {
    // Answers by call index within a session, as AnswerSecureProtocols counts it; a list shorter
    // than the index means accepted, so an empty list accepts every set.
    std::vector<DWORD> errors;  // 0: accepted
    // Every protocol set asked for, in call order, across all sessions of the case.
    std::vector<DWORD> asked;
};
ProtocolAnswers g_protocols;

BOOL WINAPI AnswerSecureProtocols(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    // Every other option goes to the real function, so the sessions are otherwise set up as usual.
    if (option != WINHTTP_OPTION_SECURE_PROTOCOLS)
        return WinHttpApi::System().SetOption(handle, option, buffer, length);
    // A buffer of any other length is recorded as 0, which the comparison with the expected sets
    // then shows.
    const DWORD asked = length == sizeof(DWORD) ? *static_cast<DWORD*>(buffer) : 0;
    g_protocols.asked.push_back(asked);
    // Each session asks for 1.1 to 1.3 first: the answers start again there.
    const size_t call = asked & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 ? 0 : 1;
    // Case "1.3 unknown" gives {ERROR_INVALID_PARAMETER}: the first ask of each session is refused
    // and the second, index 1, is past the list and accepted.
    const DWORD error = call < g_protocols.errors.size() ? g_protocols.errors[call] : 0;
    if (error == 0) return TRUE;
    SetLastError(error);
    return FALSE;
}

TEST(WinHttpFetch, EverySessionAsksForTls11To13ThenWithout13ThenDefaults) {
    WinHttpApi api = WinHttpApi::System();
    api.SetOption = &AnswerSecureProtocols;
    api.SendRequest = &RefuseSend;
    const DWORD all = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    const DWORD without13 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    const struct {
        const char* name;
        std::vector<DWORD> errors;
        std::vector<DWORD> asked;
    } cases[] = {
        {"recent Windows takes 1.1 to 1.3", {}, {all}},
        {"1.3 unknown: asked again without it", {ERROR_INVALID_PARAMETER}, {all, without13}},
        {"Windows 7 without the update: the system's defaults",
         {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
         {all, without13}},
        {"another refusal is not about the set", {ERROR_INVALID_HANDLE}, {all}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_protocols = ProtocolAnswers();
        g_protocols.errors = c.errors;
        HttpPtr http = MakeHttp(api);
        // The session of construction, then the one the exchange opens; the request goes on
        // whatever the answers, up to the send that nothing here answers.
        EXPECT_EQ("", http->Fetch(L"https://update.test/a", kHttpGet, nullptr, nullptr, 0));
        EXPECT_EQ(Error::SendFailed, http->LastError());
        // Construction opens one session and the exchange a second, each going through the same
        // sequence, so {all, without13} is expected as {all, without13, all, without13}.
        std::vector<DWORD> twice = c.asked;
        twice.insert(twice.end(), c.asked.begin(), c.asked.end());
        EXPECT_EQ(twice, g_protocols.asked);
    }
}

TEST(WinHttpDownloadToFile, OutcomesAndFiles) {
    const std::string body = Pattern(100000);
    const std::string big = Pattern(3 * 1024 * 1024 + 5);
    // Bytes that are never a reply's body, so FileAfter::Old proves the download left the file
    // untouched.
    const std::string old = "old contents of the installer";
    const std::vector<FileCase> cases = {
        {"200 writes the body", Reply::Ok(body), false, true, Error::Ok, FileAfter::Body},
        {"200 replaces an existing file", Reply::Ok(body), true, true, Error::Ok, FileAfter::Body},
        {"body over 1 MiB", Reply::Ok(big), false, true, Error::Ok, FileAfter::Body},
        {"empty body", Reply::Ok(""), true, true, Error::Ok, FileAfter::Body},
        {"500 with length is written", Reply::Status("500 Internal Server Error", body), false, true,
         Error::Ok, FileAfter::Body},
        {"404 with length", Reply::Status("404 Not Found", "nope"), false, false, Error::NotFound,
         FileAfter::Absent},
        {"404 keeps an existing file", Reply::Status("404 Not Found", "nope"), true, false, Error::NotFound,
         FileAfter::Old},
        {"404 without length", Reply::Status("404 Not Found", "nope", false), false, false,
         Error::QueryFailed, FileAfter::Absent},
        {"200 chunked", Reply::Status("200 OK", body, false), true, false, Error::QueryFailed,
         FileAfter::Old},
        {"broken transfer", Broken(body, 30000), false, false, Error::Ok, FileAfter::Absent},
        {"broken transfer over an existing file", Broken(body, 30000), true, false, Error::Ok,
         FileAfter::Absent},
        {"body stalls past the receive time-out", Slow(body, 3000), true, false, Error::Ok,
         FileAfter::Absent},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::wstring target = (dir / L"update.exe");
        if (c.preexisting) WriteFile(target, old);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        HttpPtr http = MakeHttp();
        // The third figure, 500 ms, is shorter than the 3000 ms stall of the last case, so that
        // case fails inside the body.
        http->SetTimeouts(2000, 2000, 500);
        EXPECT_EQ(http->DownloadToFile(server.Url(L"/pkg/update.exe?v=2").c_str(), target.c_str()),
                  c.expectOk);
        EXPECT_EQ(http->LastError(), c.expectError);
        switch (c.after) {
            case FileAfter::Body:
                // The file must hold what the server sent whole; the 500 with a length shows an
                // error status with a length is saved like a 200.
                EXPECT_TRUE(ReadBytes(target) == c.reply.body) << "file size " << FileSize(target);
                break;
            case FileAfter::Old:
                EXPECT_TRUE(ReadBytes(target) == old) << "file size " << FileSize(target);
                break;
            case FileAfter::Absent:
                // Absent even where a file existed: a failure during the body removes the target,
                // while the failures before any body (404, chunked) leave an existing file as it
                // was.
                EXPECT_FALSE(Exists(target));
                break;
        }
        // Exactly one request in every case: DownloadToFile makes no second attempt, and the query
        // string reaches the server unchanged.
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].target, "/pkg/update.exe?v=2");
    }
}

TEST(WinHttpDownloadToFile, FileHasFullLengthWhileDownloading) {
    ScratchDir dir;
    const std::wstring target = (dir / L"update.exe");
    // Five bytes first, so the check sees the file take the body's full length rather than merely
    // exist.
    WriteFile(target, std::string(5, 'x'));
    const std::string body = Pattern(200000);
    std::atomic<long long> sizeDuring{-2};
    LoopbackServer server([&](const RecordedRequest&, int) {
        Reply r = Reply::Ok(body);
        // The server holds the rest of the body back after 1000 bytes and runs atPause, while the
        // client is already inside its body loop.
        r.pauseAt = 1000;
        r.atPause = [&] {
            // The client creates the file once the headers are in; wait for it with a deadline.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            long long size = FileSize(target);
            while (size != static_cast<long long>(body.size()) &&
                   std::chrono::steady_clock::now() < deadline) {
                // A thread's handle to itself is never signalled while it runs, so this wait
                // always times out: a 10 ms sleep.
                WaitForSingleObject(GetCurrentThread(), 10);
                size = FileSize(target);
            }
            // The last size is kept even when the deadline passed, so a file that never reached
            // full length fails the check below with the size it had.
            sizeDuring = size;
        };
        return r;
    });
    HttpPtr http = MakeHttp();
    EXPECT_TRUE(http->DownloadToFile(server.Url(L"/big").c_str(), target.c_str()));
    // While only 1000 bytes had been sent, the file already had the body's full length of 200000
    // bytes.
    EXPECT_EQ(sizeDuring.load(), static_cast<long long>(body.size()));
    EXPECT_TRUE(ReadBytes(target) == body);
}

TEST(WinHttpDownloadToFile, UncreatableFileRecordsItsCode) {
    LoopbackServer server([](const RecordedRequest&, int) { return Reply::Ok("abc"); });
    HttpPtr http = MakeHttp();
    // A folder that does not exist: the response is in, but the file cannot be created, which
    // records CreateFileFailed.
    EXPECT_FALSE(http->DownloadToFile(server.Url(L"/a").c_str(), L"C:\\no\\such\\folder\\x.exe"));
    EXPECT_EQ(http->LastError(), Error::CreateFileFailed);
    // A null URL fails at the exchange, before any file is touched, and records BadUrl.
    EXPECT_FALSE(http->DownloadToFile(nullptr, L"C:\\x.exe"));
    EXPECT_EQ(http->LastError(), Error::BadUrl);
}

// ---- Progress ----------------------------------------------------------------------------------

struct ProgressCall {
    std::uint32_t userValue;
    // The second argument of OnProgress, which the body writer passes as 0.
    std::int32_t reserved;
    double total;
    double written;
};

// Keeps every call in order; the body writer reports on the thread that called the download, the
// test's own thread here, so the vector needs no lock.
class RecordingSink : public DownloadProgressSink {
public:
    void OnProgress(std::uint32_t userValue, std::int32_t reserved, double total, double written) override {
        calls.push_back({userValue, reserved, total, written});
    }
    std::vector<ProgressCall> calls;
};

TEST(WinHttpDownloadToFile, ProgressOncePerPieceWritten) {
    // 3.5 MiB: three whole 1 MiB read blocks and a half one, so at least four writes.
    const std::string body = Pattern(3 * 1024 * 1024 + 512 * 1024);
    const double block = 1024 * 1024;
    struct Case {
        const char* name;
        Reply reply;
        bool setSink;
        bool clearSink;
        bool expectOk;
    } cases[] = {
        {"success reports every write", Reply::Ok(body), true, false, true},
        {"404 reports nothing", Reply::Status("404 Not Found", body), true, false, false},
        {"chunked reports nothing", Reply::Status("200 OK", body, false), true, false, false},
        {"cleared sink reports nothing", Reply::Ok(body), true, true, true},
        {"no sink reports nothing", Reply::Ok(body), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        RecordingSink sink;
        HttpPtr http = MakeHttp();
        // An arbitrary user value; each report must carry it back unchanged.
        if (c.setSink) http->SetProgressSink(&sink, 0xC0FFEE);
        // A null sink set afterwards replaces the first one, so the recorded sink must hear
        // nothing.
        if (c.clearSink) http->SetProgressSink(nullptr, 0);
        EXPECT_EQ(http->DownloadToFile(server.Url(L"/p").c_str(), (dir / L"p.bin").c_str()), c.expectOk);
        // A failed download reports nothing here: a 404 or a chunked reply fails before the file
        // is opened, so no write ever completes.
        const bool reporting = c.setSink && !c.clearSink && c.expectOk;
        if (!reporting) {
            EXPECT_TRUE(sink.calls.empty()) << sink.calls.size() << " reports";
            continue;
        }
        // Pieces of at most one read block: at least four reports for 3.5 MiB.
        ASSERT_GE(sink.calls.size(), 4u);
        double previous = 0;
        for (const ProgressCall& call : sink.calls) {
            EXPECT_EQ(call.userValue, 0xC0FFEEu);
            EXPECT_EQ(call.reserved, 0);
            EXPECT_EQ(call.total, static_cast<double>(body.size()));
            // Each report adds bytes, and never more than one block: a write covers at most one
            // read block of 1 MiB.
            EXPECT_GT(call.written, previous);
            EXPECT_LE(call.written - previous, block);
            previous = call.written;
        }
        // The last report is the whole body, which comes only after the final write completed.
        EXPECT_EQ(sink.calls.back().written, static_cast<double>(body.size()));
    }
}

// A slow body reaches the disk, and the sink, while its block is far from full: a block waits at
// most a second before it is written, so a run killed part-way has a record of nearly all that
// arrived (one 1 MiB block would otherwise hold all of this body until its end).
TEST(WinHttpDownloadToFile, SlowBodyIsReportedBeforeItsBlockFills) {
    const std::string body = Pattern(640 * 1024);
    Reply reply = Reply::Ok(body);
    // 32 KiB every 200 ms: 640 KiB in 20 pieces over about 4 s, so one 1 MiB block would never
    // fill before the end.
    reply.dripBytes = 32 * 1024;
    reply.dripMs = 200;  // 20 pieces over 4 s
    LoopbackServer server([&](const RecordedRequest&, int) { return reply; });
    ScratchDir dir;
    RecordingSink sink;
    HttpPtr http = MakeHttp();
    http->SetProgressSink(&sink, 1);
    ASSERT_TRUE(http->DownloadToFile(server.Url(L"/p").c_str(), (dir / L"p.bin").c_str()));
    ASSERT_FALSE(sink.calls.empty());
    // The final report still names the whole body, written through a block flushed before it was
    // full.
    EXPECT_EQ(sink.calls.back().written, static_cast<double>(body.size()));
    // Before the end: reports of part of the body, about one a second.
    EXPECT_GE(sink.calls.size(), 3u) << "the body was reported only as whole blocks";
    double previous = 0;
    for (const ProgressCall& call : sink.calls) {
        // Reports only ever grow: a block written early is never counted twice.
        EXPECT_GT(call.written, previous);
        previous = call.written;
    }
}

// A broken transfer may have reported the pieces written before the break, never the whole.
TEST(WinHttpDownloadToFile, BrokenTransferNeverReportsCompletion) {
    const std::string body = Pattern(3 * 1024 * 1024);
    // The transfer breaks 100 bytes past 2 MiB: the first two full blocks may be written and
    // reported, the rest never completes.
    LoopbackServer server([&](const RecordedRequest&, int) { return Broken(body, 2 * 1024 * 1024 + 100); });
    ScratchDir dir;
    RecordingSink sink;
    HttpPtr http = MakeHttp();
    http->SetProgressSink(&sink, 1);
    EXPECT_FALSE(http->DownloadToFile(server.Url(L"/p").c_str(), (dir / L"p.bin").c_str()));
    // No report may exceed what the server sent, so the whole 3 MiB is never reported.
    for (const ProgressCall& call : sink.calls) EXPECT_LE(call.written, 2.0 * 1024 * 1024 + 100);
    // A broken DownloadToFile removes its file, so no part of the body is left behind.
    EXPECT_FALSE(Exists((dir / L"p.bin")));
}

// ---- DownloadToBuffer -------------------------------------------------------------------------

struct BufferCase {
    const char* name;
    Reply reply;
    bool expectOk;
    Error expectError;
};

TEST(WinHttpDownloadToBuffer, OutcomesAndBlocks) {
    const std::string body = Pattern(70000);
    const std::string big = Pattern(2 * 1024 * 1024 + 3);
    Reply shorter = Reply::Ok("abc");
    // The reply announces 10 bytes for a body of 3, so the body ends 7 bytes short of what was
    // announced.
    shorter.lengthOverride = "10";
    const std::vector<BufferCase> cases = {
        {"200", Reply::Ok(body), true, Error::Ok},
        {"body over 1 MiB", Reply::Ok(big), true, Error::Ok},
        {"empty body", Reply::Ok(""), true, Error::Ok},
        {"500 with length", Reply::Status("500 Internal Server Error", body), true, Error::Ok},
        {"404 with length", Reply::Status("404 Not Found", body), false, Error::NotFound},
        {"chunked", Reply::Status("200 OK", body, false), false, Error::QueryFailed},
        {"broken transfer", Broken(body, 20000), false, Error::ReadFailed},
        {"body shorter than announced", shorter, false, Error::ReadFailed},
        {"body stalls past the receive time-out", Slow(body, 3000), false, Error::ReadFailed},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        HttpPtr http = MakeHttp();
        http->SetTimeouts(2000, 2000, 500);
        // Both outputs start at values the client never produces, so a failure that touched either
        // is seen.
        char sentinel = 0;
        void* data = &sentinel;
        // A sentinel the failure cases expect back unchanged, like the pointer to `sentinel`.
        std::uint32_t size = 0xDEADBEEF;
        EXPECT_EQ(http->DownloadToBuffer(server.Url(L"/b").c_str(), &data, &size), c.expectOk);
        EXPECT_EQ(http->LastError(), c.expectError);
        if (!c.expectOk) {
            // On failure the outputs keep their sentinels: the client writes them only once the
            // body is complete.
            EXPECT_EQ(data, &sentinel);
            EXPECT_EQ(size, 0xDEADBEEFu);
            continue;
        }
        ASSERT_NE(data, &sentinel);
        EXPECT_EQ(size, c.reply.body.size());
        EXPECT_TRUE(std::string(static_cast<char*>(data), size) == c.reply.body);
        std::free(data);
    }
}

TEST(WinHttpDownloadToBuffer, OpeningFailuresRecordRequestFailed) {
    HttpPtr http = MakeHttp();
    void* data = nullptr;
    std::uint32_t size = 0;
    // A null URL records RequestFailed here, where DownloadToFile records BadUrl for the same
    // input.
    EXPECT_FALSE(http->DownloadToBuffer(nullptr, &data, &size));
    EXPECT_EQ(http->LastError(), Error::RequestFailed);
    EXPECT_EQ(data, nullptr);
}

// The stack itself stops at the length the server sent; to see what the client does with more
// body than it was told, the Content-Length it reads is made smaller than the real one.
const wchar_t* g_announced = L"";
BOOL WINAPI UnderstateLength(HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD size,
                             LPDWORD index) {
    BOOL ok = WinHttpApi::System().QueryHeaders(request, level, name, buffer, size, index);
    // Only a successful Content-Length query into a buffer is rewritten; every other query passes
    // through as the system answered it.
    if (ok && level == WINHTTP_QUERY_CONTENT_LENGTH && buffer) {
        // The announced text replaces the real figure, and the size is set to its bytes without
        // the terminator, as the platform reports a header's size.
        wcscpy(static_cast<wchar_t*>(buffer), g_announced);
        *size = static_cast<DWORD>(wcslen(g_announced) * sizeof(wchar_t));
    }
    return ok;
}

TEST(WinHttpDownload, BodyLongerThanAnnouncedFails) {
    WinHttpApi api = WinHttpApi::System();
    api.QueryHeaders = &UnderstateLength;
    const std::string body = Pattern(50000);
    struct Case {
        const char* name;
        // The figure the client reads in place of the real 50000; "0" makes the first byte of body
        // already one too many.
        const wchar_t* announced;
    } cases[] = {
        {"longer by one chunk", L"20000"}, {"longer by one byte", L"49999"}, {"announced empty", L"0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The replaced query reads this global on every call, so it is set before the client is
        // made.
        g_announced = c.announced;
        LoopbackServer server([&](const RecordedRequest&, int) { return Reply::Ok(body); });
        HttpPtr http = MakeHttp(api);
        char sentinel = 0;
        void* data = &sentinel;
        std::uint32_t size = 7;
        EXPECT_FALSE(http->DownloadToBuffer(server.Url(L"/b").c_str(), &data, &size));
        // The buffer download records ReadFailed for more body than announced and leaves both
        // outputs untouched.
        EXPECT_EQ(http->LastError(), Error::ReadFailed);
        EXPECT_EQ(data, &sentinel);
        EXPECT_EQ(size, 7u);

        ScratchDir dir;
        HttpPtr fileHttp = MakeHttp(api);
        EXPECT_FALSE(fileHttp->DownloadToFile(server.Url(L"/f").c_str(), (dir / L"f.bin").c_str()));
        // The file download records no code for more body than announced, unlike the buffer
        // download, but still fails and removes its file.
        EXPECT_EQ(fileHttp->LastError(), Error::Ok);
        EXPECT_FALSE(Exists((dir / L"f.bin")));
    }
}

// ---- Bounds ------------------------------------------------------------------------------------

ULONGLONG g_freeBytes = 0;
// Reports the same figure in all three outputs and skips the null ones, so the room check sees
// g_freeBytes whichever output it reads.
BOOL WINAPI SmallVolume(LPCWSTR, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
    if (available) available->QuadPart = g_freeBytes;
    if (total) total->QuadPart = g_freeBytes;
    if (free) free->QuadPart = g_freeBytes;
    return TRUE;
}

// Lengths that must never size a file: each is refused before the target is touched.
TEST(WinHttpBounds, UnusableContentLengthCreatesNoFile) {
    WinHttpApi api = WinHttpApi::System();
    api.QueryHeaders = &UnderstateLength;
    api.GetDiskFreeSpaceEx = &SmallVolume;
    const std::string body = Pattern(5000);
    struct Case {
        const char* name;
        const wchar_t* announced;
        // 1ull << 40 is 1 TiB, room for any length below 4 GiB, so only the last two cases can
        // fail on room.
        ULONGLONG freeBytes;
        Error expectError;
    } cases[] = {
        {"negative", L"-1", 1ull << 40, Error::QueryFailed},
        {"past 4 GiB - 1", L"4294967296", 1ull << 40, Error::QueryFailed},
        {"far past 4 GiB", L"99999999999", 1ull << 40, Error::QueryFailed},
        {"not a number", L"abc", 1ull << 40, Error::QueryFailed},
        {"digits then text", L"5000x", 1ull << 40, Error::QueryFailed},
        {"signed", L"+5000", 1ull << 40, Error::QueryFailed},
        {"more than the volume holds", L"4294967295", 1ull << 30, Error::CreateFileFailed},
        {"fits but eats the margin", L"5000", 5000, Error::CreateFileFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_announced = c.announced;
        // "4294967295" needs 4 GiB - 1 plus the 16 MiB margin, beyond the 1 GiB given; "5000"
        // needs 5000 bytes plus the margin, beyond the 5000 given.
        g_freeBytes = c.freeBytes;
        LoopbackServer server([&](const RecordedRequest&, int) { return Reply::Ok(body); });
        ScratchDir dir;
        HttpPtr http = MakeHttp(api);
        EXPECT_FALSE(http->DownloadToFile(server.Url(L"/f").c_str(), (dir / L"f.bin").c_str()));
        EXPECT_EQ(http->LastError(), c.expectError);
        // No case leaves a file: an unusable figure is refused with QueryFailed before any target
        // is opened, and the room check runs before the file is opened.
        EXPECT_FALSE(Exists((dir / L"f.bin")));
        CWinHttp::ResumeState state;
        // The resuming download reads the same rewritten length and must also refuse it before
        // making a file.
        EXPECT_FALSE(http->DownloadToFileResuming(server.Url(L"/f").c_str(), (dir / L"r.bin").c_str(),
                                                  CWinHttp::ResumeFrom(), &state));
        EXPECT_FALSE(Exists((dir / L"r.bin")));
        // Fetch reads the same rewritten length; for an unusable figure it returns no body rather
        // than a guess at one.
        if (c.expectError == Error::QueryFailed) {
            EXPECT_EQ(http->Fetch(server.Url(L"/q").c_str(), kHttpGet, nullptr, nullptr, 0), "");
        }
    }
    // The same lengths from a real server: whatever the stack makes of them, no file appears.
    for (const char* text : {"-1", "99999999999", "abc"}) {
        SCOPED_TRACE(text);
        Reply reply = Reply::Ok(body);
        // The header the server sends says `text`, while the body stays 5000 bytes.
        reply.lengthOverride = text;
        LoopbackServer server([&](const RecordedRequest&, int) { return reply; });
        ScratchDir dir;
        HttpPtr http = MakeHttp();
        http->SetTimeouts(2000, 2000, 2000);
        EXPECT_FALSE(http->DownloadToFile(server.Url(L"/f").c_str(), (dir / L"f.bin").c_str()));
        EXPECT_FALSE(Exists((dir / L"f.bin")));
    }
}

// Sends the body in pieces of `bytes` with `ms` between them: Drip(Pattern(200), 1, 100) takes 20
// s, as the test below says.
Reply Drip(std::string body, size_t bytes, DWORD ms, bool head = false) {
    Reply r = Reply::Ok(std::move(body));
    r.dripBytes = bytes;
    r.dripMs = ms;
    r.dripHead = head;
    return r;
}

// Each piece arrives well within the receive time-out, so only the whole-attempt bound ends it.
TEST(WinHttpBounds, AttemptDeadlineEndsDrippedReplies) {
    struct Case {
        const char* name;
        Reply reply;
        // 0 sets no deadline; the second case's 4 pieces of 10 bytes take about 400 ms, well
        // inside its 5000.
        DWORD deadlineMs;
        bool expectBody;
    } cases[] = {
        {"dripped body", Drip(Pattern(200), 1, 100), 1500, false},
        {"slow but within the deadline", Drip(Pattern(40), 10, 100), 5000, true},
        {"no deadline waits it out", Drip(Pattern(40), 4, 100), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        HttpPtr http = MakeHttp();
        http->SetTimeouts(2000, 2000, 2000);
        http->SetAttemptDeadline(c.deadlineMs);
        // Ticks from GetTickCount64 around the Fetch alone, so server start-up is not counted.
        const ULONGLONG started = GetTickCount64();
        const std::string got = http->Fetch(server.Url(L"/q").c_str(), kHttpGet, nullptr, nullptr, 0);
        const ULONGLONG took = GetTickCount64() - started;
        if (c.expectBody) {
            EXPECT_TRUE(got == c.reply.body) << got.size() << " bytes";
        } else {
            // A reply cut off by the deadline gives an empty body, never the part that arrived.
            EXPECT_EQ(got, "");
            // The deadline plus the slack of one wake-up; far below the 20 s the drip would take.
            EXPECT_LT(took, c.deadlineMs + 1500u);
        }
    }
}

TEST(WinHttpBounds, MinimumPaceAbandonsStarvedDownloads) {
    struct Case {
        const char* name;
        Reply reply;
        bool expectOk;
    } cases[] = {
        // 2 KiB every 100 ms: 20 KiB a second, under the 64 KiB a second asked for.
        {"starved", Drip(Pattern(600 * 1024), 2048, 100), false},
        // Each piece within the receive time-out: only the pace ends it.
        {"trickle under the receive time-out", Drip(Pattern(600 * 1024), 1024, 1500), false},
        // 16 KiB every 100 ms: slower than the network could, faster than the bound.
        {"slow but steady", Drip(Pattern(600 * 1024), 16 * 1024, 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        ScratchDir dir;
        HttpPtr http = MakeHttp();
        http->SetTimeouts(5000, 5000, 2000);
        // 64 KiB within every 1000 ms span: 2 KiB each 100 ms brings about 20 KiB per span and
        // fails, while 16 KiB each 100 ms passes 64 KiB within about 400 ms and starts a new span
        // each time.
        http->SetMinimumPace(64 * 1024, 1000);
        const ULONGLONG started = GetTickCount64();
        // Falling below the pace fails the download as a broken transfer does.
        EXPECT_EQ(http->DownloadToFile(server.Url(L"/p").c_str(), (dir / L"p.bin").c_str()), c.expectOk);
        if (c.expectOk) {
            EXPECT_TRUE(ReadBytes((dir / L"p.bin")) == c.reply.body);
        } else {
            // A starved download is removed, like a broken one.
            EXPECT_FALSE(Exists((dir / L"p.bin")));
            // The span, plus at most one silent wait of the receive time-out.
            EXPECT_LT(GetTickCount64() - started, 1000u + 2000u + 1500u);
        }
    }
}

// What a signed record promises a download: its length before any file, its whole time.
TEST(WinHttpBounds, ExpectedLengthAndDownloadDeadline) {
    const std::string body = Pattern(40 * 1024);
    struct Case {
        const char* name;
        Reply reply;
        // 0 leaves the length unchecked; any other value must equal the total the response
        // describes, or no file is made.
        std::uint32_t expectedLength;
        // Handed to SetDownloadDeadline; 0 sets none, so only the dripped cases are bounded.
        DWORD deadlineMs;
        bool expectOk;
        bool expectFile;
        // state.pastDeadline, which is set only when the download failed and the deadline's tick
        // had passed.
        bool expectPastDeadline;
    } cases[] = {
        {"length as promised", Reply::Ok(body), static_cast<std::uint32_t>(body.size()), 0, true, true,
         false},
        {"one byte more than promised", Reply::Ok(body), static_cast<std::uint32_t>(body.size() - 1), 0,
         false, false, false},
        {"one byte less than promised", Reply::Ok(body), static_cast<std::uint32_t>(body.size() + 1), 0,
         false, false, false},
        // 1 KiB every 100 ms: 4 s for the body, each piece well within the receive time-out.
        {"dripped past the deadline", Drip(body, 1024, 100), 0, 1500, false, false, true},
        {"slow but within the deadline", Drip(Pattern(4096), 1024, 100), 0, 5000, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&, int) { return c.reply; });
        ScratchDir dir;
        HttpPtr http = MakeHttp();
        http->SetTimeouts(2000, 2000, 2000);
        http->SetExpectedLength(c.expectedLength);
        http->SetDownloadDeadline(c.deadlineMs);
        const std::wstring target = dir / L"d.bin";
        CWinHttp::ResumeState state;
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(c.expectOk, http->DownloadToFileResuming(server.Url(L"/d").c_str(), target.c_str(),
                                                           CWinHttp::ResumeFrom(), &state));
        const ULONGLONG took = GetTickCount64() - started;
        EXPECT_EQ(c.expectPastDeadline, state.pastDeadline);
        // state.total is filled from the response before the length is checked, so it holds the
        // server's figure even when it breaks the promise.
        EXPECT_EQ(static_cast<std::uint32_t>(c.reply.body.size()), state.total);
        if (c.expectFile) {
            EXPECT_TRUE(ReadBytes(target) == c.reply.body);
        }
        // A download ended by its deadline keeps its partial file for a resume, so the file's
        // absence is checked only for the length cases.
        if (!c.expectFile && !c.expectPastDeadline) {
            EXPECT_FALSE(Exists(target)) << "a file for the wrong length";
        }
        // The deadline plus the slack of one wake-up; far below the 4 s the drip would take.
        if (c.expectPastDeadline) {
            // The deadline covers the whole download, so the call returns long before the drip
            // would have finished.
            EXPECT_LT(took, c.deadlineMs + 1500u);
        }
    }
}

TEST(WinHttpDownloadToFile, FileGrowsAsItArrivesWhenNotPresized) {
    ScratchDir dir;
    const std::wstring target = (dir / L"update.download");
    const std::string body = Pattern(200000);
    std::atomic<long long> sizeDuring{-2};
    LoopbackServer server([&](const RecordedRequest&, int) {
        Reply r = Reply::Ok(body);
        r.pauseAt = 1000;
        r.atPause = [&] {
            // The client creates the file once the headers are in; wait for it with a deadline.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!Exists(target) && std::chrono::steady_clock::now() < deadline)
                WaitForSingleObject(GetCurrentThread(), 10);
            sizeDuring = FileSize(target);
        };
        return r;
    });
    HttpPtr http = MakeHttp();
    // Without pre-sizing, the file's end is set at the start offset, 0 here, so the file grows
    // only with what is written.
    http->SetPresize(false);
    CWinHttp::ResumeState state;
    EXPECT_TRUE(http->DownloadToFileResuming(server.Url(L"/big").c_str(), target.c_str(),
                                             CWinHttp::ResumeFrom(), &state));
    EXPECT_GE(sizeDuring.load(), 0) << "no file while the body came in";
    // When the server pauses only 1000 bytes were sent, and the writer may not have written them
    // yet: anything from 0 to 1000 is right.
    EXPECT_LE(sizeDuring.load(), 1000) << "sized before the bytes arrived";
    EXPECT_TRUE(ReadBytes(target) == body);
}

// ---- Resuming ----------------------------------------------------------------------------------

std::string Lower(std::string text) {
    // Only ASCII letters are lowered, which is all header names need.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Finds the first "name:" in the headers regardless of case and returns the rest of that line
// without its leading spaces; empty when it does not occur.
std::string HeaderValue(const std::string& headers, const std::string& name) {
    const std::string lower = Lower(headers);
    const size_t at = lower.find(Lower(name) + ":");
    if (at == std::string::npos) return std::string();
    // The offset found in the lowered copy is used on the original text, which has the same
    // length, so the value keeps its own case.
    size_t from = at + name.size() + 1;
    while (from < headers.size() && headers[from] == ' ') ++from;
    // With no line end after it, the value runs to the end of the text.
    return headers.substr(from, headers.find("\r\n", from) - from);
}

// A server for one file with validator "v1": honours Range when If-Range names it, unless told
// to answer otherwise.
enum class RangeAnswer { Honour, Ignore, WrongStart, BreakAfter, Refuse };
// A 206 reply is built from the requested start: Content-Range from there to the last byte, and a
// body of the rest.
Reply ServeRange(const std::string& body, const RecordedRequest& request, RangeAnswer answer) {
    const std::string range = HeaderValue(request.headers, "Range");
    const std::string ifRange = HeaderValue(request.headers, "If-Range");
    Reply r = Reply::Ok(body);
    // Each reply, 200 or 206, carries the strong ETag "v1", which the client must hand back as the
    // next validator.
    r.extraHeaders = "ETag: \"v1\"\r\nLast-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n";
    // A request with no range, with an If-Range other than "v1", or answered with Ignore gets the
    // whole body as a 200.
    if (range.empty() || ifRange != "\"v1\"" || answer == RangeAnswer::Ignore) return r;
    // A refusal carries no validator headers, so the client asks again without a range.
    if (answer == RangeAnswer::Refuse) return Reply::Status("416 Range Not Satisfiable", "no such range");
    // Skips "bytes=" by its 6 characters: "bytes=1048581-" gives 1048581, and the trailing '-'
    // ends the number.
    size_t from = std::strtoul(range.c_str() + 6, nullptr, 10);
    // One byte before the offset, so the Content-Range does not continue the partial file and the
    // client must fetch the whole body again.
    if (answer == RangeAnswer::WrongStart) from -= 1;
    r.status = "206 Partial Content";
    r.body = body.substr(from);
    // For 3145805 bytes from 1048581 the header reads "bytes 1048581-3145804/3145805", which
    // matches the offset, the last byte and the length the client checks.
    r.extraHeaders += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                      "/" + std::to_string(body.size()) + "\r\n";
    // The 206 breaks after 100000 bytes of its part, so the resumed download fails with some of
    // the rest written.
    if (answer == RangeAnswer::BreakAfter) r.sendBodyBytes = 100000;
    return r;
}

TEST(WinHttpResume, RangesAndRestarts) {
    const std::string body = Pattern(3 * 1024 * 1024 + 77);
    // 1 MiB + 5 = 1048581, the figure every ranged request must carry.
    const std::uint32_t kept = 1024 * 1024 + 5;
    struct Case {
        const char* name;
        RangeAnswer answer;
        std::wstring validator;
        bool expectOk;
        bool expectResumed;
        std::vector<std::string> expectRanges;  // Range header of each request
    } cases[] = {
        {"206 continues the partial file", RangeAnswer::Honour, L"\"v1\"", true, true, {"bytes=1048581-"}},
        {"200 instead of 206 restarts", RangeAnswer::Ignore, L"\"v1\"", true, false, {"bytes=1048581-"}},
        {"changed validator gets the whole body",
         RangeAnswer::Honour,
         L"\"v0\"",
         true,
         false,
         {"bytes=1048581-"}},
        {"range not at the offset is asked again whole",
         RangeAnswer::WrongStart,
         L"\"v1\"",
         true,
         false,
         {"bytes=1048581-", ""}},
        {"no validator asks for no range", RangeAnswer::Honour, L"", true, false, {""}},
        {"refused range is asked again whole",
         RangeAnswer::Refuse,
         L"\"v1\"",
         true,
         false,
         {"bytes=1048581-", ""}},
        {"broken resumed transfer keeps the file",
         RangeAnswer::BreakAfter,
         L"\"v1\"",
         false,
         true,
         {"bytes=1048581-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::wstring target = (dir / L"update.download");
        // The kept bytes, then stale bytes a killed run left past them.
        WriteFile(target, body.substr(0, kept) + std::string(4096, 'Z'));
        LoopbackServer server(
            [&](const RecordedRequest& request, int) { return ServeRange(body, request, c.answer); });
        RecordingSink sink;
        HttpPtr http = MakeHttp();
        http->SetProgressSink(&sink, 3);
        CWinHttp::ResumeFrom from;
        from.offset = kept;
        from.validator = c.validator;
        CWinHttp::ResumeState state;
        EXPECT_EQ(http->DownloadToFileResuming(server.Url(L"/pkg").c_str(), target.c_str(), from, &state),
                  c.expectOk);
        EXPECT_EQ(state.resumed, c.expectResumed);
        // Every case's last response carries ETag "v1", even a restart after a refused or
        // misplaced range.
        EXPECT_TRUE(state.validator == L"\"v1\"");
        std::vector<std::string> ranges;
        for (const RecordedRequest& request : server.Requests()) {
            ranges.push_back(HeaderValue(request.headers, "Range"));
            // If-Range is checked only on requests that asked for a range, and must be the
            // validator the case passed in.
            if (!ranges.back().empty()) {
                EXPECT_EQ(HeaderValue(request.headers, "If-Range"),
                          std::string(c.validator.begin(), c.validator.end()));
            }
        }
        // One entry per request: a refused or misplaced range adds a second request without a
        // range.
        EXPECT_EQ(ranges, c.expectRanges);
        if (c.expectOk) {
            // A complete download has all of the body on disk, whether it resumed or restarted.
            EXPECT_EQ(state.onDisk, body.size());
            EXPECT_EQ(state.total, body.size());
            EXPECT_TRUE(ReadBytes(target) == body) << "file size " << FileSize(target);
            ASSERT_FALSE(sink.calls.empty());
            EXPECT_EQ(sink.calls.back().written, static_cast<double>(body.size()));
            // The first report says the response was taken, before any body was written.
            EXPECT_EQ(sink.calls.front().written, c.expectResumed ? static_cast<double>(kept) : 0.0);
            EXPECT_EQ(sink.calls.front().total, static_cast<double>(body.size()));
        } else {
            // What it reports as on disk is there, byte for byte, for the next try.
            EXPECT_GE(state.onDisk, kept);
            // A broken resume writes at most the 100000 bytes the server sent after the offset.
            EXPECT_LE(state.onDisk, kept + 100000u);
            // Every byte up to onDisk matches the body, the kept part and the resumed part alike,
            // so a next try can continue from there.
            EXPECT_TRUE(ReadBytes(target).substr(0, state.onDisk) == body.substr(0, state.onDisk));
        }
    }
}

// A second name of a file outside the download's folder, planted at the target after whoever
// looked last: the handle is checked, so the outside file keeps its bytes. The link goes; a
// download from the start then makes a file of its own, a resumed one has nothing to resume.
TEST(WinHttpResume, LinkAtTheTargetIsNeverWrittenThrough) {
    const std::string body = Pattern(200000);
    // Longer than the resumed case's offset of 10, so the outside file would pass a size check for
    // the resume.
    const std::string victimBytes = "a file of someone else's, longer than the offset";
    const struct {
        const char* name;
        std::uint32_t offset;  // 0: a download from the start
        bool expectOk;
    } cases[] = {
        {"from the start", 0, true},
        {"resumed", 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The target lives in a folder of its own, and the outside file sits beside that folder.
        ASSERT_TRUE(CreateDirectoryW((dir / L"update").c_str(), nullptr));
        const std::wstring victim = dir / L"victim.txt";
        const std::wstring target = dir / L"update\\update.download";
        WriteFile(victim, victimBytes);
        // The target becomes a second name of the outside file before the download starts.
        ASSERT_TRUE(CreateHardLinkW(target.c_str(), victim.c_str(), nullptr));
        LoopbackServer server([&](const RecordedRequest& request, int) {
            return ServeRange(body, request, RangeAnswer::Honour);
        });
        HttpPtr http = MakeHttp();
        CWinHttp::ResumeFrom from;
        from.offset = c.offset;
        from.validator = L"\"v1\"";
        CWinHttp::ResumeState state;
        // From the start a new file replaces the link; the resume finds no file of its own to
        // continue.
        EXPECT_EQ(c.expectOk,
                  http->DownloadToFileResuming(server.Url(L"/pkg").c_str(), target.c_str(), from, &state));
        EXPECT_TRUE(ReadBytes(victim) == victimBytes)
            << "the outside file now has " << FileSize(victim) << " bytes";
        if (c.expectOk) {
            EXPECT_TRUE(ReadBytes(target) == body) << "file size " << FileSize(target);
        } else {
            EXPECT_EQ(http->LastError(), Error::CreateFileFailed);
            // The link is gone after the failed resume as well, so it leads nowhere at the next
            // try.
            EXPECT_FALSE(Exists(target));
        }
    }
}

TEST(WinHttpResume, WeakEtagFallsBackToLastModified) {
    LoopbackServer server([](const RecordedRequest&, int) {
        Reply r = Reply::Ok("abc");
        // The W/ prefix marks a weak tag, so the validator falls back to the Last-Modified value.
        r.extraHeaders = "ETag: W/\"weak\"\r\nLast-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n";
        return r;
    });
    ScratchDir dir;
    HttpPtr http = MakeHttp();
    CWinHttp::ResumeState state;
    EXPECT_TRUE(http->DownloadToFileResuming(server.Url(L"/w").c_str(), (dir / L"w").c_str(),
                                             CWinHttp::ResumeFrom(), &state));
    // The value comes back exactly as sent, without the header's name.
    EXPECT_TRUE(state.validator == L"Sat, 12 Dec 2026 10:00:00 GMT");
}

// ---- System proxy fallback -----------------------------------------------------------------------

// The user's settings as the seam hands them out: a fixed proxy, or a configuration script whose
// answer for any URL is g_proxy (DIRECT when it is empty).
enum class Settings { None, Fixed, Script };
// Which of the settings UserProxySettings reports for the current case.
Settings g_settings = Settings::None;
std::wstring g_proxy;
// Counts how often the client read the user's settings, so a working direct route can be shown
// never to ask.
int g_proxyQuestions = 0;
// The script location the settings report; ScriptAnswer answers only for this one.
const wchar_t kScriptUrl[] = L"http://wpad.test/proxy.pac";

// Copies the text with its terminator into GlobalAlloc memory, which the client releases with
// GlobalFree as it does the platform's own strings.
LPWSTR GlobalCopy(const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    LPWSTR copy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, bytes));
    std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

BOOL WINAPI UserProxySettings(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    ++g_proxyQuestions;
    // Zeroed first, so every string not set stays null and automatic detection stays off.
    std::memset(config, 0, sizeof(*config));
    if (g_settings == Settings::Fixed) config->lpszProxy = GlobalCopy(g_proxy);
    if (g_settings == Settings::Script) config->lpszAutoConfigUrl = GlobalCopy(kScriptUrl);
    return TRUE;
}

BOOL WINAPI ScriptAnswer(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info) {
    std::memset(info, 0, sizeof(*info));
    // A question with any other option or script location gets no answer, so a client asking the
    // wrong thing finds no proxy through the script.
    if (options->dwFlags != WINHTTP_AUTOPROXY_CONFIG_URL ||
        std::wcscmp(options->lpszAutoConfigUrl, kScriptUrl) != 0)
        return FALSE;
    // An empty g_proxy gives NO_PROXY, the script's DIRECT, which the client does not take as a
    // proxy.
    info->dwAccessType = g_proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (!g_proxy.empty()) info->lpszProxy = GlobalCopy(g_proxy);
    return TRUE;
}

// A port that nothing listens on, as ClosedPortUrl gives, without a URL around it.
unsigned short ClosedPort() {
    LoopbackServer probe([](const RecordedRequest&, int) { return Reply::Ok(""); });
    return probe.port();
}

TEST(WinHttpProxyFallback, UnreachableDirectRouteGoesThroughTheProxy) {
    WinHttpApi api = WinHttpApi::System();
    api.GetIEProxyConfigForCurrentUser = &UserProxySettings;
    api.GetProxyForUrl = &ScriptAnswer;
    // The origin of the failing cases: a closed port on the loopback, so the direct send is
    // refused.
    const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/q?cid=1";
    struct Case {
        const char* name;
        bool fallback;
        Settings settings;
        bool proxyNamed;  // by the settings or their script
        bool directWorks;
        Reply proxyReply;
        std::string expectBody;
        // What LastRoute must report after the Fetch.
        CWinHttp::Route expectRoute;
        size_t expectProxyRequests;
    } cases[] = {
        {"refused, through the proxy", true, Settings::Fixed, true, false, Reply::Ok("via proxy"),
         "via proxy", CWinHttp::Route::SystemProxy, 1},
        {"refused, through the proxy the script names", true, Settings::Script, true, false,
         Reply::Ok("via proxy"), "via proxy", CWinHttp::Route::SystemProxy, 1},
        {"script answers DIRECT", true, Settings::Script, false, false, Reply::Ok("unused"), "",
         CWinHttp::Route::Direct, 0},
        {"proxy asks for credentials", true, Settings::Fixed, true, false,
         Reply::Status("407 Proxy Authentication Required", "who"), "", CWinHttp::Route::RefusedByProxy, 1},
        {"no proxy configured", true, Settings::None, false, false, Reply::Ok("unused"), "",
         CWinHttp::Route::Direct, 0},
        {"fallback off", false, Settings::Fixed, true, false, Reply::Ok("unused"), "",
         CWinHttp::Route::Direct, 0},
        {"direct route works", true, Settings::Fixed, true, true, Reply::Ok("unused"), "direct",
         CWinHttp::Route::Direct, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer proxy([&](const RecordedRequest&, int) { return c.proxyReply; });
        LoopbackServer origin([](const RecordedRequest&, int) { return Reply::Ok("direct"); });
        g_settings = c.settings;
        // The proxy named as host and port of the proxy server, or left empty when neither the
        // settings nor their script name one.
        g_proxy = c.proxyNamed ? L"127.0.0.1:" + std::to_wstring(proxy.port()) : L"";
        g_proxyQuestions = 0;
        HttpPtr http = MakeHttp(api);
        http->SetProxyFallback(c.fallback);
        // Only the direct-route case points at a working origin; every other case starts with a
        // refused send.
        const std::wstring url = c.directWorks ? origin.Url(L"/q?cid=1") : refused;
        EXPECT_EQ(http->Fetch(url.c_str(), kHttpGet, nullptr, nullptr, 0), c.expectBody);
        // The route stays Direct when no proxy was tried, becomes SystemProxy when one answered
        // and RefusedByProxy when it asked for credentials.
        EXPECT_EQ(http->LastRoute(), c.expectRoute);
        const std::vector<RecordedRequest> seen = proxy.Requests();
        ASSERT_EQ(seen.size(), c.expectProxyRequests);
        if (!seen.empty()) {
            // The proxy learns the origin from the request (the whole URL, or the path and Host).
            const std::string target = seen[0].target;
            const std::string hostPort = HeaderValue(seen[0].headers, "Host");
            const std::string path = "/q?cid=1";
            EXPECT_TRUE(target.size() >= path.size() &&
                        target.compare(target.size() - path.size(), path.size(), path) == 0)
                << target;
            EXPECT_TRUE(std::wstring(hostPort.begin(), hostPort.end()) ==
                        refused.substr(7, refused.find(L'/', 7) - 7))
                << hostPort;
            // LastProxy reports the proxy exactly as the settings or their script named it.
            EXPECT_TRUE(http->LastProxy() == g_proxy);
        }
        if (c.directWorks) {
            // A direct success never reads the proxy settings: the fallback starts only after an
            // unreachable send.
            EXPECT_EQ(g_proxyQuestions, 0);
        }
    }
}

// ---- Sticky error --------------------------------------------------------------------------------

TEST(WinHttpLastError, LaterSuccessKeepsTheOldCode) {
    ScratchDir dir;
    LoopbackServer server([](const RecordedRequest& request, int) {
        return request.target == "/missing" ? Reply::Status("404 Not Found", "no") : Reply::Ok("fine");
    });
    HttpPtr http = MakeHttp();
    EXPECT_EQ(http->LastError(), Error::Ok);
    EXPECT_FALSE(http->DownloadToFile(server.Url(L"/missing").c_str(), (dir / L"a").c_str()));
    // The 404 records NotFound and the download fails without a file.
    EXPECT_EQ(http->LastError(), Error::NotFound);
    EXPECT_EQ(http->Fetch(server.Url(L"/ok").c_str(), kHttpGet, nullptr, nullptr, 0), "fine");
    EXPECT_TRUE(http->DownloadToFile(server.Url(L"/ok").c_str(), (dir / L"b").c_str()));
    // A later Fetch and a successful download leave LastError at the first failure's code rather
    // than setting it back to Ok.
    EXPECT_EQ(http->LastError(), Error::NotFound);
}

}  // namespace
