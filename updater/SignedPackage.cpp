#include "updater/SignedPackage.h"

#include <windows.h>

#include <vector>

#include "support/Conversion.h"
#include "support/FileDigest.h"
#include "support/FolderFiles.h"
#include "support/Log.h"
#include "support/PathHelpers.h"
#include "support/ScopedHandle.h"
#include "support/WholeFile.h"
#include "updater/ConfigQuery.h"
#include "updater/IssuedWatermark.h"
#include "updater/PackageSignature.h"
#include "updater/SignedRecord.h"

namespace {

// The workflow's records keep the workflow's source name, whichever file writes them.
const char kLogSource[] = "WinMainImplement";
const char kPendingFirstLine[] = "morrow-pending 2\n";
// A real record is a few hundred bytes, the watermarks a line per cid; far larger is not ours.
const std::size_t kPendingFileLimit = 64 * 1024;
const std::size_t kIssuedFileLimit = 64 * 1024;

// Read through the handle FolderFiles checks: a link at the name is never read through.
std::string ReadSmallFile(const std::wstring& path, std::size_t limit) {
    std::vector<uint8_t> bytes;
    if (!FolderFiles::Containing(path).ReadWhole(GetFileNamePart(path), limit, bytes)) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

// Written under a temporary name, flushed and moved over the old file (FolderFiles::WriteWhole),
// so a run killed at any moment leaves either the old file or the new one, never half of one,
// and a link at either name is never written through.
bool WriteFileAtomically(const std::wstring& path, const std::string& text) {
    return FolderFiles::Containing(path).WriteWhole(GetFileNamePart(path), text);
}

// The kept watermarks; none when the file is missing or damaged (it is rewritten whole on the
// next accepted record).
std::vector<IssuedEntry> ReadWatermarks(const std::wstring& path) {
    std::vector<IssuedEntry> entries;
    ParseIssuedWatermarks(ReadSmallFile(path, kIssuedFileLimit), &entries);
    return entries;
}

void LogRefusal(RecordVerdict verdict) {
    switch (verdict) {
        case RecordVerdict::Accepted:
            break;
        case RecordVerdict::Malformed:
            LogRecord(kLogSource, 260) << L"配置签名记录不完整或格式错误, 不下载";
            break;
        case RecordVerdict::ControlCharacter:
            LogRecord(kLogSource, 261) << L"配置的cid或版本含控制字符, 不下载";
            break;
        case RecordVerdict::DelegationInvalid:
            LogRecord(kLogSource, 262) << L"配置的密钥委托无效, 不下载";
            break;
        case RecordVerdict::DelegationExpired:
            LogRecord(kLogSource, 263) << L"配置的密钥委托已过期, 不下载";
            break;
        case RecordVerdict::SignatureInvalid:
            LogRecord(kLogSource, 264) << L"配置签名验证失败, 不下载";
            break;
        case RecordVerdict::Expired:
            LogRecord(kLogSource, 265) << L"配置已过期, 不下载";
            break;
        case RecordVerdict::IssuedBeforeNewest:
            LogRecord(kLogSource, 266) << L"配置早于已接受的配置, 不下载";
            break;
    }
}

RecordCheck CheckV2(const RecordTrust& trust, const std::wstring& watermarkPath, const std::wstring& cid,
                    const SignedRecordV2& record) {
    const std::string cidText = WideToUtf8(cid);
    return CheckSignedRecordV2(trust.key, cidText, record, UnixNow(),
                               NewestIssued(ReadWatermarks(watermarkPath), cidText));
}

}  // namespace

std::int64_t UnixNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01; 11644473600 s lie between that and 1970-01-01.
    return static_cast<std::int64_t>(ticks / 10000000ull) - 11644473600LL;
}

std::uint32_t DownloadDeadlineMs(std::uint32_t size) {
    const std::uint64_t ms = static_cast<std::uint64_t>(size) * 1000 / (16 * 1024) + 60000;
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

AcceptedRecord Version1Record(const PackageInfo& info) {
    AcceptedRecord record;
    record.identity = info.signature;
    return record;
}

bool AcceptRecordBeforeDownload(const RecordTrust& trust, const std::wstring& watermarkPath,
                                const std::wstring& cid, const std::string& recordText,
                                const PackageInfo& info, AcceptedRecord* out) {
    SignedRecordV2 record;
    if (!ReadSignedRecordV2(recordText, &record)) {
        if (!trust.acceptsVersion1 || DecodePackageSignature(WideToUtf8(info.signature)).empty()) {
            LogRecord(kLogSource, 229) << L"配置缺少有效签名, 不下载";
            return false;
        }
        // Version 1 says nothing about size or dates: its signature is checked after the download.
        *out = Version1Record(info);
        return true;
    }
    const RecordCheck check = CheckV2(trust, watermarkPath, cid, record);
    if (check.verdict != RecordVerdict::Accepted) {
        LogRefusal(check.verdict);
        return false;
    }
    std::vector<IssuedEntry> entries = ReadWatermarks(watermarkPath);
    // A watermark that cannot be written weakens only the next run's check; this record passed.
    if (RaiseIssued(&entries, WideToUtf8(cid), check.issued))
        WriteFileAtomically(watermarkPath, FormatIssuedWatermarks(entries));
    out->version2 = true;
    out->text = recordText;
    out->sha256 = record.sha256;
    out->size = check.size;
    out->identity = Utf8ToWide(record.signature2);
    return true;
}

bool DownloadMatchesRecord(const RecordTrust& trust, const std::string& sha256, const std::wstring& cid,
                           const PackageInfo& info, const AcceptedRecord& record) {
    if (record.version2) {
        if (sha256 == record.sha256) return true;
        LogRecord(kLogSource, 244) << L"SHA-256不一致, 删除已下载包";
        return false;
    }
    if (VerifyPackageSignature(trust.key, WideToUtf8(cid), WideToUtf8(info.version), sha256,
                               WideToUtf8(info.signature)))
        return true;
    LogRecord(kLogSource, 243) << L"签名验证失败, 删除已下载包";
    return false;
}

bool PendingRecordText(const PackageInfo& info, const AcceptedRecord& record, std::string* text) {
    if (record.version2) {
        *text = kPendingFirstLine + record.text;
        return text->size() <= kPendingFileLimit;
    }
    // The signature's Base64, a line feed, then the version text to the end of the file.
    *text = WideToUtf8(info.signature) + "\n" + WideToUtf8(info.version);
    return true;
}

bool PendingPackageVerifies(const RecordTrust& trust, const std::wstring& watermarkPath,
                            const std::wstring& packagePath, const std::wstring& recordPath,
                            const std::wstring& cid, std::wstring* version) {
    const std::string content = ReadSmallFile(recordPath, kPendingFileLimit);
    const std::size_t firstLine = sizeof(kPendingFirstLine) - 1;
    if (content.compare(0, firstLine, kPendingFirstLine) == 0) {
        const std::string text = content.substr(firstLine);
        PackageInfo info;
        info.ParsePackageInfo(text);
        *version = info.version;
        SignedRecordV2 record;
        if (!ReadSignedRecordV2(text, &record)) return false;
        const RecordCheck check = CheckV2(trust, watermarkPath, cid, record);
        if (check.verdict != RecordVerdict::Accepted) return false;
        if (FileSizeOf(packagePath) != check.size) return false;
        return FileSha256(packagePath) == record.sha256;
    }
    if (!trust.acceptsVersion1) return false;
    const std::size_t lineFeed = content.find('\n');
    if (lineFeed == std::string::npos) return false;
    const std::string signature = content.substr(0, lineFeed);
    *version = Utf8ToWide(content.substr(lineFeed + 1));
    const std::string sha256 = FileSha256(packagePath);
    if (sha256.empty()) return false;
    return VerifyPackageSignature(trust.key, WideToUtf8(cid), content.substr(lineFeed + 1), sha256,
                                  signature);
}
