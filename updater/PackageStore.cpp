#include "updater/PackageStore.h"

#include <shlwapi.h>
#include <wincrypt.h>

#include <thread>
#include <utility>
#include <vector>

#include "support/Conversion.h"
#include "support/FileHelpers.h"
#include "support/FolderFiles.h"
#include "support/Log.h"
#include "support/LogText.h"
#include "support/VersionText.h"
#include "support/WholeFile.h"
#include "updater/Rollout.h"
#include "updater/StartFolder.h"

namespace {
// The workflow's records keep the source name they always had, whichever file writes them.
const char kLogSource[] = "WinMainImplement";

const wchar_t kDownloadName[] = L"update.download";
const wchar_t kPartialRecordName[] = L"update.partial";
const wchar_t kPartialRecordTemporaryName[] = L"update.partial.tmp";
const wchar_t kPendingName[] = L"update.exe";
const wchar_t kSignatureName[] = L"update.exe.sig";
const wchar_t kSignatureTemporaryName[] = L"update.exe.sig.tmp";
const wchar_t kStartName[] = L"update_morrow.exe";
const wchar_t kInstallationIdName[] = L"installation.id";
const wchar_t kIssuedName[] = L"update.issued";
const wchar_t kIssuedTemporaryName[] = L"update.issued.tmp";

const std::size_t kRecordFileLimit = 64 * 1024;
// The id and its line feed; anything larger is not one.
const std::size_t kInstallationIdFileLimit = 64;

// `count` bytes from the system's random source (CryptGenRandom: on every Windows since 2000).
bool SystemRandom(unsigned char* bytes, DWORD count) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    const bool drawn = CryptGenRandom(provider, count, bytes) != FALSE;
    CryptReleaseContext(provider, 0);
    return drawn;
}

// Removes a start folder made for a start that did not happen.
void DropStartFolder(PackageStore::Claim* claim) {
    claim->hold.reset();
    if (!claim->path.empty()) DeleteFileW(claim->path.c_str());
    if (!claim->startFolder.empty()) RemoveDirectoryW(claim->startFolder.c_str());
}

}  // namespace

PackageStore::PackageStore(std::wstring folder, const unsigned char* publisherKey, bool acceptsVersion1,
                           const ProcessApi& processes, const FileSystemApi& files)
    : folder_(std::move(folder)),
      publisherKey_(publisherKey),
      acceptsVersion1_(acceptsVersion1),
      processes_(&processes),
      files_(folder_, files) {}

std::wstring PackageStore::FolderIn(const std::wstring& exeDirectory) {
    return exeDirectory + L"\\update";
}

std::wstring PackageStore::File(const wchar_t* name) const {
    return folder_ + L"\\" + name;
}

std::wstring PackageStore::DownloadPath() const {
    return File(kDownloadName);
}

std::wstring PackageStore::PendingPath() const {
    return File(kPendingName);
}

void PackageStore::Prepare() const {
    CreateDirectories(folder_);
    // Start folders of earlier runs: their installers have long been running or done.
    if (Keyed()) RemoveStartFolders();
    // A record half-written by a run killed at that moment; the record itself is still whole.
    files_.Delete(kPartialRecordTemporaryName);
    files_.Delete(kIssuedTemporaryName);
    files_.Delete(kSignatureTemporaryName);
    DropStalePartialDownload();
    // A signature left without its package (a run that ended between the two) vouches for nothing.
    if (!files_.IsFile(kPendingName)) files_.Delete(kSignatureName);
    if (files_.IsFile(kStartName)) {
        LogRecord(kLogSource, 324) << L"有旧包, 删除旧升级包";
        files_.Delete(kStartName);
    }
}

void PackageStore::DropPending() const {
    files_.Delete(kPendingName);
    files_.Delete(kSignatureName);
}

bool PackageStore::ClaimPending(const std::wstring& cid, const std::wstring& localVersion,
                                Claim* claim) const {
    if (!files_.IsFile(kPendingName)) return false;
    if (Keyed()) return ClaimKeyed(cid, localVersion, claim);
    if (!files_.Move(kPendingName, kStartName, false)) return false;
    claim->path = File(kStartName);
    return true;
}

bool PackageStore::ClaimKeyed(const std::wstring& cid, const std::wstring& localVersion, Claim* claim) const {
    // The copy that starts is the copy that is checked: in a folder nobody else may write to,
    // held open against change from the check until the start.
    Claim made;
    if (!CopyToStartFolder(kPendingName, &made)) {
        // No place to check it in: it waits for a run that has one.
        LogRecord(kLogSource, 339) << L"无法准备启动目录, 保留待升级包, 错误码: " << GetLastError();
        return false;
    }
    std::wstring version;
    const bool verifies =
        files_.IsFile(kSignatureName) &&
        PendingPackageVerifies(Trust(), File(kIssuedName), made.path, File(kSignatureName), cid, &version);
    if (!verifies) {
        DropStartFolder(&made);
        LogRecord(kLogSource, 336) << L"待升级包签名无效, 删除";
        DropPending();
        return false;
    }
    // Only forward: an older (or the same) release, however genuine, is not installed again.
    if (CompareVersion(localVersion, version) != 1) {
        DropStartFolder(&made);
        LogRecord(kLogSource, 337) << L"待升级包版本不高于本地版本, 删除: " << LogSafeText(version);
        DropPending();
        return false;
    }
    *claim = std::move(made);
    return true;
}

bool PackageStore::CopyToStartFolder(const wchar_t* name, Claim* made) const {
    made->startFolder = CreateStartFolder();
    if (!made->startFolder.empty()) {
        made->path = made->startFolder + L"\\" + kStartName;
        if (files_.CopyOut(name, made->path))
            made->hold.reset(CreateFileW(made->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (made->hold) return true;
    const DWORD error = GetLastError();
    DropStartFolder(made);
    *made = Claim();
    SetLastError(error);
    return false;
}

bool PackageStore::CopyDownloadForStart(const AcceptedRecord& accepted, Claim* early,
                                        std::string* sha256) const {
    Claim made;
    if (!CopyToStartFolder(kDownloadName, &made)) return false;
    // Taken of the copy in its start folder, held: what would start is what is checked.
    *sha256 = FileSha256(made.path);
    if (FileSizeOf(made.path) == accepted.size && *sha256 == accepted.sha256)
        *early = std::move(made);
    else
        DropStartFolder(&made);
    return true;
}

FileDigestPair PackageStore::DigestsWithStartCopy(const AcceptedRecord& accepted, Claim* early) const {
    const std::wstring download = DownloadPath();
    // Nobody may write the download from before the copy starts until the MD5 and the copy are
    // both done: the copy holds the very bytes the MD5 is taken of, so the SHA-256 of the copy
    // is the download's, and the same bytes are not hashed twice.
    // Checked as held (FolderFiles::Open): a link at the name is never read through.
    ScopedHandle hold = files_.Open(kDownloadName, GENERIC_READ, FILE_SHARE_READ, false);
    if (!hold) return FileDigests(download);
    bool copied = false;
    std::string copySha256;
    std::thread copier;
    try {
        // The copy and its SHA-256 on a thread of their own while this one takes the MD5.
        copier = std::thread([this, &accepted, early, &copied, &copySha256] {
            try {
                copied = CopyDownloadForStart(accepted, early, &copySha256);
            } catch (...) {
                copied = false;
            }
        });
    } catch (...) {
        // No thread: the copy is made after the MD5.
        copied = CopyDownloadForStart(accepted, early, &copySha256);
    }
    FileDigestPair digests;
    digests.md5 = FileMd5(download);
    if (copier.joinable()) copier.join();
    // No start copy (no start folder, say), or one that could not be read back (held by a
    // scanner): the download itself is hashed, still held, rather than refused for it.
    digests.sha256 = copied && !copySha256.empty() ? copySha256 : FileSha256(download);
    return digests;
}

PackageStore::StartResult PackageStore::StartPending(const std::wstring& cid,
                                                     const std::wstring& localVersion) const {
    Claim claim;
    if (!ClaimPending(cid, localVersion, &claim)) return StartResult::None;
    return StartClaimed(&claim);
}

void PackageStore::ReleaseClaim(Claim* claim) const {
    if (!claim->startFolder.empty()) DropStartFolder(claim);
    *claim = Claim();
}

PackageStore::StartResult PackageStore::StartClaimed(Claim* started) const {
    Claim claim = std::move(*started);
    *started = Claim();
    const LaunchOutcome outcome = StartProgram(claim.path, L"", L"", *processes_);
    if (outcome.started) {
        if (Keyed()) {
            // What started is the copy; the original must not start again at the next run.
            if (!files_.Move(kPendingName, kStartName, true)) files_.Delete(kPendingName);
            files_.Delete(kSignatureName);
        }
        return StartResult::Started;
    }
    LogRecord(kLogSource, 341) << L"升级包启动失败, 保留待下次启动, 错误码: " << outcome.processError
                               << L", 外壳错误码: " << outcome.shellError;
    if (Keyed())
        DropStartFolder(&claim);
    else
        files_.Move(kStartName, kPendingName, false);
    return files_.IsFile(kPendingName) ? StartResult::Kept : StartResult::None;
}

bool PackageStore::AdmitsRecord(const std::string& recordText, const PackageInfo& info,
                                const std::wstring& cid, AcceptedRecord* accepted) const {
    if (!Keyed() || AcceptRecordBeforeDownload(Trust(), File(kIssuedName), cid, recordText, info, accepted))
        return true;
    ForgetPartialDownload();
    return false;
}

PartialDownload PackageStore::ResumeKeyFor(const PackageInfo& info, const AcceptedRecord& accepted) const {
    PartialDownload expected;
    expected.url = info.url;
    expected.md5 = info.md5;
    // With a publisher key the record's signature joins url and md5, so a partial download
    // resumes only for the very package the record names; without one it plays no part.
    expected.signature = Keyed() ? accepted.identity : std::wstring();
    return expected;
}

void PackageStore::DropPartialOfAnotherPackage(const PartialDownload& expected) const {
    PartialDownload stored;
    if (!ReadPartialRecord(&stored)) return;
    if (stored.url == expected.url && stored.md5 == expected.md5 && stored.signature == expected.signature)
        return;
    LogRecord(kLogSource, 274) << L"配置已指向其他包, 删除未完成的下载";
    ForgetPartialDownload();
}

void PackageStore::DropStalePartialDownload() const {
    PartialDownload stored;
    if (ReadPartialRecord(&stored)) {
        if (!PartialDownloadExpired(stored, UnixNow())) return;
        LogRecord(kLogSource, 272) << L"未完成的下载已超过7天, 删除";
        ForgetPartialDownload();
    } else if (files_.IsFile(kDownloadName) || files_.IsFile(kPartialRecordName)) {
        // Nothing says what it is: it could never be resumed.
        ForgetPartialDownload();
    }
}

std::uint32_t PackageStore::ResumePoint(const PartialDownload& expected, std::wstring* validator,
                                        std::int64_t* since) const {
    PartialDownload stored;
    const bool haveRecord = ReadPartialRecord(&stored);
    const std::uint32_t offset = ResumeOffset(haveRecord ? &stored : nullptr, files_.SizeOf(kDownloadName),
                                              expected.url, expected.md5, expected.signature);
    if (offset != 0) {
        *validator = stored.validator;
        if (since) *since = stored.since;
        LogRecord(kLogSource, 271) << L"断点续传, 已有字节: " << offset;
    } else {
        ForgetPartialDownload();
    }
    return offset;
}

void PackageStore::WritePartialRecord(const PartialDownload& record) const {
    // Through update.partial.tmp, flushed to the disk before it takes the record's name: after a
    // power cut the record never names bytes it was not written with.
    files_.WriteWhole(kPartialRecordName, FormatPartialRecord(record));
}

bool PackageStore::ReadPartialRecord(PartialDownload* record) const {
    std::vector<uint8_t> bytes;
    if (!files_.ReadWhole(kPartialRecordName, kRecordFileLimit, bytes)) return false;
    return ParsePartialRecord(std::string(bytes.begin(), bytes.end()), record);
}

void PackageStore::DropPartialRecord() const {
    files_.Delete(kPartialRecordName);
}

void PackageStore::ForgetPartialDownload() const {
    DropPartialRecord();
    files_.Delete(kDownloadName);
}

bool PackageStore::DownloadTargetUsable() const {
    return files_.Claimable(kDownloadName);
}

bool PackageStore::KeepVerified(const PackageInfo& info, const AcceptedRecord& accepted,
                                const std::wstring& cid, Claim* ready) const {
    Claim early;
    const bool kept = KeepVerifiedWithCopy(info, accepted, cid, ready ? &early : nullptr);
    if (kept && ready && early.hold) {
        *ready = std::move(early);
        early = Claim();
    }
    ReleaseClaim(&early);
    return kept;
}

bool PackageStore::KeepVerifiedWithCopy(const PackageInfo& info, const AcceptedRecord& accepted,
                                        const std::wstring& cid, Claim* early) const {
    const std::wstring download = DownloadPath();
    FileDigestPair digests;
    if (files_.IsFile(kDownloadName)) {
        if (Keyed() && early && accepted.version2) {
            // A "yes" in this run then starts the copy at once.
            digests = DigestsWithStartCopy(accepted, early);
        } else if (Keyed()) {
            digests = FileDigests(download);
        } else {
            digests.md5 = FileMd5(download);
        }
    }
    if (digests.md5.empty() || AnsiToWide(digests.md5) != info.md5) {
        LogRecord(kLogSource, 240) << L"MD5不一致, 删除已下载包";
        ForgetPartialDownload();
        return false;
    }
    if (Keyed()) {
        if (!DownloadMatchesRecord(Trust(), digests.sha256, cid, info, accepted)) {
            ForgetPartialDownload();
            return false;
        }
        // Written before the package takes its name: an update.exe never waits without it. Through
        // a new temporary file, flushed, then renamed over the name: never written through a link.
        std::string pendingRecord;
        if (!PendingRecordText(info, accepted, &pendingRecord) ||
            !files_.WriteWhole(kSignatureName, pendingRecord)) {
            LogRecord(kLogSource, 238) << L"保存升级包失败";
            ForgetPartialDownload();
            return false;
        }
    }
    if (!files_.Move(kDownloadName, kPendingName, true)) {
        LogRecord(kLogSource, 238) << L"保存升级包失败";
        // Verified bytes are not thrown away because a scanner held them: the partial record says
        // the download is whole, and the next run checks it again and offers it.
        PartialDownload whole = ResumeKeyFor(info, accepted);
        PartialDownload stored;
        if (ReadPartialRecord(&stored)) {
            whole.validator = stored.validator;
            whole.since = stored.since;
        }
        if (whole.since == 0) whole.since = UnixNow();
        whole.bytes = static_cast<std::uint32_t>(files_.SizeOf(kDownloadName));
        if (whole.bytes != 0) WritePartialRecord(whole);
        // The record was written for this download, not for whatever update.exe holds.
        if (Keyed()) files_.Delete(kSignatureName);
        return false;
    }
    DropPartialRecord();
    LogRecord(kLogSource, 235) << L"MD5一致, 保存升级包";
    return true;
}

bool PackageStore::TakeWholeDownload(const PackageInfo& info, const AcceptedRecord& accepted,
                                     const std::wstring& cid, bool* kept) const {
    PartialDownload stored;
    if (!ReadPartialRecord(&stored)) return false;
    const PartialDownload expected = ResumeKeyFor(info, accepted);
    if (stored.url != expected.url || stored.md5 != expected.md5 || stored.signature != expected.signature ||
        stored.bytes == 0 || files_.SizeOf(kDownloadName) != stored.bytes)
        return false;
    // A signed size tells a cut-off download at once; otherwise only the digest does (a cut-off
    // download never has the package's).
    if (Keyed() && accepted.version2 && stored.bytes != accepted.size) return false;
    if (AnsiToWide(FileMd5(DownloadPath())) != info.md5) return false;
    LogRecord(kLogSource, 239) << L"已下载的完整包, 重新校验";
    *kept = KeepVerified(info, accepted, cid);
    return true;
}

bool PackageStore::InstallationId(std::string* idText) const {
    idText->clear();
    const FolderFiles files(folder_);
    // Read through the handle that was checked: a link at the name is never read through.
    ScopedHandle file = files.Open(kInstallationIdName, GENERIC_READ, FILE_SHARE_READ, false);
    // Held or unreadable this time (not merely missing): it is kept for the runs to come.
    if (!file && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (file) {
        std::vector<uint8_t> bytes;
        switch (ReadWholeHandle(file.get(), kInstallationIdFileLimit, bytes)) {
            case WholeFileResult::kOk: {
                std::string text(bytes.begin(), bytes.end());
                if (!text.empty() && text.back() == '\n') text.pop_back();
                if (IsInstallationIdText(text)) {
                    *idText = text;
                    return true;
                }
                break;  // damaged: a new id replaces it
            }
            case WholeFileResult::kEmpty:
            case WholeFileResult::kTooLarge:
                break;
            default:
                // Held or unreadable this time: it is kept for the runs to come.
                return false;
        }
    }
    file.reset();  // the new id replaces it by name
    unsigned char bytes[kInstallationIdBytes];
    if (!SystemRandom(bytes, sizeof bytes)) return false;
    const std::string made = InstallationIdText(bytes);
    if (!files.WriteWhole(kInstallationIdName, made + "\n")) return false;
    *idText = made;
    return true;
}
