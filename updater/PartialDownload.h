#pragma once
#include <cstdint>
#include <string>

// What a cut-off package download leaves beside its partial file so a later run can resume it:
// the package it belongs to (url, expected md5, and the record's signature where packages are
// signed), the server's validator for the bytes (ETag or Last-Modified) and how many leading
// bytes of the file hold the body, and since when it is kept.
//
// Pure text handling: no file, window or network calls, any thread.
struct PartialDownload {
    std::wstring url;
    std::wstring md5;
    std::wstring signature;  // empty while packages carry none
    std::wstring validator;
    std::uint32_t bytes = 0;
    std::int64_t since = 0;  // seconds since 1970 UTC when the download began
};

// How long a partial download is kept for a resume; older ones are dropped.
constexpr std::int64_t kPartialKeepSeconds = 7 * 24 * 60 * 60;

// The record as the text of its file: a first line naming the format, then one "key=value" line
// per field. Every unit outside printable ASCII, and "%", is written as "%XXXX" (four hex digits
// of the UTF-16 unit), so any value fits on its line.
std::string FormatPartialRecord(const PartialDownload& record);

// Reads what FormatPartialRecord wrote. False (and *out untouched) for any other text: another
// first line (an older format's included), a missing, repeated or unknown key, a bad escape, a
// byte count that is not a plain decimal number below 4 GiB, a start time that is not a plain
// decimal number of seconds.
bool ParsePartialRecord(const std::string& text, PartialDownload* out);

// The byte offset a download of (url, md5, signature) may resume from, given the stored record
// (null when there is none) and the size of the partial file: the record's byte count when the
// record names exactly this package, has a validator and the file holds that many bytes;
// otherwise 0, which means start from zero.
std::uint32_t ResumeOffset(const PartialDownload* stored, std::uint64_t fileSize, const std::wstring& url,
                           const std::wstring& md5, const std::wstring& signature);

// True when the partial download is to be dropped at `now` (seconds since 1970 UTC): kept for
// longer than kPartialKeepSeconds, or begun more than a day in the future of the clock (which was
// then set back, so its age says nothing).
bool PartialDownloadExpired(const PartialDownload& record, std::int64_t now);
