#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The newest "issued" time among the signed records a client accepted, per cid: a record issued
// before it is refused, so an older record cannot be replayed once a newer one was seen. Kept
// in a small file in the update folder; this is the text of that file. Pure text handling: no
// file, window or network calls, any thread, never throws.
//
// The text: a first line naming the format, then one line per cid:
//     <issued, "YYYY-MM-DDTHH:MM:SSZ"> " " <cid, UTF-8 bytes outside "!".."~" and "%" as %XX>
struct IssuedEntry {
    std::string cid;      // UTF-8
    std::int64_t issued;  // seconds since 1970 UTC
};

std::string FormatIssuedWatermarks(const std::vector<IssuedEntry>& entries);

// Reads what FormatIssuedWatermarks wrote. False (and *out untouched) for any other text: another
// first line, a line cut short, a time or escape that is not of its form, a cid named twice.
bool ParseIssuedWatermarks(const std::string& text, std::vector<IssuedEntry>* out);

// The newest issued time kept for the cid, or kNoneAccepted (SignedRecord.h).
std::int64_t NewestIssued(const std::vector<IssuedEntry>& entries, const std::string& cid);

// Keeps `issued` for the cid when it is newer than what is kept; true when the entries changed.
bool RaiseIssued(std::vector<IssuedEntry>* entries, const std::string& cid, std::int64_t issued);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970 UTC (years 0 to 9999); empty outside them.
std::string FormatRecordTime(std::int64_t seconds);
