#pragma once
#include <cstdint>
#include <string>

// What a cut-off package download leaves beside its partial file so a later run can resume it:
// the package it belongs to (url, expected md5, and the record's signature where packages are
// signed), the server's validator for the bytes (ETag or Last-Modified) and how many leading
// bytes of the file hold the body.
//
// Pure text handling: no file, window or network calls, any thread.
struct PartialDownload {
    std::wstring url;
    std::wstring md5;
    std::wstring signature;  // empty while packages carry none
    std::wstring validator;
    std::uint32_t bytes = 0;
};

// The record as the text of its file: a first line naming the format, then one "key=value" line
// per field. Every unit outside printable ASCII, and "%", is written as "%XXXX" (four hex digits
// of the UTF-16 unit), so any value fits on its line.
std::string FormatPartialRecord(const PartialDownload& record);

// Reads what FormatPartialRecord wrote. False (and *out untouched) for any other text: another
// first line, a missing, repeated or unknown key, a bad escape, a byte count that is not a plain
// decimal number below 4 GiB.
bool ParsePartialRecord(const std::string& text, PartialDownload* out);

// The byte offset a download of (url, md5, signature) may resume from, given the stored record
// (null when there is none) and the size of the partial file: the record's byte count when the
// record names exactly this package, has a validator and the file holds that many bytes;
// otherwise 0, which means start from zero.
std::uint32_t ResumeOffset(const PartialDownload* stored, std::uint64_t fileSize, const std::wstring& url,
                           const std::wstring& md5, const std::wstring& signature);
