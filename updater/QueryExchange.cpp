#include "updater/QueryExchange.h"

#include <memory>
#include <new>

#include "support/Log.h"
#include "support/ScopedHandle.h"
#include "updater/BackgroundThreads.h"
#include "updater/ConfigQuery.h"

namespace {
// The workflow's records keep the source name they always had, whichever file writes them.
const char kLogSource[] = "WinMainImplement";
const int kMethodGet = 1;

}  // namespace

// Shared by the waiting caller and the query thread; the thread's copy keeps it alive.
struct PreparedQuery::Job {
    std::uint32_t clientDeadlineMs = 0;
    // Written by the caller before `go` is set; read by the thread after.
    std::string url;
    bool cancelled = false;
    QueryResult result;
    ScopedHandle go;
    ScopedHandle done;
};

PreparedQuery::PreparedQuery(const QueryLimits& limits) : limits_(limits) {
    auto job = std::make_shared<Job>();
    job->clientDeadlineMs = limits.clientDeadlineMs;
    job->go.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    job->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!job->go || !job->done) return;
    const bool started = BackgroundThreads::Start([job] {
        HttpClientPtr http;
        try {
            // Loads the HTTP stack and opens a session before the request is known.
            http.reset(new (std::nothrow) CWinHttp());
            WaitForSingleObject(job->go.get(), INFINITE);
            if (http && !job->cancelled) {
                // A reply larger than any usable one is refused anyway; stop reading it early.
                http->SetBodyLimit(static_cast<std::uint32_t>(kMaxConfigReplyBytes));
                http->SetAttemptDeadline(job->clientDeadlineMs);
                http->SetProxyFallback(true);
                job->result.body = http->Fetch(job->url.c_str(), kMethodGet, nullptr, nullptr, 0);
                job->result.route = http->LastRoute();
                job->result.proxy = http->LastProxy();
            }
        } catch (...) {
            job->result.body.clear();
        }
        // The result is final: the caller goes on while the handles close here (releasing the
        // first request handle may load libraries; Wine loads its certificate library then).
        SetEvent(job->done.get());
        http.reset();
    });
    if (started) job_ = std::move(job);
}

PreparedQuery::~PreparedQuery() {
    // A thread still waiting for its request ends without sending one.
    if (job_ && !asked_) {
        job_->cancelled = true;
        SetEvent(job_->go.get());
    }
}

bool PreparedQuery::Fetch(const std::string& url, QueryResult* out) {
    if (!job_ || asked_) return false;
    asked_ = true;
    job_->url = url;
    SetEvent(job_->go.get());
    if (WaitForSingleObject(job_->done.get(), limits_.deadlineMs) != WAIT_OBJECT_0) return false;
    *out = job_->result;
    return true;
}

bool FetchConfigWithin(const std::string& url, const QueryLimits& limits, QueryResult* out) {
    PreparedQuery query(limits);
    return query.Fetch(url, out);
}

std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid,
                            const QueryLimits& limits) {
    PreparedQuery prepared(limits);
    return QueryConfigText(endpoint, cid, prepared);
}

std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid, PreparedQuery& prepared) {
    QueryResult query;
    if (!prepared.Fetch(BuildQueryUrl(endpoint, cid), &query)) return std::string();
    if (query.route == CWinHttp::Route::SystemProxy)
        LogRecord(kLogSource, 201) << L"直连失败, 经系统代理查询: " << query.proxy;
    if (query.route == CWinHttp::Route::RefusedByProxy)
        LogRecord(kLogSource, 202) << L"系统代理要求认证, 查询失败: " << query.proxy;
    return ParseConfigReply(query.body);
}
