#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "http/WinHttp.h"

// The configuration query as a bounded exchange: one GET of the signed query URL on a thread of
// its own, which the caller waits for at most a deadline.
//
// Threads and blocking: the caller (the workflow's pool thread) blocks until the exchange ends or
// the deadline passes. The exchange runs on a helper thread of its own, started through
// BackgroundThreads, so the process's end waits for it (WinMainImplement::Run).
// Ownership: the helper owns everything it touches (its client, its copy of the URL, its result,
// shared with the caller until the caller stops waiting); past the deadline it is left to end by
// itself.
// Failure: never throws; a failed or late exchange is a false result or an empty text.

struct QueryLimits {
    // The query ends within this time of its start whatever the service does.
    DWORD deadlineMs = 60000;
    // The client bounds its own waits a little earlier (CWinHttp::SetAttemptDeadline); the
    // deadline above still holds when a stack lets a server trickle its headers in for as long
    // as it likes.
    DWORD clientDeadlineMs = 57000;
};

// What the query's exchange gave back: the body (empty when the exchange failed) and how the
// request went out (CWinHttp::LastRoute, LastProxy).
struct QueryResult {
    std::string body;
    CWinHttp::Route route = CWinHttp::Route::Direct;
    std::wstring proxy;
};

// The query's exchange with its thread started before the request is known: the thread loads the
// HTTP stack and opens a session while the caller does other work, then waits for Fetch. One
// destroyed without a Fetch tells its thread to end without sending anything.
// Threads: one caller thread; the exchange's thread as above (the process's end waits for it).
// Failure: when the thread cannot start, Fetch answers false at once.
class PreparedQuery {
public:
    explicit PreparedQuery(const QueryLimits& limits = QueryLimits());
    ~PreparedQuery();
    PreparedQuery(const PreparedQuery&) = delete;
    PreparedQuery& operator=(const PreparedQuery&) = delete;

    // As FetchConfigWithin, the deadline counted from this call. Once: a second call answers
    // false.
    bool Fetch(const std::string& url, QueryResult* out);

private:
    struct Job;
    std::shared_ptr<Job> job_;  // null when the thread could not start
    QueryLimits limits_;
    bool asked_ = false;
};

// GETs `url` (narrow, as BuildQueryUrl makes it) with no retries, the system proxy as fallback
// and the body capped at kMaxConfigReplyBytes. False when the exchange did not end within
// limits.deadlineMs or its thread could not start (*out untouched); true with *out filled
// otherwise, whatever the body.
bool FetchConfigWithin(const std::string& url, const QueryLimits& limits, QueryResult* out);

// The whole query for `cid` at `endpoint`: the decrypted configuration record's text, or empty
// when the service could not be asked in time or its reply is not usable. Logs (source
// "WinMainImplement") 201 when the query went through the system proxy and 202 when that proxy
// asked for credentials.
std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid,
                            const QueryLimits& limits = QueryLimits());
// The same through a query prepared ahead (its limits hold).
std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid, PreparedQuery& prepared);
