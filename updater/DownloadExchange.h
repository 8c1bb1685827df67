#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "updater/PackageStore.h"
#include "updater/PartialDownload.h"

// The package download as a bounded exchange: one resumable GET into the store's download file
// on a thread of its own, which the caller waits for with a deadline on the response.
//
// Threads and blocking: the caller (the workflow's pool thread) blocks until the download ends,
// or until the response deadline passes without an answer. The download runs on a helper thread
// of its own, which writes only the store's partial record and download file.
// Ownership: the helper owns everything it touches (its client, its copy of the store, the URL
// and the record it keeps, shared with the caller until the caller stops waiting); past the
// deadline it is left to end by itself. It is started through BackgroundThreads, so the
// process's end waits for it (WinMainImplement::Run).
// Failure: never throws; the result is false unless the whole body is on disk.

struct DownloadLimits {
    // A download that gets fewer than paceBytes within any span of paceSpanMs is given up.
    std::uint32_t paceBytes = 64 * 1024;
    std::uint32_t paceSpanMs = 60000;
    // The download's response must have come (the file ready for the body) by then.
    DWORD answerDeadlineMs = 60000;
    // The signed size (0: none): the response's length must equal it before any file is made,
    // and the whole download ends within DownloadDeadlineMs of it (SignedPackage.h), divided by
    // deadlineDivisor (1 but in the test copies, which shorten every time limit alike).
    std::uint32_t signedSize = 0;
    unsigned deadlineDivisor = 1;
    // Whether the file takes its whole length at once (a keyed build) or grows as the body comes.
    bool presize = true;
};

// Downloads `url` into store.DownloadPath(), resuming a partial download there when the store's
// partial record names `expected` (store.ResumeKeyFor). While the body arrives the partial
// record follows what is on disk. True only with the whole body on disk (the record is then
// still there; the caller drops it once the file is dealt with). On failure a cut-off download
// that can be resumed (some bytes and a validator from the server) stays with its record for
// the next run; anything else is deleted, except after a missed deadline, when the file and
// record are the helper's until it ends. Logs (source "WinMainImplement") 271 on a resume, 277
// when no response came in time, 275/276 when the download went through / was refused by the
// system proxy, 273 when a resume was asked for and the server sent the whole body, 278 when
// the length is not the signed size, 279 past the signed size's deadline.
bool DownloadPackage(const PackageStore& store, const std::wstring& url, const PartialDownload& expected,
                     const DownloadLimits& limits = DownloadLimits());
