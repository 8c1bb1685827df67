#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

#include "http/IHttp.h"
#include "http/WinHttpApi.h"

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

    // Deletes the object.
    virtual void Destroy();
    virtual HttpInterfaceError LastError() const;
    // A null sink switches progress reports off. The sink is not owned.
    virtual void SetProgressSink(DownloadProgressSink* sink, std::uint32_t userValue);

    // GETs url and writes the body to filePath, replacing any file there; the file has its full
    // announced size from the start. True only when exactly Content-Length bytes were received
    // and written. A failure after the file was created deletes it; a failure before (no
    // Content-Length: QueryFailed, "404": NotFound, CreateFileFailed) leaves an existing file
    // untouched. Progress goes to the sink after each write, never before the first one.
    virtual bool DownloadToFile(const wchar_t* url, const wchar_t* filePath);

    // GETs url into a malloc'ed block of Content-Length bytes. On success *outData owns the block
    // (release with free) and *outSize holds its length. On failure neither output is written:
    // RequestFailed for any failure of the opening exchange, QueryFailed, NotFound, or ReadFailed
    // when reading fails or the body is longer or shorter than announced.
    virtual bool DownloadToBuffer(const wchar_t* url, void** outData, std::uint32_t* outSize);

private:
    bool OpenExchange(const wchar_t* url, int method, const char* body, const wchar_t* headers);
    bool OpenSession();
    void CloseHandles();
    bool ReadContentLength(std::uint32_t* length);
    bool StatusIsNotFound();
    bool ReadBodyOnce(std::string* out);
    bool SaveBody(const wchar_t* url, const wchar_t* filePath);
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
};
