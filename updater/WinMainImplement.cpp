#include "updater/WinMainImplement.h"

#include <objbase.h>
#include <ole2.h>
#include <shlwapi.h>

#include <new>

#include "Endpoint.h"
#include "http/WinHttp.h"
#include "support/Conversion.h"
#include "support/FileHelpers.h"
#include "support/Log.h"
#include "uikit/PaintManagerUI.h"
#include "updater/ConfigQuery.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameManage.h"
#include "updater/MainThreadDispatcher.h"
#include "updater/ThreadPool.h"
#include "updater/VersionLibrary.h"

namespace {
const wchar_t kInstanceEventName[] = L"Global\\417325F6_D4B4_4B02_9619_4617016008D5";
const char kLogSource[] = "WinMainImplement";
const int kMethodGet = 1;

// A download is written here first and takes the pending package's name only once its digest
// matches, so a run that dies mid-download never leaves an unchecked update\update.exe.
const wchar_t kDownloadName[] = L"\\update.download";

bool FileExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

std::wstring UpdateFolder() {
    return GetExeDirectory() + L"\\update";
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
    DeleteFileW((updateFolder + kDownloadName).c_str());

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
    QueryAndFetchPackage(MORROW_CONFIG_ENDPOINT_W, updateFolder, cid, localVersion, packagePath);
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
    const std::wstring target = RenameInPlace(source, L"update_morrow.exe");
    if (target.empty() || !FileExists(target)) return false;
    LaunchProcess(target, L"", L"");
    return true;
}

void WinMainImplement::QueryAndFetchPackage(const std::wstring& endpoint, const std::wstring& updateFolder,
                                            const std::wstring& cid, const std::wstring& localVersion,
                                            std::wstring& packagePath) {
    LogRecord(kLogSource, 188) << L"local: " << localVersion;
    if (localVersion.empty()) return;

    std::string configText;
    if (CWinHttp* http = new (std::nothrow) CWinHttp()) {
        const std::string url = BuildQueryUrl(endpoint, cid);
        // A reply larger than any usable one is refused anyway; stop reading it early.
        http->SetBodyLimit(static_cast<std::uint32_t>(kMaxConfigReplyBytes));
        const std::string body = http->Fetch(url.c_str(), kMethodGet, nullptr, nullptr, 0);
        configText = ParseConfigReply(body);
        http->Destroy();
    }
    if (configText.empty()) {
        LogRecord(kLogSource, 253) << L"配置获取失败";
        return;
    }
    PackageInfo info;
    if (!info.ParsePackageInfo(configText)) return;
    LogRecord(kLogSource, 224) << L"配置获取成功";
    LogRecord(kLogSource, 225) << L"remote: " << info.version;

    if (CompareVersion(info.version, localVersion) != -1) {
        LogRecord(kLogSource, 247) << L"<Vantorel>本地文件最新，无需更新";
        return;
    }

    const std::wstring download = updateFolder + kDownloadName;
    const std::wstring target = updateFolder + L"\\update.exe";
    if (!DownloadPackage(info.url, download)) {
        DeleteFileW(download.c_str());
        return;
    }
    const std::wstring digest = AnsiToWide(FileMd5(download));
    if (digest != info.md5) {
        LogRecord(kLogSource, 240) << L"MD5不一致, 删除已下载包";
        DeleteFileW(download.c_str());
        return;
    }
    LogRecord(kLogSource, 235) << L"MD5一致, 保存升级包";
    if (MoveFileExW(download.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        packagePath = target;
    } else {
        DeleteFileW(download.c_str());
    }
}

bool WinMainImplement::DownloadPackage(const std::wstring& url, const std::wstring& targetPath) {
    CWinHttp* http = new (std::nothrow) CWinHttp();
    CreateDirectories(GetDirectoryPart(targetPath));
    if (!http) return false;
    const bool complete = http->DownloadToFile(url.c_str(), targetPath.c_str());
    http->Destroy();
    return complete;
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
