/*
 * Reads the version 2 members out of a decrypted record's JSON and decides whether a record may be
 * acted on. ReadSignedRecordV2 parses with cJSON and collects each member's text, taking "size"
 * from the raw text through MemberValues so the exact digits the signature covers are kept.
 * CheckSignedRecordV2 then validates each member's form, rejects control characters in the cid and
 * version, resolves the signing key (root or delegated), verifies signature2 over
 * PackageStatementV2, and finally applies the expiry tolerance and the per-cid issued watermark.
 * The time and hex helpers are shared by both steps.
 */
#include "updater/SignedRecord.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "updater/PackageSignature.h"

namespace {

// Lets a unique_ptr own the tree cJSON_ParseWithLength returns, so every return and the catch path
// free it.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A member that is absent, not a string, or has a null valuestring reads as empty, and the form
// checks then turn that into Malformed.
std::string StringMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) && item->valuestring ? std::string(item->valuestring) : std::string();
}

// What the parser skips between tokens: every byte up to the space.
bool IsSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// Walks a JSON text the parser already accepted and gives the text of each value of the root
// object's members, in order: the parser keeps a number only as a double, and the signature
// covers the number as it was written. False when the text is not laid out as expected.
class MemberValues {
public:
    explicit MemberValues(const std::string& text) : text_(text) {}

    bool Read(std::vector<std::string>* values) {
        // Offsets are counted from after the mark so the walk starts where the parser's own
        // reading did.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;  // the parser skips a byte order mark
        SkipSpace();
        if (!Take('{')) return false;
        SkipSpace();
        if (Take('}')) return true;
        for (;;) {
            SkipSpace();
            if (!SkipString()) return false;
            SkipSpace();
            if (!Take(':')) return false;
            SkipSpace();
            // The value's text runs from here to wherever SkipValue stops, spaces excluded, so
            // "size": 1024.0 yields "1024.0" and ParseSize later refuses the dot.
            const std::size_t start = at_;
            if (!SkipValue(0)) return false;
            values->push_back(text_.substr(start, at_ - start));
            SkipSpace();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }

private:
    // Deeper than this is no record of ours; the parser refuses far less deep nesting anyway.
    static constexpr int kMaxDepth = 64;

    void SkipSpace() {
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    }
    bool Take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool SkipString() {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size()) return false;
                ++at_;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }
    // Nested objects and arrays are walked only to find where the value ends; their members are
    // not collected. Depth counts nesting below the root's member value.
    bool SkipValue(int depth) {
        if (at_ >= text_.size() || depth > kMaxDepth) return false;
        const char c = text_[at_];
        if (c == '"') return SkipString();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            SkipSpace();
            if (Take(close)) return true;
            for (;;) {
                SkipSpace();
                if (c == '{') {
                    if (!SkipString()) return false;
                    SkipSpace();
                    if (!Take(':')) return false;
                    SkipSpace();
                }
                if (!SkipValue(depth + 1)) return false;
                SkipSpace();
                if (Take(close)) return true;
                if (!Take(',')) return false;
            }
        }
        // A number or a literal: up to the next delimiter.
        const std::size_t start = at_;
        // Stops at the same bytes the parser treats as separators, so "true" or "-12e3" comes back
        // exactly as written.
        while (at_ < text_.size() && !IsSpace(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
               text_[at_] != ']')
            ++at_;
        return at_ > start;
    }

    // Holds a reference, so the text passed in must outlive the walker; NumberText keeps it alive
    // for the whole call.
    const std::string& text_;
    std::size_t at_ = 0;
};

// The written text of the member `name` of the root object (first match in any ASCII case) when
// it is a number; empty otherwise.
std::string NumberText(const std::string& text, const cJSON* root, const char* name) {
    // cJSON_GetObjectItem matches names without regard to case and returns the first match; its
    // position among root's children is the index into the walked values, which keep the same
    // member order, duplicates included.
    const cJSON* item = cJSON_GetObjectItem(root, name);
    if (!cJSON_IsNumber(item)) return std::string();
    std::size_t index = 0;
    for (const cJSON* child = root->child; child != nullptr && child != item; child = child->next) ++index;
    std::vector<std::string> values;
    // A walk that fails or finds fewer members than cJSON did gives empty text, which ParseSize
    // refuses as Malformed.
    if (!MemberValues(text).Read(&values) || index >= values.size()) return std::string();
    return values[index];
}

// With lowerOnly the record's sha256 must be lower-case; HexBytes passes false so a delegation key
// may use either case.
bool IsHex(const std::string& text, std::size_t length, bool lowerOnly) {
    if (text.size() != length) return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!(digit || lower || (upper && !lowerOnly))) return false;
    }
    return true;
}

std::string LowerHex(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Requires exactly 2 * count digits; for the 32-byte delegated key that is 64. Each pair is high
// nibble then low nibble, so "0aFF" gives 0x0A, 0xFF.
bool HexBytes(const std::string& hex, unsigned char* out, std::size_t count) {
    if (!IsHex(hex, count * 2, false)) return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
    return true;
}

// Accepts only plain decimal integers: at most 10 digits and no leading zero, so "0123", "-5",
// "1e3" and "" all fail. "4294967296" passes the length check but exceeds 0xFFFFFFFF and is
// refused.
bool ParseSize(const std::string& text, std::uint32_t* size) {
    if (text.empty() || text.size() > 10 || text[0] < '1' || text[0] > '9') return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *size = static_cast<std::uint32_t>(value);
    return true;
}

// The tolerance of 604800 s means a record expiring at second 1000 is still good at now = 605800
// and refused from 605801 on.
bool PastExpiry(std::int64_t now, std::int64_t expires) {
    // Both come from four-digit years, so the sum cannot overflow.
    return now > expires + kExpiryToleranceSeconds;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Treats January and February as the last months of the previous year so a leap day falls at
    // the end; month 3 then gives dayOfYear offset 0, month 1 gives (153 * 10 + 2) / 5 = 306.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

bool ParseRecordTime(const std::string& text, std::int64_t* seconds) {
    // YYYY-MM-DDTHH:MM:SSZ
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    // The shape is checked byte by byte first, so signs, spaces, fractions or offsets other than Z
    // fail before any number is read.
    if (text.size() != sizeof(kShape) - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
    }
    auto number = [&](std::size_t at, std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only February takes the leap correction; a year divisible by 100 but not 400 stays at 28
    // days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool HasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Any C0 byte or DEL, so a line feed in "v1\n" makes the cid or version refused as
        // ControlCharacter.
        if (c < 0x20 || c == 0x7F) return true;
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0080-U+009F are C2 80-C2 9F; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
        // Checks the third byte only when it exists, so a text ending in E2 80 is not read past
        // its end.
        if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

bool ReadSignedRecordV2(const std::string& recordText, SignedRecordV2* out) {
    // The catch turns any exception raised while building the strings into a plain refusal, so
    // callers see false instead.
    try {
        JsonPtr root(cJSON_ParseWithLength(recordText.c_str(), recordText.size()));
        // A text with no "signature2" member at all is not a version 2 record, which lets the
        // caller fall back to version 1; one with an empty or non-string signature2 is still
        // version 2 and fails later as Malformed.
        if (!cJSON_IsObject(root.get()) || cJSON_GetObjectItem(root.get(), "signature2") == nullptr)
            return false;
        SignedRecordV2 record;
        record.version = StringMember(root.get(), "version");
        record.sha256 = StringMember(root.get(), "sha256");
        record.size = NumberText(recordText, root.get(), "size");
        record.issued = StringMember(root.get(), "issued");
        record.expires = StringMember(root.get(), "expires");
        record.signature2 = StringMember(root.get(), "signature2");
        if (const cJSON* delegation = cJSON_GetObjectItem(root.get(), "delegation")) {
            // Set as soon as the member exists; a non-object delegation leaves its fields empty,
            // and HexBytes then refuses it as DelegationInvalid rather than treating the record as
            // undelegated.
            record.hasDelegation = true;
            if (cJSON_IsObject(delegation)) {
                record.delegation.key = StringMember(delegation, "key");
                record.delegation.expires = StringMember(delegation, "expires");
                record.delegation.signature = StringMember(delegation, "signature");
            }
        }
        *out = std::move(record);
        return true;
    } catch (...) {
        return false;
    }
}

RecordCheck CheckSignedRecordV2(const unsigned char* rootKey, const std::string& cid,
                                const SignedRecordV2& record, std::int64_t now, std::int64_t newestAccepted) {
    RecordCheck check;
    std::int64_t issued = 0, expires = 0;
    std::uint32_t size = 0;
    // Every form check runs before any signature work, so a broken record is Malformed whatever
    // else is wrong with it; the default verdict of check is Malformed.
    if (rootKey == nullptr || record.version.empty() || !IsHex(record.sha256, 64, true) ||
        !ParseSize(record.size, &size) || !ParseRecordTime(record.issued, &issued) ||
        !ParseRecordTime(record.expires, &expires) || DecodePackageSignature(record.signature2).empty())
        return check;
    if (HasControlCharacter(cid) || HasControlCharacter(record.version)) {
        check.verdict = RecordVerdict::ControlCharacter;
        return check;
    }
    // Stays the root key unless a delegation verifies; delegatedKey is only read after HexBytes
    // filled it.
    const unsigned char* signingKey = rootKey;
    unsigned char delegatedKey[kPublisherKeyBytes];
    if (record.hasDelegation) {
        std::int64_t delegationExpires = 0;
        const RecordDelegation& delegation = record.delegation;
        // The delegation statement is built from the lower-cased key text and the expiry as
        // written, so a key sent in upper-case hex still matches what the root key signed.
        if (!HexBytes(delegation.key, delegatedKey, sizeof delegatedKey) ||
            !ParseRecordTime(delegation.expires, &delegationExpires) ||
            !VerifyStatement(rootKey, DelegationStatement(LowerHex(delegation.key), delegation.expires),
                             delegation.signature)) {
            check.verdict = RecordVerdict::DelegationInvalid;
            return check;
        }
        if (PastExpiry(now, delegationExpires)) {
            check.verdict = RecordVerdict::DelegationExpired;
            return check;
        }
        signingKey = delegatedKey;
    }
    // Uses the members' texts as the record gives them, including the size's own digits, so a
    // number reformatted by a parser would not verify.
    const std::string statement =
        PackageStatementV2(cid, record.version, record.sha256, record.size, record.issued, record.expires);
    if (!VerifyStatement(signingKey, statement, record.signature2)) {
        check.verdict = RecordVerdict::SignatureInvalid;
        return check;
    }
    if (PastExpiry(now, expires)) {
        check.verdict = RecordVerdict::Expired;
        return check;
    }
    // Equal times pass, so checking the same record again before the pending package starts is
    // accepted after its watermark was raised.
    if (newestAccepted != kNoneAccepted && issued < newestAccepted) {
        check.verdict = RecordVerdict::IssuedBeforeNewest;
        return check;
    }
    check.verdict = RecordVerdict::Accepted;
    check.issued = issued;
    check.size = size;
    return check;
}
