#pragma once
#include <cstdint>
#include <string>

// Version 2 of the publisher's signed configuration record: read from the decrypted record and
// checked before anything is downloaded. Pure logic: no window, file or network calls. Any
// thread, never blocks, never throws; the clock is the caller's (`now`).
//
// The record's members besides version, url and md5 (clients without a publisher key ignore
// them all):
//   "sha256"      the installer's SHA-256, 64 lower-case hexadecimal digits
//   "size"        the installer's length, a JSON integer from 1 to 4294967295 (no fraction,
//                 no exponent, no leading zero)
//   "issued"      when it was signed, and "expires", until when it holds: UTC,
//                 "YYYY-MM-DDTHH:MM:SSZ"
//   "signature2"  standard Base64 of the Ed25519 signature over PackageStatementV2 of the cid,
//                 the version and the four members above, each as the record gives it
//   "delegation"  optional {"key": <64 hex>, "expires": <time>, "signature": <Base64>}: the root
//                 key's signature over DelegationStatement; signature2 is then by that key
// Members are found as the rest of the record's are: the first whose name matches without
// regard to ASCII case.

// A record, or a delegation, is refused once the local clock is this far past its expiry.
constexpr std::int64_t kExpiryToleranceSeconds = 7 * 24 * 60 * 60;
// `newestAccepted` of a cid no record was accepted for yet.
constexpr std::int64_t kNoneAccepted = INT64_MIN;

struct RecordDelegation {
    std::string key;
    std::string expires;
    std::string signature;
};

// The version 2 members as the record gives them (UTF-8); a member that is missing or not of its
// JSON type is empty. `size` is the number's own text.
struct SignedRecordV2 {
    std::string version;
    std::string sha256;
    std::string size;
    std::string issued;
    std::string expires;
    std::string signature2;
    bool hasDelegation = false;  // the member is there, whatever it holds
    RecordDelegation delegation;
};

// Reads the version 2 members of the record's JSON text (UTF-8). False when the text is not a
// JSON object or has no "signature2" member at all: not a version 2 record.
bool ReadSignedRecordV2(const std::string& recordText, SignedRecordV2* out);

// Why a version 2 record is refused, in the order the checks run; Accepted when none applies.
enum class RecordVerdict {
    Accepted,
    Malformed,           // a member missing or not of its form
    ControlCharacter,    // a line break or other control character in the cid or the version
    DelegationInvalid,   // the delegation is not of its form or not signed by the root key
    DelegationExpired,   // past the delegation's expiry by more than the tolerance
    SignatureInvalid,    // signature2 does not verify (under the delegated key when there is one)
    Expired,             // past the record's expiry by more than the tolerance
    IssuedBeforeNewest,  // issued before the newest record already accepted for this cid
};

struct RecordCheck {
    RecordVerdict verdict = RecordVerdict::Malformed;
    std::int64_t issued = 0;  // seconds since 1970 UTC; set when Accepted
    std::uint32_t size = 0;   // set when Accepted
};

// Every check of a version 2 record for `cid` (UTF-8) under the 32-byte root key, at `now`
// (seconds since 1970 UTC), given the newest `issued` already accepted for the cid. A null key
// accepts nothing (Malformed).
RecordCheck CheckSignedRecordV2(const unsigned char* rootKey, const std::string& cid,
                                const SignedRecordV2& record, std::int64_t now, std::int64_t newestAccepted);

// Seconds since 1970 UTC of a "YYYY-MM-DDTHH:MM:SSZ" text whose fields are in range (a real
// calendar date, hours 0-23, minutes and seconds 0-59); false for any other text.
bool ParseRecordTime(const std::string& text, std::int64_t* seconds);

// True when the UTF-8 text holds a C0 or C1 control character, DEL, or a Unicode line or
// paragraph separator.
bool HasControlCharacter(const std::string& text);
