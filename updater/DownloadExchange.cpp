#include "updater/DownloadExchange.h"

#include <memory>
#include <new>
#include <utility>

#include "http/WinHttp.h"
#include "support/Log.h"
#include "support/PathHelpers.h"
#include "support/ScopedHandle.h"
#include "updater/BackgroundThreads.h"
#include "updater/SignedPackage.h"

namespace {
// The workflow's records keep the source name they always had, whichever file writes them.
const char kLogSource[] = "WinMainImplement";
// Past a signed download's own deadline the client gives up by itself, at the latest when the wait
// under way ends (stacks that fix the receive time-out when the request is sent, as Wine does,
// finish that wait: 30 s at most); the workflow stops waiting this much later in any case.
const DWORD kDownloadDeadlineSlackMs = 35000;

std::uint32_t SignedDeadlineMs(const DownloadLimits& limits) {
    return DownloadDeadlineMs(limits.signedSize) / (limits.deadlineDivisor ? limits.deadlineDivisor : 1);
}

// Keeps the record beside the partial file up to date while the client writes: each report
// comes after the bytes it counts were written, so the record never claims more than the file
// holds.
class PartialRecordKeeper : public DownloadProgressSink {
public:
    PartialRecordKeeper(PackageStore store, PartialDownload record, const CWinHttp::ResumeState& state)
        : store_(std::move(store)), record_(std::move(record)), state_(state) {}
    void OnProgress(std::uint32_t, std::int32_t, double, double written) override {
        Save(static_cast<std::uint32_t>(written));
    }
    void Save(std::uint32_t bytes) {
        record_.validator = state_.validator;
        record_.bytes = bytes;
        store_.WritePartialRecord(record_);
    }

private:
    PackageStore store_;
    PartialDownload record_;
    const CWinHttp::ResumeState& state_;
};

// One package download on a thread of its own. The record keeper sees every report; the first
// one (the response accepted, the file ready) also sets `answered`. `done` is set at the end.
struct DownloadJob {
    DownloadJob(const PackageStore& packageStore, std::wstring packageUrl, const PartialDownload& expected,
                const DownloadLimits& downloadLimits)
        : store(packageStore),
          url(std::move(packageUrl)),
          target(store.DownloadPath()),
          limits(downloadLimits),
          keeper(store, expected, state),
          watch(keeper, answered),
          answered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    void Run() {
        try {
            if (HttpClientPtr http{new (std::nothrow) CWinHttp()}) {
                http->SetMinimumPace(limits.paceBytes, limits.paceSpanMs);
                http->SetPresize(limits.presize);
                if (limits.signedSize != 0) {
                    http->SetExpectedLength(limits.signedSize);
                    http->SetDownloadDeadline(SignedDeadlineMs(limits));
                }
                http->SetProxyFallback(true);
                http->SetProgressSink(&watch, 0);
                complete = http->DownloadToFileResuming(url.c_str(), target.c_str(), from, &state);
                route = http->LastRoute();
                proxy = http->LastProxy();
            }
        } catch (...) {
            complete = false;
        }
        SetEvent(done.get());
    }

    class Watch : public DownloadProgressSink {
    public:
        Watch(PartialRecordKeeper& keeper, const ScopedHandle& answered)
            : keeper_(keeper), answered_(answered) {}
        void OnProgress(std::uint32_t value, std::int32_t reserved, double total, double written) override {
            keeper_.OnProgress(value, reserved, total, written);
            SetEvent(answered_.get());
        }

    private:
        PartialRecordKeeper& keeper_;
        const ScopedHandle& answered_;
    };

    PackageStore store;
    std::wstring url;
    std::wstring target;
    DownloadLimits limits;
    CWinHttp::ResumeFrom from;
    CWinHttp::ResumeState state;
    PartialRecordKeeper keeper;
    Watch watch;
    ScopedHandle answered;
    ScopedHandle done;
    bool complete = false;
    CWinHttp::Route route = CWinHttp::Route::Direct;
    std::wstring proxy;
};

}  // namespace

bool DownloadPackage(const PackageStore& store, const std::wstring& url, const PartialDownload& expected,
                     const DownloadLimits& limits) {
    CreateDirectories(store.Folder());
    std::wstring validator;
    std::int64_t since = 0;
    const std::uint32_t offset = store.ResumePoint(expected, &validator, &since);
    // A resumed download keeps the time its first part began: that is what its age counts from.
    PartialDownload kept = expected;
    kept.since = offset != 0 ? since : UnixNow();
    auto job = std::make_shared<DownloadJob>(store, url, kept, limits);
    if (!job->answered || !job->done) return false;
    job->from.offset = offset;
    job->from.validator = validator;
    if (!BackgroundThreads::Start([job] { job->Run(); })) return false;
    // The client bounds the body's pace itself; the wait for the response is bounded here, since
    // a stack may let a server trickle the headers in for as long as it likes. Past the deadline
    // the download thread is left to end by itself (it owns everything it touches); the
    // process's end waits for it.
    const ULONGLONG started = GetTickCount64();
    HANDLE either[] = {job->done.get(), job->answered.get()};
    if (WaitForMultipleObjects(2, either, FALSE, limits.answerDeadlineMs) == WAIT_TIMEOUT) {
        LogRecord(kLogSource, 277) << L"下载无应答, 放弃";
        return false;
    }
    DWORD bodyWait = INFINITE;
    if (limits.signedSize != 0) {
        const ULONGLONG until = started + SignedDeadlineMs(limits) + kDownloadDeadlineSlackMs;
        const ULONGLONG now = GetTickCount64();
        bodyWait = until > now ? static_cast<DWORD>(until - now) : 0;
    }
    if (WaitForSingleObject(job->done.get(), bodyWait) == WAIT_TIMEOUT) {
        LogRecord(kLogSource, 279) << L"下载超过时限, 放弃";
        return false;
    }

    if (job->route == CWinHttp::Route::SystemProxy)
        LogRecord(kLogSource, 275) << L"直连失败, 经系统代理下载: " << job->proxy;
    if (job->route == CWinHttp::Route::RefusedByProxy)
        LogRecord(kLogSource, 276) << L"系统代理要求认证, 下载失败: " << job->proxy;
    if (job->from.offset != 0 && !job->state.resumed && job->state.total != 0)
        LogRecord(kLogSource, 273) << L"无法续传, 从头下载";
    if (limits.signedSize != 0 && job->state.total != 0 && job->state.total != limits.signedSize)
        LogRecord(kLogSource, 278) << L"下载长度与签名大小不符, 放弃";
    if (job->state.pastDeadline) LogRecord(kLogSource, 279) << L"下载超过时限, 放弃";
    if (!job->complete) {
        // What arrived is kept for the next run only when it can be resumed; anything else goes.
        if (job->state.onDisk != 0 && !job->state.validator.empty())
            job->keeper.Save(job->state.onDisk);
        else
            store.ForgetPartialDownload();
    }
    return job->complete;
}
