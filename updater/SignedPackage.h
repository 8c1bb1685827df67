#pragma once
#include <cstdint>
#include <string>

struct PackageInfo;

// The checks a store with a publisher key (PackageStore.h) makes of a record and of the package
// it names: before the download (the whole signed record, SignedRecord.h), after it (the
// digests), and before the pending package starts (the record kept beside it, checked again the
// same way). Each refusal writes the workflow's log record that says why (source
// "WinMainImplement"). The store names the files; these functions take their paths.
//
// Version 2 records are the rule; version 1 records (a "signature" alone, PackageSignature.h) are
// accepted only where `acceptsVersion1` says so, and a record carrying both is checked as
// version 2.
//
// Threads: any; blocks on small file reads and writes and on the digests. Never throws.

// What the workflow acts on once a record passed its checks before the download.
struct AcceptedRecord {
    bool version2 = false;
    std::string text;        // the decrypted record (UTF-8), kept beside the pending package
    std::string sha256;      // version 2: the installer's SHA-256, lower-case hexadecimal
    std::uint32_t size = 0;  // version 2: the installer's length; 0 for version 1
    std::wstring identity;   // the record's signature: names the very package, for a resume
};

// The keys of a check: the root key (32 bytes) and whether version 1 records are accepted.
struct RecordTrust {
    const unsigned char* key;
    bool acceptsVersion1;
};

// Checks the decrypted record for `cid` before anything is downloaded, "current" records
// included. On success fills *out and, for version 2, keeps the record's issued time as the
// cid's newest in the watermark file (written atomically). False after the log record of the
// refusal.
bool AcceptRecordBeforeDownload(const RecordTrust& trust, const std::wstring& watermarkPath,
                                const std::wstring& cid, const std::string& recordText,
                                const PackageInfo& info, AcceptedRecord* out);

// What a version 1 record says, for a store that accepts it: its signature identifies it.
AcceptedRecord Version1Record(const PackageInfo& info);

// After the download and its MD5 check: version 2, the installer's SHA-256 equals the record's;
// version 1, its signature verifies over it. False after the log record of the refusal.
bool DownloadMatchesRecord(const RecordTrust& trust, const std::string& sha256, const std::wstring& cid,
                           const PackageInfo& info, const AcceptedRecord& record);

// What is kept beside the pending package to check it again (the store writes it): version 2, a
// first line naming the form and the record's text; version 1, the signature, a line feed and the
// version. False when it would be larger than PendingPackageVerifies reads.
bool PendingRecordText(const PackageInfo& info, const AcceptedRecord& record, std::string* text);

// True when the package at `packagePath` (which the caller holds open against writers) is the one
// the record kept at `recordPath` vouches for, checked as before its download (version 2: every
// record check, then its SHA-256 and size) or, for version 1, by its signature. *version gets the
// record's version text when one could be read.
bool PendingPackageVerifies(const RecordTrust& trust, const std::wstring& watermarkPath,
                            const std::wstring& packagePath, const std::wstring& recordPath,
                            const std::wstring& cid, std::wstring* version);

// The download's overall deadline for a package of `size` bytes: size at 16 KiB/s, plus 60 s.
std::uint32_t DownloadDeadlineMs(std::uint32_t size);

// Seconds since 1970 UTC by the local clock.
std::int64_t UnixNow();
