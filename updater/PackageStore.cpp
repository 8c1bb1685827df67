#include "updater/PackageStore.h"

#include <shlwapi.h>
#include <wincrypt.h>

#include <utility>
#include <vector>

#include "support/Conversion.h"
#include "support/FileHelpers.h"
#include "support/FolderFiles.h"
#include "support/Log.h"
#include "support/WholeFile.h"
#include "updater/Rollout.h"

namespace {
// The workflow's records keep the source name they always had, whichever file writes them.
const char kLogSource[] = "WinMainImplement";

const wchar_t kDownloadName[] = L"update.download";
const wchar_t kPartialRecordName[] = L"update.partial";
const wchar_t kPartialRecordTemporaryName[] = L"update.partial.tmp";
const wchar_t kPendingName[] = L"update.exe";
const wchar_t kSignatureName[] = L"update.exe.sig";
const wchar_t kStartName[] = L"update_morrow.exe";
const wchar_t kInstallationIdName[] = L"installation.id";
const wchar_t kIssuedName[] = L"update.issued";
const wchar_t kIssuedTemporaryName[] = L"update.issued.tmp";

const std::size_t kRecordFileLimit = 64 * 1024;
// The id and its line feed; anything larger is not one.
const std::size_t kInstallationIdFileLimit = 64;

bool FileExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

// `count` bytes from the system's random source (CryptGenRandom: on every Windows since 2000).
bool SystemRandom(unsigned char* bytes, DWORD count) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    const bool drawn = CryptGenRandom(provider, count, bytes) != FALSE;
    CryptReleaseContext(provider, 0);
    return drawn;
}

}  // namespace

PackageStore::PackageStore(std::wstring folder, const unsigned char* publisherKey, bool acceptsVersion1)
    : folder_(std::move(folder)), publisherKey_(publisherKey), acceptsVersion1_(acceptsVersion1) {}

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
    // A record half-written by a run killed at that moment; the record itself is still whole.
    DeleteFileW(File(kPartialRecordTemporaryName).c_str());
    DeleteFileW(File(kIssuedTemporaryName).c_str());
    DropStalePartialDownload();
    // A signature left without its package (a run that ended between the two) vouches for nothing.
    if (!FileExists(PendingPath())) DeleteFileW(File(kSignatureName).c_str());
    const std::wstring started = File(kStartName);
    if (FileExists(started)) {
        LogRecord(kLogSource, 324) << L"有旧包, 删除旧升级包";
        DeleteFileW(started.c_str());
    }
}

bool PackageStore::ClaimPending(const std::wstring& cid, Claim* claim) const {
    const std::wstring source = PendingPath();
    if (!FileExists(source)) return false;
    const std::wstring signaturePath = File(kSignatureName);
    const std::wstring target = RenameInPlace(source, kStartName);
    if (target.empty() || !FileExists(target)) return false;
    // Held from the check until the start: nobody may change the file in between.
    ScopedHandle hold;
    if (Keyed()) {
        // The package waited in a folder others can write to: it is checked again under the name
        // it starts from, after the move, so what is checked is what starts.
        hold.reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        std::wstring version;
        const bool verifies =
            hold && PendingPackageVerifies(Trust(), File(kIssuedName), target, signaturePath, cid, &version);
        DeleteFileW(signaturePath.c_str());
        if (!verifies) {
            hold.reset();
            LogRecord(kLogSource, 336) << L"待升级包签名无效, 删除";
            DeleteFileW(target.c_str());
            return false;
        }
    }
    claim->path = target;
    claim->hold = std::move(hold);
    return true;
}

bool PackageStore::StartPending(const std::wstring& cid) const {
    Claim claim;
    if (!ClaimPending(cid, &claim)) return false;
    LaunchProcess(claim.path, L"", L"");
    return true;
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
    } else if (FileExists(DownloadPath()) || FileExists(File(kPartialRecordName))) {
        // Nothing says what it is: it could never be resumed.
        ForgetPartialDownload();
    }
}

std::uint32_t PackageStore::ResumePoint(const PartialDownload& expected, std::wstring* validator,
                                        std::int64_t* since) const {
    PartialDownload stored;
    const bool haveRecord = ReadPartialRecord(&stored);
    const std::uint32_t offset = ResumeOffset(haveRecord ? &stored : nullptr, FileSizeOf(DownloadPath()),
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
    FolderFiles(folder_).WriteWhole(kPartialRecordName, FormatPartialRecord(record));
}

bool PackageStore::ReadPartialRecord(PartialDownload* record) const {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(File(kPartialRecordName), kRecordFileLimit, bytes) != WholeFileResult::kOk)
        return false;
    return ParsePartialRecord(std::string(bytes.begin(), bytes.end()), record);
}

void PackageStore::DropPartialRecord() const {
    DeleteFileW(File(kPartialRecordName).c_str());
}

void PackageStore::ForgetPartialDownload() const {
    DropPartialRecord();
    DeleteFileW(DownloadPath().c_str());
}

bool PackageStore::KeepVerified(const PackageInfo& info, const AcceptedRecord& accepted,
                                const std::wstring& cid) const {
    const std::wstring download = DownloadPath();
    const std::wstring signaturePath = File(kSignatureName);
    FileDigestPair digests;
    if (Keyed())
        digests = FileDigests(download);
    else
        digests.md5 = FileMd5(download);
    if (AnsiToWide(digests.md5) != info.md5) {
        LogRecord(kLogSource, 240) << L"MD5不一致, 删除已下载包";
        DeleteFileW(download.c_str());
        return false;
    }
    if (Keyed()) {
        if (!DownloadMatchesRecord(Trust(), digests.sha256, cid, info, accepted)) {
            DeleteFileW(download.c_str());
            return false;
        }
        // Written before the package takes its name: an update.exe never waits without it.
        if (!WritePendingRecord(signaturePath, info, accepted)) {
            LogRecord(kLogSource, 238) << L"保存升级包失败";
            DeleteFileW(download.c_str());
            return false;
        }
    }
    if (!MoveFileExW(download.c_str(), PendingPath().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        LogRecord(kLogSource, 238) << L"保存升级包失败";
        DeleteFileW(download.c_str());
        DeleteFileW(signaturePath.c_str());
        return false;
    }
    LogRecord(kLogSource, 235) << L"MD5一致, 保存升级包";
    return true;
}

bool PackageStore::InstallationId(std::string* idText) const {
    idText->clear();
    const FolderFiles files(folder_);
    if (files.IsFile(kInstallationIdName)) {
        std::vector<uint8_t> bytes;
        switch (ReadWholeFile(files.PathOf(kInstallationIdName), kInstallationIdFileLimit, bytes)) {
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
    unsigned char bytes[kInstallationIdBytes];
    if (!SystemRandom(bytes, sizeof bytes)) return false;
    const std::string made = InstallationIdText(bytes);
    if (!files.WriteWhole(kInstallationIdName, made + "\n")) return false;
    *idText = made;
    return true;
}
