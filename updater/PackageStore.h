#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "support/FileDigest.h"
#include "support/FolderFiles.h"
#include "support/ProcessLaunch.h"
#include "support/ScopedHandle.h"
#include "updater/ConfigQuery.h"
#include "updater/PartialDownload.h"
#include "updater/SignedPackage.h"

// The update folder and every file the workflow keeps in it. Nothing outside this class names
// one of them:
//   update.download    a package being downloaded, or cut off and waiting to be resumed; never
//                      started, it becomes update.exe only after the whole-file checks
//   update.partial     beside update.download: which package it belongs to and how much of it is
//                      on disk (PartialDownload.h); written through update.partial.tmp
//   update.exe         the verified package not yet started (the pending package)
//   update.exe.sig     in a build with a publisher key, beside update.exe: the signed record, so
//                      the package can be verified again the same way before it starts; written
//                      through update.exe.sig.tmp
//   update.issued      in a build with a publisher key: per cid, the newest "issued" time among
//                      the records that passed every check (IssuedWatermark.h); written through
//                      update.issued.tmp
//   update_morrow.exe  the pending package moved to the name it starts from (with a key: the name
//                      it is moved to once a copy of it started); deleted by the next run
//   installation.id    this installation's random id for staged releases (Rollout.h), made the
//                      first time a record rolls a release out to fewer than everyone; never sent
//
// Trust: with a publisher key (32 bytes of an Ed25519 public key, the root key) no package is kept
// or started unless the signed record names it (SignedPackage.h). A version 2 record is checked
// whole before any download (form, delegation, signature, expiry, issued order), a version 1
// record only where the store accepts those; a download that fails its digests is deleted. The
// pending package starts only when its signed version is newer than the installed one; it is
// copied into a start folder of its own (StartFolder.h), verified there the same way again while
// held open against change, and started from there, so no DLL planted in the update folder is
// ever loaded by it. Without a key signatures play no part and the package starts from the
// update folder under its start name.
//
// Files: the store's operations on the folder's names go through FolderFiles: renames and
// deletes retry while a scanner holds the file, and a name that is a link is never written,
// sized, deleted or moved through (the link itself is removed where the system allows).
// Files that are opened (update.download by the download, update.issued and update.exe.sig by
// SignedPackage.h, installation.id) are opened through FolderFiles::Open, which checks the handle
// it got rather than the name before it, so a link planted between a check and the open is not
// followed either; update.issued is written through a temporary file made new (never opening
// what is there), renamed over the name, which replaces a link rather than following it.
// Starting: when the system refuses to create the process the shell is asked (ProcessLaunch.h);
// when that fails too (consent declined, the file taken or gone) the failure is logged (341) and
// the package stays update.exe (with its signature) for the next run; it never counts as started.
//
// Ownership: a store is a small value (the folder's path and a borrowed key); copy it freely.
// It owns the files, not any handle: the only handle that leaves it is a Claim's hold.
// Threads: any; the operations keep no state in memory, only in the files. The workflow makes
// sure that two threads never work on the same file at once: the download thread writes only
// the partial record and update.download, the pool thread the rest, and the prompt's start
// (main thread) comes only after the pool thread has let go of the folder.
// Blocking: on the file system, and up to 10 s per rename or delete while a scanner holds the
// file; digests read the whole file. A start waits until the shell has returned.
// Failure: nothing throws; each operation answers with its result, and the ones that decide
// about a package write the workflow's log record (source "WinMainImplement") saying why.
class PackageStore {
public:
    // `folder` without trailing separator. `publisherKey`: 32 bytes that must outlive the store,
    // or null for a build that ignores signatures.
    // `acceptsVersion1`: with a key, version 1 records (a signature alone) are accepted too.
    // The tables of calls must outlive the store.
    PackageStore(std::wstring folder, const unsigned char* publisherKey, bool acceptsVersion1 = false,
                 const ProcessApi& processes = ProcessApi::System(),
                 const FileSystemApi& files = FileSystemApi::System());

    // The update folder of a program whose executable is in `exeDirectory` (no trailing
    // separator). No file system access.
    static std::wstring FolderIn(const std::wstring& exeDirectory);

    const std::wstring& Folder() const { return folder_; }
    bool Keyed() const { return publisherKey_ != nullptr; }
    std::wstring DownloadPath() const;  // update.download
    std::wstring PendingPath() const;   // update.exe

    // Start of a run: makes the folder (with every missing parent; the result is not checked)
    // and clears what an earlier run may have left half done: the temporary files of the partial
    // record and the watermarks, a pending signature without its package, the package started
    // last time (logged 324 when there is one; a file still in use simply stays), a partial
    // download that no record describes or that began more than seven days ago (logged 272), and
    // with a key the start folders of earlier runs.
    void Prepare() const;

    // ---- Starting the pending package.

    // The pending package made ready for its start: without a key moved to update_morrow.exe;
    // with one copied into a start folder of its own, checked there and held open (read sharing
    // only) so that nobody changes it until it has started. Move-only through its handle.
    struct Claim {
        std::wstring path;
        std::wstring startFolder;  // with a key: the folder made for this start
        ScopedHandle hold;
    };
    // Without a key: moves update.exe to update_morrow.exe (never over an existing one). With a
    // key: copies update.exe into a new start folder and verifies the copy there against its
    // pending record for `cid`, as before its download; a package that fails is deleted with its
    // record (logged 336), one whose signed version is not newer than `localVersion` too (logged
    // 337); one that cannot be copied stays (logged 339). update.exe and its record stay until a
    // start succeeded. False when there is no pending package or it cannot be made ready.
    bool ClaimPending(const std::wstring& cid, const std::wstring& localVersion, Claim* claim) const;

    enum class StartResult {
        None,     // no pending package, or none left after its checks
        Started,  // a process was created, or the shell reported success
        Kept,     // the start failed (logged 341): the package is update.exe again, for the next run
    };
    // ClaimPending, then StartClaimed.
    StartResult StartPending(const std::wstring& cid, const std::wstring& localVersion) const;
    // Starts a claimed package (ProcessLaunch.h) with no arguments in this process's working
    // folder. After a start the package no longer counts as pending: it is update_morrow.exe,
    // which the next run removes, and *claim is left empty. A failed start (logged 341) keeps
    // update.exe for the next run and removes a start folder's copy.
    StartResult StartClaimed(Claim* claim) const;
    // A claim in a start folder (a keyed one) that is not going to start, the prompt's "no": its
    // copy and its folder are removed, and *claim is left empty. An empty claim stays as it is.
    void ReleaseClaim(Claim* claim) const;

    // ---- The record and the download.

    // True when a record (its decrypted text and what ParsePackageInfo read from it) may lead on:
    // always without a key; with one, only after the checks of AcceptRecordBeforeDownload for
    // `cid`, which fill *accepted and keep the issued watermark. A refused record is logged
    // (229, 260-266) and any partial download is dropped.
    bool AdmitsRecord(const std::string& recordText, const PackageInfo& info, const std::wstring& cid,
                      AcceptedRecord* accepted) const;
    // What a partial download must match to be resumed for this record: its url and md5, and with
    // a key its signature.
    PartialDownload ResumeKeyFor(const PackageInfo& info, const AcceptedRecord& accepted) const;
    // After a successful query: a partial download kept for another package than `expected` goes
    // with its record (logged 274).
    void DropPartialOfAnotherPackage(const PartialDownload& expected) const;
    // Where a download of `expected` starts: the bytes of update.download that the partial record
    // vouches for (logged 271 with the count; *validator gets the server's validator for them,
    // *since, when given, the time the download began), or 0 after deleting the record and the
    // download, so nothing stale outlives its file.
    std::uint32_t ResumePoint(const PartialDownload& expected, std::wstring* validator,
                              std::int64_t* since = nullptr) const;
    // Replaces the partial record with `record`. Written under a temporary name and moved over
    // the old one, so a run killed at any moment leaves either the old record or the new one;
    // a record that cannot be written leaves the old one. Any thread (the download's own).
    void WritePartialRecord(const PartialDownload& record) const;
    // The partial record; false when it is missing, unreadable or not a record.
    bool ReadPartialRecord(PartialDownload* record) const;
    // Deletes the partial record (the download it described is whole, or gone).
    void DropPartialRecord() const;
    // Deletes the partial record and update.download.
    void ForgetPartialDownload() const;
    // False when update.download cannot be written as a plain file of the folder (a link there
    // that cannot be removed safely, a folder); nothing may be downloaded then.
    bool DownloadTargetUsable() const;

    // ---- Keeping a whole download.

    // Checks the whole update.download against its record for `cid`: the MD5 (upper-case hex,
    // compared exactly), and with a key what the accepted record signs (version 2: the SHA-256;
    // version 1: the signature), then writes the pending record, moves the download over
    // update.exe and drops the partial record. Logs 235 when kept; 240 (MD5 differs), 244
    // (SHA-256 differs) or 243 (signature fails), after which the download and its partial record
    // are deleted; 238 when it cannot be saved: a verified download whose move still fails after
    // the retries stays update.download with a partial record naming it whole, for the next run
    // (TakeWholeDownload). True when update.exe holds the verified package.
    // With a key, a version 2 record and `ready`: the download is held against writers while a
    // second thread copies it into a start folder and takes the SHA-256 of the copy there, held
    // open as ClaimPending holds its copy, and this thread takes the download's MD5. The copy's
    // SHA-256 is then the download's (the same bytes), checked as above. When the package is kept
    // and the copy matches the record (its signed size and SHA-256), *ready is that claim, for
    // StartClaimed at a "yes" in this run without a second copy and hash after it; otherwise
    // *ready stays empty and nothing of the copy is left. Without a start folder the download is
    // hashed itself, as it is when the copy cannot be read back.
    bool KeepVerified(const PackageInfo& info, const AcceptedRecord& accepted, const std::wstring& cid,
                      Claim* ready = nullptr) const;
    // A download an earlier run completed and verified but could not move: when the partial
    // record names `expected` (ResumeKeyFor), update.download holds all the bytes it counts (with
    // a version 2 record: the signed size) and their MD5 is the record's, logs 239 and keeps it
    // (KeepVerified) without a new download. False, touching nothing, when there is no such
    // download; otherwise true, with KeepVerified's answer in *kept.
    bool TakeWholeDownload(const PackageInfo& info, const AcceptedRecord& accepted, const std::wstring& cid,
                           bool* kept) const;

    // ---- Staged releases.

    // The installation's id (32 lower-case hexadecimal digits, Rollout.h) from installation.id.
    // When the file is missing, empty, too large or holds no id, a new id is drawn from the
    // system's random source and written whole through a temporary file. False (and `idText`
    // empty) when the file is there but cannot be read, or no id could be drawn or kept: drawing
    // one per run would let the installation into every staged release sooner or later.
    bool InstallationId(std::string* idText) const;

private:
    std::wstring File(const wchar_t* name) const;

    RecordTrust Trust() const { return RecordTrust{publisherKey_, acceptsVersion1_}; }
    void DropStalePartialDownload() const;
    bool ClaimKeyed(const std::wstring& cid, const std::wstring& localVersion, Claim* claim) const;
    // A new start folder with a copy of the folder's file `name` in it, held open for reading
    // only. False (with nothing of it left) when the folder, the copy or the hold fails.
    bool CopyToStartFolder(const wchar_t* name, Claim* made) const;
    // KeepVerified, with the early claim made into *early when it is given.
    bool KeepVerifiedWithCopy(const PackageInfo& info, const AcceptedRecord& accepted,
                              const std::wstring& cid, Claim* early) const;
    // KeepVerified's digests of update.download with a start copy: the MD5 of the download and
    // the SHA-256 of its copy in a start folder, both taken while the download is held against
    // writers. *early gets the copy, held, when its size and SHA-256 are the record's.
    FileDigestPair DigestsWithStartCopy(const AcceptedRecord& accepted, Claim* early) const;
    // Copies update.download into a new start folder and hashes the copy there: *sha256 gets its
    // SHA-256 (empty when it cannot be read), *early the copy when it matches `accepted`. False
    // when no copy could be made.
    bool CopyDownloadForStart(const AcceptedRecord& accepted, Claim* early, std::string* sha256) const;
    // Deletes the pending package and its record.
    void DropPending() const;

    std::wstring folder_;
    const unsigned char* publisherKey_;
    bool acceptsVersion1_;
    const ProcessApi* processes_;
    FolderFiles files_;
};
