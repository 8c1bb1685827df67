/*
 * Converts the per-cid list of newest accepted issue times to and from its text form.
 * FormatIssuedWatermarks writes the format line, then one line per entry built from
 * FormatRecordTime and Escape; ParseIssuedWatermarks reverses this with ParseRecordTime and
 * Unescape, using NewestIssued to refuse a cid seen twice. RaiseIssued only moves a cid's time
 * forward, appending the cid when it is new. Entries stay in a plain vector searched linearly, in
 * the order they were added.
 */
#include "updater/IssuedWatermark.h"

#include <cstdio>

#include "updater/SignedRecord.h"

namespace {

const char kFirstLine[] = "morrow-issued 1";
const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Escape(const std::string& cid) {
    std::string out;
    for (char c : cid) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from '!' to '~' other than '%' are kept as they are; everything else, including
        // the space and line feed that separate fields and lines, becomes %XX in uppercase hex,
        // e.g. a space gives "%20".
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string* out) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            // A raw space, control or non-ASCII byte is never written by Escape, so the line is
            // refused.
            if (c <= 0x20 || c >= 0x7F) return false;
            value.push_back(static_cast<char>(c));
            continue;
        }
        // Fewer than three characters left means the escape is cut short, e.g. a line ending in
        // "%4".
        if (text.size() - i < 3) return false;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        // Lowercase hex is refused too: HexValue accepts only the uppercase digits Escape writes.
        if (high < 0 || low < 0) return false;
        value.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    *out = value;
    return true;
}

// Civil date of days since 1970-01-01 (Howard Hinnant's civil_from_days).
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

}  // namespace

std::string FormatRecordTime(std::int64_t seconds) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    if (seconds < -62167219200LL || seconds > 253402300799LL) return std::string();
    // Division truncates toward zero, so a negative time has a negative remainder; e.g. -1 gives
    // days 0 and rest -1, corrected to days -1 and rest 86399, i.e. 23:59:59 on the day before.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    char text[32];
    // The range check above keeps the year within four digits, so the text is always 20
    // characters.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

std::string FormatIssuedWatermarks(const std::vector<IssuedEntry>& entries) {
    std::string text = std::string(kFirstLine) + "\n";
    for (const IssuedEntry& entry : entries)
        text += FormatRecordTime(entry.issued) + " " + Escape(entry.cid) + "\n";
    return text;
}

bool ParseIssuedWatermarks(const std::string& text, std::vector<IssuedEntry>* out) {
    std::size_t at = text.find('\n');
    if (at == std::string::npos || text.compare(0, at, kFirstLine) != 0) return false;
    std::vector<IssuedEntry> entries;
    // Every line, the last one included, must end in a line feed; text ending just after one ends
    // the loop. An empty line has no space and is refused.
    for (std::size_t start = at + 1; start < text.size(); start = at + 1) {
        at = text.find('\n', start);
        if (at == std::string::npos) return false;  // a line cut short: the file was not written whole
        const std::string line = text.substr(start, at - start);
        const std::size_t space = line.find(' ');
        IssuedEntry entry;
        // Any bad field or repeated cid refuses the whole text, so *out is only replaced after
        // every line has been read.
        if (space == std::string::npos || !ParseRecordTime(line.substr(0, space), &entry.issued) ||
            !Unescape(line.substr(space + 1), &entry.cid) ||
            NewestIssued(entries, entry.cid) != kNoneAccepted)
            return false;
        entries.push_back(entry);
    }
    *out = std::move(entries);
    return true;
}

std::int64_t NewestIssued(const std::vector<IssuedEntry>& entries, const std::string& cid) {
    for (const IssuedEntry& entry : entries)
        if (entry.cid == cid) return entry.issued;
    return kNoneAccepted;
}

bool RaiseIssued(std::vector<IssuedEntry>* entries, const std::string& cid, std::int64_t issued) {
    for (IssuedEntry& entry : *entries) {
        if (entry.cid != cid) continue;
        // An equal or older time is refused, so the same record seen again does not count as a
        // change.
        if (issued <= entry.issued) return false;
        entry.issued = issued;
        return true;
    }
    entries->push_back(IssuedEntry{cid, issued});
    return true;
}
