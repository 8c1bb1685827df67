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

// Shared by the waiting caller and the query thread; the thread's copy keeps it alive.
struct QueryJob {
    std::string url;
    std::uint32_t clientDeadlineMs = 0;
    QueryResult result;
    ScopedHandle done;
};

}  // namespace

bool FetchConfigWithin(const std::string& url, const QueryLimits& limits, QueryResult* out) {
    auto job = std::make_shared<QueryJob>();
    job->url = url;
    job->clientDeadlineMs = limits.clientDeadlineMs;
    job->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!job->done) return false;
    const bool started = BackgroundThreads::Start([job] {
        try {
            if (HttpClientPtr http{new (std::nothrow) CWinHttp()}) {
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
        SetEvent(job->done.get());
    });
    if (!started) return false;
    if (WaitForSingleObject(job->done.get(), limits.deadlineMs) != WAIT_OBJECT_0) return false;
    *out = job->result;
    return true;
}

std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid,
                            const QueryLimits& limits) {
    QueryResult query;
    if (!FetchConfigWithin(BuildQueryUrl(endpoint, cid), limits, &query)) return std::string();
    if (query.route == CWinHttp::Route::SystemProxy)
        LogRecord(kLogSource, 201) << L"直连失败, 经系统代理查询: " << query.proxy;
    if (query.route == CWinHttp::Route::RefusedByProxy)
        LogRecord(kLogSource, 202) << L"系统代理要求认证, 查询失败: " << query.proxy;
    return ParseConfigReply(query.body);
}
