#include "updater/WinMainImplement.h"

#include <objbase.h>
#include <ole2.h>
#include <shlwapi.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "http/WinHttp.h"
#include "support/Conversion.h"
#include "support/FileHelpers.h"
#include "support/Log.h"
#include "support/LogText.h"
#include "support/ScopedHandle.h"
#include "support/WholeFile.h"
#include "uikit/PaintManagerUI.h"
#include "updater/BuildSettings.h"
#include "updater/ConfigQuery.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameManage.h"
#include "updater/MainThreadDispatcher.h"
#include "updater/PackageSignature.h"
#include "updater/PartialDownload.h"
#include "updater/ThreadPool.h"
#include "updater/VersionLibrary.h"

namespace {
const wchar_t kInstanceEventName[] = L"Global\\417325F6_D4B4_4B02_9619_4617016008D5";
const char kLogSource[] = "WinMainImplement";
const int kMethodGet = 1;

// A download is written here first and takes the pending package's name only once its digest
// matches, so a run that dies mid-download never leaves an unchecked update\update.exe.
const wchar_t kDownloadName[] = L"\\update.download";
// Beside a cut-off download: which package it belongs to and how much of it is on disk, so the
// next run can resume it (PartialDownload.h).
const wchar_t kPartialRecordName[] = L"\\update.partial";

// The query ends within this time of its start whatever the service does; the client bounds
// its own waits a little earlier, and the workflow stops waiting at this time in any case.
const DWORD kQueryDeadlineMs = 60000;
const DWORD kQueryClientDeadlineMs = 57000;
// A download that gets less than this within the span is given up.
const std::uint32_t kDownloadPaceBytes = 64 * 1024;
const std::uint32_t kDownloadPaceSpanMs = 60000;
// The download's response must have come by then.
const DWORD kDownloadAnswerDeadlineMs = 60000;
const std::size_t kRecordFileLimit = 64 * 1024;

// In a build with a publisher key, what the pending package needs to be verified again before
// it starts: the record's version text and signature (see WritePendingSignature).
const wchar_t kSignatureName[] = L"\\update.exe.sig";

bool FileExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

std::wstring UpdateFolder() {
    return GetExeDirectory() + L"\\update";
}

bool ReadPartialRecordFile(const std::wstring& path, PartialDownload* record) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, kRecordFileLimit, bytes) != WholeFileResult::kOk) return false;
    return ParsePartialRecord(std::string(bytes.begin(), bytes.end()), record);
}

// Written under a temporary name and moved over the old record, so a run killed at any moment
// leaves either the old record or the new one, never half of one.
void WritePartialRecordFile(const std::wstring& path, const PartialDownload& record) {
    const std::string text = FormatPartialRecord(record);
    const std::wstring temporary = path + L".tmp";
    {
        ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file ||
            !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            file.reset();
            DeleteFileW(temporary.c_str());
            return;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        DeleteFileW(temporary.c_str());
}

void ForgetPartialDownload(const std::wstring& updateFolder) {
    DeleteFileW((updateFolder + kPartialRecordName).c_str());
    DeleteFileW((updateFolder + kDownloadName).c_str());
}

// Keeps the record beside the partial file up to date while the client writes: each report
// comes after the bytes it counts were written, so the record never claims more than the file
// holds.
class PartialRecordKeeper : public DownloadProgressSink {
public:
    PartialRecordKeeper(std::wstring path, PartialDownload record, const CWinHttp::ResumeState& state)
        : path_(std::move(path)), record_(std::move(record)), state_(state) {}
    void OnProgress(std::uint32_t, std::int32_t, double, double written) override {
        Save(static_cast<std::uint32_t>(written));
    }
    void Save(std::uint32_t bytes) {
        record_.validator = state_.validator;
        record_.bytes = bytes;
        WritePartialRecordFile(path_, record_);
    }

private:
    std::wstring path_;
    PartialDownload record_;
    const CWinHttp::ResumeState& state_;
};

// One package download on a thread of its own. The record keeper sees every report; the first
// one (the response accepted, the file ready) also sets `answered`. `done` is set at the end.
struct DownloadJob {
    DownloadJob(std::wstring packageUrl, std::wstring targetPath, const PartialDownload& expected)
        : url(std::move(packageUrl)),
          target(std::move(targetPath)),
          recordPath(GetDirectoryPart(target) + kPartialRecordName),
          keeper(recordPath, expected, state),
          watch(keeper, answered),
          answered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    void Run() {
        try {
            if (HttpClientPtr http{new (std::nothrow) CWinHttp()}) {
                http->SetMinimumPace(kDownloadPaceBytes, kDownloadPaceSpanMs);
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

    std::wstring url;
    std::wstring target;
    std::wstring recordPath;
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

// What the query thread hands back.
struct QueryJob {
    std::string url;
    std::string body;
    CWinHttp::Route route = CWinHttp::Route::Direct;
    std::wstring proxy;
    ScopedHandle done;
};

// Runs the configuration query on a thread of its own and waits for it at most deadlineMs. The
// client bounds its own waits, but a stack may let a server trickle the headers in for as long
// as it likes; past the deadline the thread is left to end by itself (it owns everything it
// touches) and the query counts as failed. False when the query did not end in time.
bool FetchConfigWithin(const std::string& url, DWORD deadlineMs, QueryJob* out) {
    auto job = std::make_shared<QueryJob>();
    job->url = url;
    job->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!job->done) return false;
    try {
        std::thread([job] {
            try {
                if (HttpClientPtr http{new (std::nothrow) CWinHttp()}) {
                    // A reply larger than any usable one is refused anyway; stop reading it early.
                    http->SetBodyLimit(static_cast<std::uint32_t>(kMaxConfigReplyBytes));
                    http->SetAttemptDeadline(kQueryClientDeadlineMs);
                    http->SetProxyFallback(true);
                    job->body = http->Fetch(job->url.c_str(), kMethodGet, nullptr, nullptr, 0);
                    job->route = http->LastRoute();
                    job->proxy = http->LastProxy();
                }
            } catch (...) {
                job->body.clear();
            }
            SetEvent(job->done.get());
        }).detach();
    } catch (...) {
        return false;
    }
    if (WaitForSingleObject(job->done.get(), deadlineMs) != WAIT_OBJECT_0) return false;
    out->body = job->body;
    out->route = job->route;
    out->proxy = job->proxy;
    return true;
}

// The pending signature file: the signature's Base64, a line feed, then the version text as
// the record gave it (UTF-8, to the end of the file, so any text survives).
bool WritePendingSignature(const std::wstring& path, const std::wstring& version,
                           const std::wstring& signature) {
    const std::string content = WideToUtf8(signature) + "\n" + WideToUtf8(version);
    ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool complete =
        WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    file.reset();
    if (!complete) DeleteFileW(path.c_str());
    return complete;
}

// Fills version and signature from the pending signature file; leaves them empty when it is
// missing, unreadable or not of that form (the package then fails its check).
void ReadPendingSignature(const std::wstring& path, std::wstring& version, std::wstring& signature) {
    // A real one is a few hundred bytes; anything far larger is not ours.
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, 4095, bytes) != WholeFileResult::kOk) return;
    const std::string content(bytes.begin(), bytes.end());
    const std::size_t lineFeed = content.find('\n');
    if (lineFeed == std::string::npos) return;
    signature = Utf8ToWide(content.substr(0, lineFeed));
    version = Utf8ToWide(content.substr(lineFeed + 1));
}

// True when `packagePath` holds the very installer the publisher signed for this cid and version.
bool PackageVerifies(const std::wstring& packagePath, const std::wstring& cid, const std::wstring& version,
                     const std::wstring& signature) {
    const FileDigestPair digests = FileDigests(packagePath);
    if (digests.sha256.empty()) return false;
    return VerifyPackageSignature(PublisherKey(), WideToUtf8(cid), WideToUtf8(version), digests.sha256,
                                  WideToUtf8(signature));
}
// The configuration query, bounded as a whole: the decrypted record's text, or empty when the
// service could not be asked or its reply is not usable. Logs the route when it was not direct.
std::string QueryConfigText(const std::wstring& endpoint, const std::wstring& cid) {
    QueryJob query;
    if (!FetchConfigWithin(BuildQueryUrl(endpoint, cid), kQueryDeadlineMs, &query)) return std::string();
    if (query.route == CWinHttp::Route::SystemProxy)
        LogRecord(kLogSource, 201) << L"直连失败, 经系统代理查询: " << query.proxy;
    if (query.route == CWinHttp::Route::RefusedByProxy)
        LogRecord(kLogSource, 202) << L"系统代理要求认证, 查询失败: " << query.proxy;
    return ParseConfigReply(query.body);
}

// Checks a whole download against its record (MD5, and with a publisher key the signature) and
// gives it the pending package's name. On any failure the download is deleted after the record
// that says why. True when `target` holds the verified package.
bool KeepVerifiedPackage(const std::wstring& download, const std::wstring& target,
                         const std::wstring& signaturePath, const PackageInfo& info,
                         const std::wstring& cid) {
    const bool signedOnly = PublisherKey() != nullptr;
    FileDigestPair digests;
    if (signedOnly)
        digests = FileDigests(download);
    else
        digests.md5 = FileMd5(download);
    if (AnsiToWide(digests.md5) != info.md5) {
        LogRecord(kLogSource, 240) << L"MD5不一致, 删除已下载包";
        DeleteFileW(download.c_str());
        return false;
    }
    if (signedOnly) {
        if (!VerifyPackageSignature(PublisherKey(), WideToUtf8(cid), WideToUtf8(info.version), digests.sha256,
                                    WideToUtf8(info.signature))) {
            LogRecord(kLogSource, 243) << L"签名验证失败, 删除已下载包";
            DeleteFileW(download.c_str());
            return false;
        }
        // Written before the package takes its name: an update.exe never waits without it.
        if (!WritePendingSignature(signaturePath, info.version, info.signature)) {
            LogRecord(kLogSource, 238) << L"保存升级包失败";
            DeleteFileW(download.c_str());
            return false;
        }
    }
    if (!MoveFileExW(download.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        LogRecord(kLogSource, 238) << L"保存升级包失败";
        DeleteFileW(download.c_str());
        DeleteFileW(signaturePath.c_str());
        return false;
    }
    LogRecord(kLogSource, 235) << L"MD5一致, 保存升级包";
    return true;
}

}  // namespace

WinMainImplement::WinMainImplement(HINSTANCE instance) : instance_(instance) {}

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
    OleUninitialize();
    return 0;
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
    LogRecord(kLogSource, 315) << L"启动升级, cid: " << cid;
    const std::wstring exeDirectory = GetExeDirectory();
    const std::wstring updateFolder = exeDirectory + L"\\update";
    CreateDirectories(updateFolder);
    // A record half-written by a run killed at that moment; the record itself is still whole.
    DeleteFileW((updateFolder + kPartialRecordName + L".tmp").c_str());

    cid_ = cid;
    // A signature left without its package (a run that ended between the two) vouches for nothing.
    if (!FileExists(updateFolder + L"\\update.exe")) DeleteFileW((updateFolder + kSignatureName).c_str());

    const std::wstring oldPackage = updateFolder + L"\\update_morrow.exe";
    if (FileExists(oldPackage)) {
        LogRecord(kLogSource, 324) << L"有旧包, 删除旧升级包";
        DeleteFileW(oldPackage.c_str());
    }
    if (LaunchPendingPackage()) {
        LogRecord(kLogSource, 331) << L"有新包, 直接升级";
        RequestExit();
        return;
    }

    const std::wstring versionLibrary = exeDirectory + L"\\morrow_version.dll";
    std::wstring localVersion;
    if (FileExists(versionLibrary))
        localVersion = GetFileVersionString(versionLibrary, VersionChoice::Product);

    std::wstring packagePath;
    QueryAndFetchPackage(ConfigEndpoint(), updateFolder, cid, localVersion, packagePath);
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
    const std::wstring source = UpdateFolder() + L"\\update.exe";
    if (!FileExists(source)) return false;
    const std::wstring signaturePath = UpdateFolder() + kSignatureName;
    std::wstring version, signature;
    if (PublisherKey() != nullptr) ReadPendingSignature(signaturePath, version, signature);
    const std::wstring target = RenameInPlace(source, L"update_morrow.exe");
    if (target.empty() || !FileExists(target)) return false;
    // Held from the check until the start: nobody may change the file in between.
    ScopedHandle hold;
    if (PublisherKey() != nullptr) {
        DeleteFileW(signaturePath.c_str());
        // The package waited in a folder others can write to: it is checked again under the name
        // it starts from, after the move, so what is checked is what starts.
        hold.reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!hold || !PackageVerifies(target, cid_, version, signature)) {
            hold.reset();
            LogRecord(kLogSource, 336) << L"待升级包签名无效, 删除";
            DeleteFileW(target.c_str());
            return false;
        }
    }
    LaunchProcess(target, L"", L"");
    return true;
}

void WinMainImplement::QueryAndFetchPackage(const std::wstring& endpoint, const std::wstring& updateFolder,
                                            const std::wstring& cid, const std::wstring& localVersion,
                                            std::wstring& packagePath) {
    LogRecord(kLogSource, 188) << L"local: " << localVersion;
    if (localVersion.empty()) return;

    const std::string configText = QueryConfigText(endpoint, cid);
    if (configText.empty()) {
        LogRecord(kLogSource, 253) << L"配置获取失败";
        return;
    }
    PackageInfo info;
    if (!info.ParsePackageInfo(configText)) return;
    LogRecord(kLogSource, 224) << L"配置获取成功";
    // The version text is the service's: it goes into the log escaped and bounded.
    LogRecord(kLogSource, 225) << L"remote: " << LogSafeText(info.version);

    if (CompareVersion(info.version, localVersion) != -1) {
        LogRecord(kLogSource, 247) << L"<Vantorel>本地文件最新，无需更新";
        ForgetPartialDownload(updateFolder);
        return;
    }

    const bool signedOnly = PublisherKey() != nullptr;
    if (signedOnly && DecodePackageSignature(WideToUtf8(info.signature)).empty()) {
        LogRecord(kLogSource, 229) << L"配置缺少有效签名, 不下载";
        ForgetPartialDownload(updateFolder);
        return;
    }

    const std::wstring download = updateFolder + kDownloadName;
    const std::wstring target = updateFolder + L"\\update.exe";
    const std::wstring signaturePath = updateFolder + kSignatureName;
    PartialDownload expected;
    expected.url = info.url;
    expected.md5 = info.md5;
    // With a publisher key the record's signature joins url and md5, so a partial download
    // resumes only for the very package the record names; without one it plays no part.
    expected.signature = signedOnly ? info.signature : std::wstring();
    // A cut-off download stays, with its record, for the next run to resume.
    if (!DownloadPackage(info.url, download, expected)) return;
    DeleteFileW((updateFolder + kPartialRecordName).c_str());
    if (KeepVerifiedPackage(download, target, signaturePath, info, cid)) packagePath = target;
}

bool WinMainImplement::DownloadPackage(const std::wstring& url, const std::wstring& targetPath,
                                       const PartialDownload& expected) {
    CreateDirectories(GetDirectoryPart(targetPath));
    auto job = std::make_shared<DownloadJob>(url, targetPath, expected);
    if (!job->answered || !job->done) return false;
    PartialDownload stored;
    const bool haveRecord = ReadPartialRecordFile(job->recordPath, &stored);
    job->from.offset = ResumeOffset(haveRecord ? &stored : nullptr, FileSizeOf(targetPath), expected.url,
                                    expected.md5, expected.signature);
    if (job->from.offset != 0) {
        job->from.validator = stored.validator;
        LogRecord(kLogSource, 271) << L"断点续传, 已有字节: " << job->from.offset;
    } else {
        // Nothing of it can be used: start clean, so no stale record outlives its file.
        DeleteFileW(job->recordPath.c_str());
        DeleteFileW(targetPath.c_str());
    }
    try {
        std::thread([job] { job->Run(); }).detach();
    } catch (...) {
        return false;
    }
    // The client bounds the body's pace itself; the wait for the response is bounded here, since
    // a stack may let a server trickle the headers in for as long as it likes. Past the deadline
    // the download thread is left to end by itself: it owns everything it touches.
    HANDLE either[] = {job->done.get(), job->answered.get()};
    if (WaitForMultipleObjects(2, either, FALSE, kDownloadAnswerDeadlineMs) == WAIT_TIMEOUT) {
        LogRecord(kLogSource, 277) << L"下载无应答, 放弃";
        return false;
    }
    WaitForSingleObject(job->done.get(), INFINITE);

    if (job->route == CWinHttp::Route::SystemProxy)
        LogRecord(kLogSource, 275) << L"直连失败, 经系统代理下载: " << job->proxy;
    if (job->route == CWinHttp::Route::RefusedByProxy)
        LogRecord(kLogSource, 276) << L"系统代理要求认证, 下载失败: " << job->proxy;
    if (job->from.offset != 0 && !job->state.resumed && job->state.total != 0)
        LogRecord(kLogSource, 273) << L"无法续传, 从头下载";
    if (!job->complete) {
        // What arrived is kept for the next run only when it can be resumed; anything else goes.
        if (job->state.onDisk != 0 && !job->state.validator.empty()) {
            job->keeper.Save(job->state.onDisk);
        } else {
            DeleteFileW(job->recordPath.c_str());
            DeleteFileW(targetPath.c_str());
        }
    }
    return job->complete;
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
