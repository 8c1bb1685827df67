#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, run by a test on its own thread.
// It serves one connection at a time, records every request and answers each with the Reply
// its handler returns, then closes the connection. Destruction stops it and joins the thread.
struct RecordedRequest {
    std::string method;
    std::string target;   // object name with its query string
    std::string headers;  // header lines as received, CRLF-separated
    std::string body;
};

struct Reply {
    std::string status = "200 OK";
    std::string body;
    bool withLength = true;                    // Content-Length header; otherwise chunked transfer coding
    std::string lengthOverride;                // announced Content-Length text when not empty
    size_t sendBodyBytes = std::string::npos;  // close the connection after this many body bytes
    DWORD headDelayMs = 0;                     // wait this long before the status line
    size_t pauseAt = std::string::npos;        // body offset (of the coded body) of the pause
    std::function<void()> atPause;             // runs at the pause
    DWORD delayMs = 0;                         // then the server stalls this long
    std::string extraHeaders;                  // further header lines, each ending in CRLF
    size_t dripBytes = 0;                      // send the body in pieces of this size...
    DWORD dripMs = 0;                          // ...with this pause before each piece
    bool dripHead = false;                     // the status line and headers trickle in too

    static Reply Ok(std::string body) {
        Reply r;
        r.body = std::move(body);
        return r;
    }
    static Reply Status(std::string status, std::string body, bool withLength = true) {
        Reply r;
        r.status = std::move(status);
        r.body = std::move(body);
        r.withLength = withLength;
        return r;
    }
};

class LoopbackServer {
public:
    // handler(request, index) answers the index-th request (0-based). Called on the server thread.
    using Handler = std::function<Reply(const RecordedRequest&, int)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::wstring Url(const std::wstring& path) const;
    std::vector<RecordedRequest> Requests() const;

private:
    void Serve();
    void Answer(SOCKET client);

    Handler handler_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    HANDLE stop_ = nullptr;
    std::atomic<SOCKET> current_{INVALID_SOCKET};  // connection being answered
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};
