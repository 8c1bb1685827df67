/*
 * Turns a partial download's record into line-based text and back, and decides from a parsed
 * record where a download resumes and when the record is too old to keep. FormatPartialRecord
 * writes the format line, the four string fields escaped, then the byte count and the start time.
 * ParsePartialRecord accepts only that shape, with each key exactly once. ResumeOffset and
 * PartialDownloadExpired work on the parsed fields alone.
 */
#include "updater/PartialDownload.h"

#include <cstddef>

namespace {

const char kFirstLine[] = "morrow-partial-download 2";
const char kHex[] = "0123456789ABCDEF";

// Printable ASCII other than '%' is kept as it is; any other unit, space included, becomes '%' and
// four upper-case hex digits, high nibble first. A space (0x20) gives %0020 and '%' gives %0025.
void AppendEscaped(std::string* out, const std::wstring& value) {
    for (wchar_t unit : value) {
        if (unit > 0x20 && unit < 0x7F && unit != L'%') {
            out->push_back(static_cast<char>(unit));
            continue;
        }
        out->push_back('%');
        for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(unit >> shift) & 0xF]);
    }
}

// Only upper-case digits count, as AppendEscaped writes them, so an escape with a lower-case digit
// makes the whole value unreadable.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::wstring* out) {
    std::wstring value;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (c <= 0x20 || c >= 0x7F) return false;
            value.push_back(static_cast<wchar_t>(c));
            continue;
        }
        // An escape needs the '%' and four more characters; fewer left in the text means the value
        // was cut off.
        if (text.size() - i < 5) return false;
        unsigned unit = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int digit = HexValue(text[i + k]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        value.push_back(static_cast<wchar_t>(unit));
        // Skips the four digits just read; the loop's own increment then moves past the last one.
        i += 4;
    }
    *out = value;
    return true;
}

bool ParseCount(const std::string& text, std::uint32_t* out) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can reach 9999999999, so the value is summed in 64 bits and anything above
    // 4294967295 is refused rather than wrapped.
    if (value > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

bool ParseSeconds(const std::string& text, std::int64_t* out) {
    // At most twelve digits and no sign allowed, so the value stays below 10^12 and cannot
    // overflow; a negative start time is refused.
    if (text.empty() || text.size() > 12) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

}  // namespace

std::string FormatPartialRecord(const PartialDownload& record) {
    std::string text = std::string(kFirstLine) + "\n";
    const struct {
        const char* key;
        const std::wstring* value;
    } fields[] = {{"url", &record.url},
                  {"md5", &record.md5},
                  {"signature", &record.signature},
                  {"validator", &record.validator}};
    for (const auto& field : fields) {
        text += field.key;
        text += '=';
        AppendEscaped(&text, *field.value);
        text += '\n';
    }
    text += "bytes=" + std::to_string(record.bytes) + "\n";
    text += "since=" + std::to_string(record.since) + "\n";
    return text;
}

bool ParsePartialRecord(const std::string& text, PartialDownload* out) {
    PartialDownload record;
    size_t at = text.find('\n');
    if (at == std::string::npos || text.compare(0, at, kFirstLine) != 0) return false;
    unsigned seen = 0;
    for (size_t start = at + 1; start < text.size(); start = at + 1) {
        at = text.find('\n', start);
        if (at == std::string::npos) return false;  // a line cut short: the file was not written whole
        const std::string line = text.substr(start, at - start);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        const char* keys[] = {"url", "md5", "signature", "validator", "bytes", "since"};
        std::wstring* targets[] = {&record.url,       &record.md5, &record.signature,
                                   &record.validator, nullptr,     nullptr};
        size_t index = 0;
        while (index < 6 && key != keys[index]) ++index;
        // seen holds one bit per key, in the order of keys. A repeated key finds its bit already
        // set and fails the record. After the loop all six bits (0x3F) must be set.
        if (index == 6 || (seen & (1u << index))) return false;
        seen |= 1u << index;
        bool ok = false;
        // Slots 4 and 5 have no string target: index 4 is the byte count and index 5 is the start
        // time.
        if (targets[index])
            ok = Unescape(value, targets[index]);
        else if (index == 4)
            ok = ParseCount(value, &record.bytes);
        else
            ok = ParseSeconds(value, &record.since);
        if (!ok) return false;
    }
    if (seen != 0x3F) return false;
    *out = record;
    return true;
}

std::uint32_t ResumeOffset(const PartialDownload* stored, std::uint64_t fileSize, const std::wstring& url,
                           const std::wstring& md5, const std::wstring& signature) {
    // A record with no validator or no bytes never resumes, whatever file it sits beside.
    if (stored == nullptr || stored->validator.empty() || stored->bytes == 0) return 0;
    if (stored->url != url || stored->md5 != md5 || stored->signature != signature) return 0;
    // With bytes=1000, a file of 800 bytes gives 0. A file of 1200 bytes gives 1000, and the bytes
    // past that count are not used.
    if (fileSize < stored->bytes) return 0;
    return stored->bytes;
}

bool PartialDownloadExpired(const PartialDownload& record, std::int64_t now) {
    const std::int64_t kDaySeconds = 24 * 60 * 60;
    // With since=0 and the limit of 604800 s, a now of 604801 expires the record. A since more
    // than 86400 s ahead of now also expires it.
    return now - record.since > kPartialKeepSeconds || record.since - now > kDaySeconds;
}
