#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "http/IHttp.h"
#include "http/WinHttpApi.h"
#include "support/ScopedHandle.h"

// Synchronous HTTP client over WinHTTP, one object per exchange or a few in sequence.
//
// Threads: one thread at a time; no locks. Every operation blocks until the exchange is over or a
// time-out fires (defaults: connect 5000 ms, send 5000 ms, receive 30000 ms, which also bounds the
// wait for the response headers; name resolution unlimited).
// Ownership: create with `new CWinHttp`, end with Destroy(). Each operation throws away the
// handles of the previous one and opens a fresh session, connection and request; those stay
// open until the next operation or Destroy().
// Failure: operations never throw. They answer false or an empty body, and record the cause in
// the sticky LastError(), which a later success never resets. Failures while reading a body
// into a string or a file record no code: the caller sees only the result.
class CWinHttp : public IHttp {
public:
    // Opens a first session; if that fails LastError() is RequestFailed and the object stays
    // usable. `api` is the platform table (tests pass their own); it must outlive the object.
    explicit CWinHttp(const WinHttpApi& api = WinHttpApi::System());
    virtual ~CWinHttp();
    CWinHttp(const CWinHttp&) = delete;
    CWinHttp& operator=(const CWinHttp&) = delete;

    // Stores the three time-outs (ms, 0 = none) and applies them to an open session at once.
    virtual void SetTimeouts(std::uint32_t connectMs, std::uint32_t sendMs, std::uint32_t receiveMs);

    // Sends a request (method kHttpGet, otherwise POST) and returns the whole body, whatever the
    // status. body: narrow text sent as is up to its NUL, or null. headers: extra header lines or
    // null. retries: further attempts after the first, each on a new session, no pause. Returns
    // the first complete body; empty when every attempt failed (or the body is empty). A body
    // shorter than its Content-Length is a failed attempt.
    virtual std::string Fetch(const wchar_t* url, int method, const char* body, const wchar_t* headers,
                              int retries);
    // The same with url and headers in the ANSI code page; a null url or headers counts as empty.
    virtual std::string Fetch(const char* url, int method, const char* body, const char* headers,
                              int retries);

    // Caps the body Fetch accepts: an attempt whose body grows past maxBytes fails (no code),
    // so a server that never stops sending cannot exhaust memory. 0, the default, means no cap.
    // Not part of the table of operations.
    void SetBodyLimit(std::uint32_t maxBytes) { bodyLimit_ = maxBytes; }

    // Bounds each Fetch attempt as a whole: it fails (no code) once deadlineMs have passed since
    // it began, however the server paces its body; name resolution and the waits for the
    // response get what is left. Headers trickled in byte by byte are bounded only by the
    // receive time-out per byte on stacks that apply it per read (Wine does): a caller that must
    // end by a fixed time keeps a watch of its own. 0, the default, leaves only the per-step
    // time-outs. Not part of the table of operations.
    void SetAttemptDeadline(std::uint32_t deadlineMs) { attemptDeadlineMs_ = deadlineMs; }

    // Bounds a DownloadToFileResuming as a whole, from its start to the last byte written: it
    // fails once deadlineMs have passed (state->pastDeadline), however the server paces it. 0, the
    // default, leaves the pace bound and the per-step time-outs. Not part of the table of
    // operations.
    void SetDownloadDeadline(std::uint32_t deadlineMs) { downloadDeadlineMs_ = deadlineMs; }

    // The whole body length a DownloadToFileResuming must announce: any other fails before the
    // file is created or opened (state->total tells what was announced). 0, the default, takes
    // any length. Not part of the table of operations.
    void SetExpectedLength(std::uint32_t bytes) { expectedLength_ = bytes; }

    // Whether a download's file takes its whole length at once (the default) or grows as the body
    // arrives. Not part of the table of operations.
    void SetPresize(bool presize) { presize_ = presize; }

    // Bounds the pace of a download to a file: it fails like a broken transfer once fewer than
    // minBytes arrived within spanMs, checked at each piece received; one silent wait still ends
    // by the receive time-out. Either 0, the default, switches the bound off. Not part of the
    // table of operations.
    void SetMinimumPace(std::uint32_t minBytes, std::uint32_t spanMs) {
        paceBytes_ = minBytes;
        paceSpanMs_ = spanMs;
    }

    // With the fallback on, an exchange whose direct connection cannot be made (the name does
    // not resolve, the connection is refused or times out) is sent once more through the current
    // user's system proxy: the fixed proxy of the settings, or the one their configuration
    // script names for the URL. Off by default. Not part of the table of operations.
    void SetProxyFallback(bool enabled) { proxyFallback_ = enabled; }
    // How the last operation's request went out; the proxy's name when it went through one.
    // RefusedByProxy: the proxy asked for credentials, which this client never gives; the
    // operation failed with RequestFailed.
    enum class Route { Direct, SystemProxy, RefusedByProxy };
    Route LastRoute() const { return route_; }
    const std::wstring& LastProxy() const { return proxyName_; }

    // Where a resumed download starts: the bytes of the partial file to keep, and the validator
    // (ETag or Last-Modified) the server gave with them. An empty validator or offset 0 asks for
    // the whole body.
    struct ResumeFrom {
        std::uint32_t offset = 0;
        std::wstring validator;
    };
    // What a resumable download left behind, whatever its result.
    struct ResumeState {
        bool resumed = false;       // the server sent the rest (206) and the partial file was kept
        std::uint32_t total = 0;    // the whole body's length, once known
        std::uint32_t onDisk = 0;   // leading bytes of the file known to be written
        std::wstring validator;     // the response's ETag (strong only), else its Last-Modified
        bool pastDeadline = false;  // the download deadline (SetDownloadDeadline) ended it
    };
    // GETs url into filePath like DownloadToFile, but resumes a partial file: with a resume point
    // it asks for "Range: bytes=N-" with "If-Range: <validator>" and appends to the file's first N
    // bytes when the server answers 206 with a Content-Range starting at N; a 200 is taken as the
    // whole body from zero, and any other answer (a 206 that does not fit, a 416) is followed by
    // a second request without a range.
    // Unlike DownloadToFile it keeps the file on failure: state->onDisk tells how much of it holds
    // the body. The sink gets one report once the response is accepted and the file is ready
    // (written = the bytes kept, 0 from zero), then one after each write (written = bytes on
    // disk), never before the bytes it counts were written. The refusals of DownloadToFile and their codes
    // apply. Not part of the table of operations. state must not be null.
    bool DownloadToFileResuming(const wchar_t* url, const wchar_t* filePath, const ResumeFrom& from,
                                ResumeState* state);

    // Deletes the object.
    virtual void Destroy();
    virtual HttpInterfaceError LastError() const;
    // A null sink switches progress reports off. The sink is not owned.
    virtual void SetProgressSink(DownloadProgressSink* sink, std::uint32_t userValue);

    // GETs url and writes the body to filePath, replacing any file there; the file has its full
    // announced size from the start. True only when exactly Content-Length bytes were received
    // and written. A failure after the file was created deletes it; a failure before (no
    // Content-Length: QueryFailed, "404": NotFound, CreateFileFailed) leaves an existing file
    // untouched. A Content-Length that is not a plain decimal number of at most 4 GiB - 1 is no
    // Content-Length; one the target's volume cannot hold (with a margin to spare) fails with
    // CreateFileFailed before the file is touched. Disk writes run on a helper thread while the
    // next block is read, two 1 MiB blocks at most; a block goes to the disk when full, or
    // unfilled once its first bytes have waited 1 s. Progress goes to the sink on the calling
    // thread as soon as a write has completed, never before the first one.
    virtual bool DownloadToFile(const wchar_t* url, const wchar_t* filePath);

    // GETs url into a malloc'ed block of Content-Length bytes. On success *outData owns the block
    // (release with free) and *outSize holds its length. On failure neither output is written:
    // RequestFailed for any failure of the opening exchange, QueryFailed, NotFound, or ReadFailed
    // when reading fails or the body is longer or shorter than announced.
    virtual bool DownloadToBuffer(const wchar_t* url, void** outData, std::uint32_t* outSize);

private:
    bool OpenExchange(const wchar_t* url, int method, const char* body, const wchar_t* headers);
    bool OpenSession(const std::wstring* proxy = nullptr);
    // `ms` (0: no limit) cut to what is left of the running bounded attempt, if there is one.
    std::uint32_t WithinAttempt(std::uint32_t ms) const;
    void CloseHandles();
    // Where a request goes: the URL's host, port and object name (path and query), and the
    // request flags of its scheme.
    struct Target {
        std::wstring host;
        INTERNET_PORT port;
        std::wstring object;
        DWORD flags;
    };
    bool SendOnce(const Target& target, int method, const char* body, const wchar_t* headers);
    // After a failed direct SendOnce (its GetLastError still set): the second route through the
    // system proxy, where the fallback is on and the host was unreachable (WinHttpProxy.cpp).
    bool SendThroughSystemProxy(const wchar_t* url, const Target& target, int method, const char* body,
                                const wchar_t* headers);
    bool FindSystemProxy(const wchar_t* url, std::wstring* proxy);
    DWORD StatusCode();
    std::wstring ResponseValidator();
    bool ReadContentLength(std::uint32_t* length);
    bool StatusIsNotFound();
    // The body length of a download's response; false (QueryFailed, NotFound recorded) when it has
    // none or the status says the file is not there.
    bool ReadDownloadLength(std::uint32_t* length);
    bool ReadBodyOnce(std::string* out);
    bool BoundNextWait(std::uint64_t untilTick);
    bool SaveBody(const wchar_t* url, const wchar_t* filePath);
    bool SaveResumable(const wchar_t* url, const wchar_t* filePath, const ResumeFrom& from,
                       ResumeState* state);
    bool CheckTarget(const wchar_t* filePath, std::uint32_t length);
    // Checks the room for and creates (or, from a non-zero start, opens) the file of `length` bytes,
    // positioned at `start`; false with CreateFileFailed recorded.
    bool OpenTarget(const wchar_t* filePath, std::uint32_t length, std::uint32_t start, ScopedHandle* file);
    bool WriteBody(HANDLE file, std::uint32_t length, std::uint32_t startAt, std::uint32_t* onDisk);
    bool CopyBody(const wchar_t* url, void** outData, std::uint32_t* outSize);
    void Record(HttpInterfaceError error) { lastError = error; }

    ScopedInternet session;
    ScopedInternet connection;
    ScopedInternet request;
    std::uint32_t connectTimeoutMs = 5000;
    std::uint32_t sendTimeoutMs = 5000;
    std::uint32_t receiveTimeoutMs = 30000;
    // Not part of the exchange's state: the WinHTTP entry points (a seam for tests) and the cap.
    const WinHttpApi* api_;
    std::uint32_t bodyLimit_ = 0;
    std::uint32_t attemptDeadlineMs_ = 0;
    std::uint64_t attemptEndTick_ = 0;  // GetTickCount64 at which the running attempt must end; 0: none
    DWORD boundWaitMs_ = 0;  // receive time-out BoundNextWait last gave the open request; 0: none yet
    std::uint32_t downloadDeadlineMs_ = 0;
    std::uint32_t expectedLength_ = 0;
    bool presize_ = true;
    std::uint32_t paceBytes_ = 0;
    std::uint32_t paceSpanMs_ = 0;
    bool proxyFallback_ = false;
    Route route_ = Route::Direct;
    std::wstring proxyName_;
};

// Ends a client the way its contract asks, through Destroy(); the deleter of HttpClientPtr.
struct HttpDestroyer {
    void operator()(CWinHttp* http) const { http->Destroy(); }
};

// Sole owner of one client made with `new CWinHttp`: Destroy() runs when it goes, on every path.
using HttpClientPtr = std::unique_ptr<CWinHttp, HttpDestroyer>;
