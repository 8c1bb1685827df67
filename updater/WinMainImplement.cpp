#include "updater/WinMainImplement.h"

#include <objbase.h>
#include <ole2.h>

#include <memory>
#include <new>

#include "support/Conversion.h"
#include "support/FileHelpers.h"
#include "support/Log.h"
#include "support/LogText.h"
#include "uikit/PaintManagerUI.h"
#include "updater/BackgroundThreads.h"
#include "updater/BuildSettings.h"
#include "updater/ConfigQuery.h"
#include "updater/DownloadExchange.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameManage.h"
#include "updater/MainThreadDispatcher.h"
#include "updater/QueryExchange.h"
#include "updater/Rollout.h"
#include "updater/ThreadPool.h"
#include "updater/VersionLibrary.h"

namespace {
const wchar_t kInstanceEventName[] = L"Global\\417325F6_D4B4_4B02_9619_4617016008D5";
const char kLogSource[] = "WinMainImplement";
// How long the end of the process waits for the pool's task and the exchanges' threads. They
// have all finished by the time the loop ends, except an exchange left behind at its deadline.
const unsigned kExitGraceMs = 2000;

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A release rolled out to fewer than everyone is taken only where the installation's bucket for
// it is below the record's percentage; elsewhere nothing is downloaded this time.
bool TakesRelease(const PackageStore& store, const std::wstring& cid, const PackageInfo& info) {
    if (info.rollout >= kFullRollout) return true;
    std::string id;
    if (!store.InstallationId(&id)) {
        LogRecord(kLogSource, 246) << L"安装标识不可用, 不参与灰度发布, 比例: " << info.rollout << L"%";
        return false;
    }
    const int bucket = RolloutBucket(id, WideToUtf8(cid), WideToUtf8(info.version));
    if (!InRollout(bucket, info.rollout)) {
        LogRecord(kLogSource, 248) << L"尚未进入本版本的灰度发布, 分组: " << bucket << L", 比例: "
                                   << info.rollout << L"%";
        return false;
    }
    LogRecord(kLogSource, 249) << L"已进入本版本的灰度发布, 分组: " << bucket << L", 比例: " << info.rollout
                               << L"%";
    return true;
}

// The exchanges' limits of this copy of the program (BuildSettings: 1 in the shipped one).
QueryLimits ScaledQueryLimits() {
    const unsigned divisor = ExchangeTimeDivisor();
    QueryLimits limits;
    limits.deadlineMs /= divisor;
    limits.clientDeadlineMs /= divisor;
    return limits;
}

DownloadLimits ScaledDownloadLimits() {
    const unsigned divisor = ExchangeTimeDivisor();
    DownloadLimits limits;
    limits.paceBytes /= divisor;
    limits.paceSpanMs /= divisor;
    limits.answerDeadlineMs /= divisor;
    limits.deadlineDivisor = divisor;
    return limits;
}

}  // namespace

WinMainImplement::WinMainImplement(HINSTANCE instance)
    : instance_(instance),
      store_(PackageStore::FolderIn(GetExeDirectory()), PublisherKey(), AcceptsVersion1Records()) {}

int WinMainImplement::Run() {
    // The handle stays open for the life of the process: it is what keeps the name taken.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kInstanceEventName);
    const DWORD error = GetLastError();
    if (event && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return 3;
    }
    if (!event && error == ERROR_ACCESS_DENIED) return 3;

    if (!CreateDispatcherWindow()) return 1;
    if (!StartWorker()) return 1;
    CPaintManagerUI::MessageLoop();
    const bool settled = EndBackgroundWork();
    // A start copy the prompt did not start ("no", or no prompt at all) goes now; the pool
    // thread that made it has ended.
    if (settled) store_.ReleaseClaim(&readyClaim_);
    OleUninitialize();
    // An exchange still inside the network stack past its deadline cannot be joined; the process
    // then ends here, before the exit clean-up (static destructors, the libraries' detach) could
    // run while that thread still runs, which is what killed processes at their end.
    if (!settled) TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

bool WinMainImplement::EndBackgroundWork() {
    const ULONGLONG deadline = GetTickCount64() + kExitGraceMs;
    if (!CommonFunc::ThreadPool::Instance().StopWithin(kExitGraceMs)) return false;
    const ULONGLONG now = GetTickCount64();
    return BackgroundThreads::WaitAll(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
}

bool WinMainImplement::CreateDispatcherWindow() {
    CoInitialize(nullptr);
    CPaintManagerUI::SetInstance(instance_);
    // Without the window nothing could ever end the main loop, so that is a failed start.
    return MainThreadDispatcher::Instance().Create(GetModuleHandleW(nullptr));
}

bool WinMainImplement::StartWorker() {
    OleInitialize(nullptr);
    std::wstring cid = VersionLibrary::Instance().ReadCid();
    CommonFunc::ThreadPool::Instance().Schedule([this, cid] {
        // A workflow cut short by an exception must still end the process.
        try {
            RunUpdate(cid);
        } catch (...) {
            RequestExit();
        }
    });
    return true;
}

void WinMainImplement::RunUpdate(std::wstring cid) {
    const std::wstring versionLibrary = GetExeDirectory() + L"\\morrow_version.dll";
    // Only a run with a version library may ask the service. Its exchange's thread starts now, so
    // the HTTP stack's load and the session overlap the steps before the query; the request goes
    // out only when the query comes, and not at all when the run ends before it.
    std::unique_ptr<PreparedQuery> query;
    if (FileExists(versionLibrary)) query.reset(new (std::nothrow) PreparedQuery(ScaledQueryLimits()));

    LogRecord(kLogSource, 315) << L"启动升级, cid: " << cid;
    cid_ = cid;
    store_.Prepare();
    // Read before the pending package is looked at: a keyed build starts it only when it is newer.
    std::wstring localVersion;
    if (FileExists(versionLibrary))
        localVersion = GetFileVersionString(versionLibrary, VersionChoice::Product);
    localVersion_ = localVersion;
    switch (store_.StartPending(cid_, localVersion_)) {
        case PackageStore::StartResult::Started:
            LogRecord(kLogSource, 331) << L"有新包, 直接升级";
            RequestExit();
            return;
        case PackageStore::StartResult::Kept:
            // The start failed (declined, say): the package waits for the next run, unasked again.
            RequestExit();
            return;
        case PackageStore::StartResult::None:
            break;
    }

    std::wstring packagePath;
    QueryAndFetchPackage(ConfigEndpoint(), store_, cid, localVersion, packagePath, query.get());
    query.reset();
    if (!packagePath.empty() && FileExists(packagePath)) {
        MainThreadDispatcher::Instance().Post([this] {
            try {
                ShowUpdateUI();
            } catch (...) {
                RequestExit();
            }
        });
        return;
    }
    RequestExit();
}

bool WinMainImplement::LaunchPendingPackage() {
    // The copy made and checked beside the download's own check, held since, starts at once.
    if (readyClaim_.hold) return store_.StartClaimed(&readyClaim_) == PackageStore::StartResult::Started;
    return store_.StartPending(cid_, localVersion_) == PackageStore::StartResult::Started;
}

void WinMainImplement::QueryAndFetchPackage(const std::wstring& endpoint, const PackageStore& store,
                                            const std::wstring& cid, const std::wstring& localVersion,
                                            std::wstring& packagePath, PreparedQuery* query) {
    LogRecord(kLogSource, 188) << L"local: " << localVersion;
    if (localVersion.empty()) return;

    const std::string configText =
        query ? QueryConfigText(endpoint, cid, *query) : QueryConfigText(endpoint, cid, ScaledQueryLimits());
    if (configText.empty()) {
        LogRecord(kLogSource, 253) << L"配置获取失败";
        return;
    }
    PackageInfo info;
    if (!info.ParsePackageInfo(configText)) return;
    LogRecord(kLogSource, 224) << L"配置获取成功";
    // The version text is the service's: it goes into the log escaped and bounded.
    LogRecord(kLogSource, 225) << L"remote: " << LogSafeText(info.version);

    // With a publisher key the record is checked whole before anything is done with it, a
    // "current" one included, so a replayed stale answer is noticed.
    AcceptedRecord accepted;
    if (!store.AdmitsRecord(configText, info, cid, &accepted)) return;
    const PartialDownload expected = store.ResumeKeyFor(info, accepted);
    store.DropPartialOfAnotherPackage(expected);
    if (CompareVersion(info.version, localVersion) != -1) {
        LogRecord(kLogSource, 247) << L"<Vantorel>本地文件最新，无需更新";
        store.ForgetPartialDownload();
        return;
    }
    if (!TakesRelease(store, cid, info)) return;
    // Signed, the size is known before the download: it must be the announced length, sizes the
    // file and bounds the whole download's time. Unsigned, the file grows as the body arrives.
    DownloadLimits limits = ScaledDownloadLimits();
    limits.signedSize = accepted.size;
    limits.presize = store.Keyed();
    // A verified download an earlier run could not move (a scanner held it) needs no new one.
    bool kept = false;
    if (!store.TakeWholeDownload(info, accepted, cid, &kept)) {
        // A link planted at the download's name is never written through.
        if (!store.DownloadTargetUsable()) return;
        // A cut-off download stays, with its record, for the next run to resume.
        if (!DownloadPackage(store, info.url, expected, limits)) return;
        kept = store.KeepVerified(info, accepted, cid, &readyClaim_);
    }
    if (kept) packagePath = store.PendingPath();
}

void WinMainImplement::ShowUpdateUI() {
    MainFrameManage& manage = MainFrameManage::Instance();
    manage.launchCallback = [this] { return LaunchPendingPackage(); };
    if (!manage.frame) manage.CreateFrame();
    LogRecord(kLogSource, 358) << L"展示升级UI";
    // A prompt that could not open its window would leave the loop waiting for a choice that
    // never comes; the package stays for the next run.
    if (!manage.frame || !IsWindow(manage.frame->GetHWND())) RequestExit();
}

void RequestExit() {
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    if (!dispatcher.Window()) return;
    LogRecord(kLogSource, 389) << L"退出";
    dispatcher.RequestExit();
}
