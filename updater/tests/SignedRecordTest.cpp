// Version 2 signed records and the issued watermark, over tables of named cases. Records are
// signed here with keys generated for the run (the library's signer); the end-to-end tests check
// the publisher tool's records against the program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "updater/IssuedWatermark.h"
#include "updater/PackageSignature.h"
#include "updater/SignedRecord.h"
#include "updater/tests/TestPublisher.h"

namespace {

// Sixty-four lower-case hex digits, the only digest form accepted; CheckTable's 64-character
// upper-case digest is Malformed.
const char kDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// 2026-12-13T00:00:00Z, the clock of every case unless it says otherwise.
const std::int64_t kNow = 1797120000;
// Seconds in one day, the unit of CheckTable's expiry tolerance and of the watermark offsets.
const std::int64_t kDay = 86400;

using Key = TestPublisher;

// A record's version 2 members; Sign fills signature2 (and the delegation's signature) as a
// publisher would.
struct Fields {
    // The defaults make a record that the root signs into Accepted at kNow: issued 1036800 seconds
    // (12 days) before kNow, and expiring 30 days after issued, at 1796083200 + 2592000 =
    // 1798675200.
    std::string cid = "gw01";
    std::string version = "1.0.0.2";
    std::string sha256 = kDigest;
    // Kept as text: the check wants plain decimal with no leading zero, fraction or exponent,
    // above zero and at most 4294967295.
    std::string size = "1048576";
    std::string issued = "2026-12-01T00:00:00Z";
    std::string expires = "2026-12-31T00:00:00Z";
    // Left empty until Signed or Delegated fills it.
    std::string signature2;
    bool delegated = false;
    // The default delegation expiry lies after kNow, so a delegation built from it is still valid
    // at kNow.
    std::string delegationKey, delegationExpires = "2027-06-01T00:00:00Z", delegationSignature;

    // cid is not copied: CheckSignedRecordV2 takes it as its own argument, so the record ties to
    // its cid only through the signed statement, which is why "another cid" fails on the
    // signature.
    SignedRecordV2 Record() const {
        SignedRecordV2 record;
        record.version = version;
        record.sha256 = sha256;
        record.size = size;
        record.issued = issued;
        record.expires = expires;
        record.signature2 = signature2;
        record.hasDelegation = delegated;
        record.delegation = {delegationKey, delegationExpires, delegationSignature};
        return record;
    }
};

// before edits the defaults ahead of signing, so the edited values are covered by signature2 and
// the case reaches checks other than the signature.
Fields Signed(const Key& key, std::function<void(Fields&)> before = nullptr) {
    Fields fields;
    if (before) before(fields);
    // The signature covers all six members, cid included, in the statement order that the
    // Statements test fixes.
    fields.signature2 = key.Sign(PackageStatementV2(fields.cid, fields.version, fields.sha256, fields.size,
                                                    fields.issued, fields.expires));
    return fields;
}

// Signed by `online`, which the root delegated to until `until`.
Fields Delegated(const Key& root, const Key& online, const std::string& until) {
    // The record itself is signed by the online key; the root signs only the online key's hex and
    // the delegation's expiry.
    Fields fields = Signed(online);
    fields.delegated = true;
    fields.delegationKey = online.Hex();
    fields.delegationExpires = until;
    fields.delegationSignature = root.Sign(DelegationStatement(online.Hex(), until));
    return fields;
}

TEST(SignedRecord, Statements) {
    // A fixed tag line, then each member on its own line with size as text; the last line also
    // ends with a line feed.
    EXPECT_EQ("morrow-package-v2\ngw01\n1.0.0.2\n" + std::string(kDigest) +
                  "\n1024\n2026-12-01T00:00:00Z\n2026-12-31T00:00:00Z\n",
              PackageStatementV2("gw01", "1.0.0.2", kDigest, "1024", "2026-12-01T00:00:00Z",
                                 "2026-12-31T00:00:00Z"));
    // The delegation statement binds the delegated key's text and its expiry, so editing either
    // one invalidates the root's signature.
    EXPECT_EQ("morrow-delegation-v1\nabcd\n2027-01-01T00:00:00Z\n",
              DelegationStatement("abcd", "2027-01-01T00:00:00Z"));
}

TEST(SignedRecord, ReadTable) {
    // size keeps the JSON number's own text (1.024e3 stays 1.024e3), and a string size leaves it
    // empty; the member name matches in any case and the first match wins ("SIZE":77 before
    // "size":88 gives 77), even after braces inside nested values and strings. A null delegation
    // still sets hasDelegation. Every text read as version 2 here has a signature2 member.
    const struct {
        const char* name;
        std::string text;
        bool version2;
        std::string size;
        bool hasDelegation;
        std::string delegationKey;
    } cases[] = {
        {"all members",
         R"({"version":"1.0","sha256":"ab","size":1024,"issued":"i","expires":"e","signature2":"s"})", true,
         "1024", false, ""},
        {"size written with an exponent keeps its text", R"({"signature2":"s","size":1.024e3})", true,
         "1.024e3", false, ""},
        {"size with a fraction keeps its text", R"({"signature2":"s","size": 1024.0 })", true, "1024.0",
         false, ""},
        {"size as a string is no number", R"({"signature2":"s","size":"1024"})", true, "", false, ""},
        {"size found in any case, after nested values",
         R"({"a":{"b":[1,{"c":"}]"}]},"x":"\"}","SIZE":77,"size":88,"signature2":"s"})", true, "77", false,
         ""},
        {"delegation read", R"({"signature2":"s","delegation":{"key":"k","expires":"e","signature":"d"}})",
         true, "", true, "k"},
        {"delegation that is no object is still there", R"({"signature2":"s","delegation":null})", true, "",
         true, ""},
        {"version 1 record", R"({"version":"1.0","signature":"s"})", false, "", false, ""},
        {"not an object", R"(["signature2"])", false, "", false, ""},
        {"not JSON", "{", false, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedRecordV2 record;
        // ASSERT, so a text read the wrong way gets no further checks that would only repeat the
        // failure.
        ASSERT_EQ(c.version2, ReadSignedRecordV2(c.text, &record));
        if (!c.version2) continue;
        EXPECT_EQ(c.size, record.size);
        EXPECT_EQ(c.hasDelegation, record.hasDelegation);
        EXPECT_EQ(c.delegationKey, record.delegation.key);
    }
    // Members are copied as given, without checking their form: "i" and "e" are read here, and
    // only CheckSignedRecordV2 judges them.
    SignedRecordV2 record;
    ASSERT_TRUE(ReadSignedRecordV2(
        R"({"version":"1.0","sha256":"ab","size":5,"issued":"i","expires":"e","signature2":"s"})", &record));
    EXPECT_EQ("1.0", record.version);
    EXPECT_EQ("ab", record.sha256);
    EXPECT_EQ("i", record.issued);
    EXPECT_EQ("e", record.expires);
    EXPECT_EQ("s", record.signature2);
}

TEST(SignedRecord, CheckTable) {
    const Key root, online, stranger;
    // edit takes the fields by value and changes them after signing, so the signature no longer
    // matches the changed members.
    auto edit = [](Fields fields, std::function<void(Fields&)> change) {
        change(fields);
        return fields;
    };
    const Fields good = Signed(root);
    // The seconds of the good record's issued time: a newest watermark equal to it is still
    // accepted, and one second later gives IssuedBeforeNewest.
    const std::int64_t issued = 1796083200;  // 2026-12-01T00:00:00Z
    const struct {
        const char* name;
        Fields fields;
        std::int64_t now;
        // kNoneAccepted means no record has been accepted yet for the cid, so any issued time
        // passes the watermark.
        std::int64_t newest;
        // Tolerance cases: the expiry 1798675200 plus 604800 seconds is accepted and one second
        // more is Expired, so the seven days are inclusive. 4294967295 (2^32 - 1) is the largest
        // size, and 2^32 is Malformed. With a delegation present the record must be signed by the
        // delegated key, so a root signature gives SignatureInvalid.
        RecordVerdict verdict;
    } cases[] = {
        {"signed by the root", good, kNow, kNoneAccepted, RecordVerdict::Accepted},
        {"issued when the newest accepted was", good, kNow, issued, RecordVerdict::Accepted},
        {"Chinese cid", Signed(root, [](Fields& f) { f.cid = "\xE6\xB8\xA0\xE9\x81\x93"; }), kNow,
         kNoneAccepted, RecordVerdict::Accepted},
        {"largest size", Signed(root, [](Fields& f) { f.size = "4294967295"; }), kNow, kNoneAccepted,
         RecordVerdict::Accepted},
        {"expired less than the tolerance ago", good, 1798675200 + 7 * kDay, kNoneAccepted,
         RecordVerdict::Accepted},
        {"expired more than the tolerance ago", good, 1798675200 + 7 * kDay + 1, kNoneAccepted,
         RecordVerdict::Expired},
        {"issued before the newest accepted", good, kNow, issued + 1, RecordVerdict::IssuedBeforeNewest},
        {"signed by a delegated key", Delegated(root, online, "2027-06-01T00:00:00Z"), kNow, kNoneAccepted,
         RecordVerdict::Accepted},
        {"delegated key named in upper case",
         edit(Delegated(root, online, "2027-06-01T00:00:00Z"),
              [&](Fields& f) { f.delegationKey = online.Hex(true); }),
         kNow, kNoneAccepted, RecordVerdict::Accepted},
        {"delegation expired", Delegated(root, online, "2026-12-01T00:00:00Z"), kNow, kNoneAccepted,
         RecordVerdict::DelegationExpired},
        {"key the root never delegated", Delegated(stranger, online, "2027-06-01T00:00:00Z"), kNow,
         kNoneAccepted, RecordVerdict::DelegationInvalid},
        {"delegation's expiry edited",
         edit(Delegated(root, online, "2027-06-01T00:00:00Z"),
              [](Fields& f) { f.delegationExpires = "2099-06-01T00:00:00Z"; }),
         kNow, kNoneAccepted, RecordVerdict::DelegationInvalid},
        {"delegation without a key",
         edit(Delegated(root, online, "2027-06-01T00:00:00Z"), [](Fields& f) { f.delegationKey.clear(); }),
         kNow, kNoneAccepted, RecordVerdict::DelegationInvalid},
        {"record by the delegated key without its delegation", Signed(online), kNow, kNoneAccepted,
         RecordVerdict::SignatureInvalid},
        {"delegation present, record signed by the root",
         edit(Delegated(root, online, "2027-06-01T00:00:00Z"),
              [&](Fields& f) { f.signature2 = good.signature2; }),
         kNow, kNoneAccepted, RecordVerdict::SignatureInvalid},
        {"another key", Signed(stranger), kNow, kNoneAccepted, RecordVerdict::SignatureInvalid},
        {"another cid", edit(good, [](Fields& f) { f.cid = "gw02"; }), kNow, kNoneAccepted,
         RecordVerdict::SignatureInvalid},
        {"version edited", edit(good, [](Fields& f) { f.version = "1.0.0.3"; }), kNow, kNoneAccepted,
         RecordVerdict::SignatureInvalid},
        {"size edited", edit(good, [](Fields& f) { f.size = "1048577"; }), kNow, kNoneAccepted,
         RecordVerdict::SignatureInvalid},
        {"issued edited", edit(good, [](Fields& f) { f.issued = "2026-12-02T00:00:00Z"; }), kNow,
         kNoneAccepted, RecordVerdict::SignatureInvalid},
        {"expiry edited", edit(good, [](Fields& f) { f.expires = "2027-12-31T00:00:00Z"; }), kNow,
         kNoneAccepted, RecordVerdict::SignatureInvalid},
        {"line feed in the version", Signed(root, [](Fields& f) { f.version = "1\n2"; }), kNow, kNoneAccepted,
         RecordVerdict::ControlCharacter},
        {"line feed in the cid", Signed(root, [](Fields& f) { f.cid = "a\n1"; }), kNow, kNoneAccepted,
         RecordVerdict::ControlCharacter},
        {"line separator in the version", Signed(root, [](Fields& f) { f.version = "1\xE2\x80\xA8"; }), kNow,
         kNoneAccepted, RecordVerdict::ControlCharacter},
        {"digest in upper case", Signed(root, [](Fields& f) { f.sha256 = std::string(64, 'A'); }), kNow,
         kNoneAccepted, RecordVerdict::Malformed},
        {"digest missing", edit(good, [](Fields& f) { f.sha256.clear(); }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"size zero", Signed(root, [](Fields& f) { f.size = "0"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"size 4 GiB", Signed(root, [](Fields& f) { f.size = "4294967296"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"size with a fraction", Signed(root, [](Fields& f) { f.size = "1024.0"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"size with an exponent", Signed(root, [](Fields& f) { f.size = "1e3"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"size with a leading zero", Signed(root, [](Fields& f) { f.size = "01024"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"negative size", Signed(root, [](Fields& f) { f.size = "-1"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"issued without its zone", Signed(root, [](Fields& f) { f.issued = "2026-12-01T00:00:00"; }), kNow,
         kNoneAccepted, RecordVerdict::Malformed},
        {"expiry on the 30th of February",
         Signed(root, [](Fields& f) { f.expires = "2027-02-30T00:00:00Z"; }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
        {"signature without its padding", edit(good, [](Fields& f) { f.signature2.resize(86); }), kNow,
         kNoneAccepted, RecordVerdict::Malformed},
        {"empty version", Signed(root, [](Fields& f) { f.version.clear(); }), kNow, kNoneAccepted,
         RecordVerdict::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The root's key is the only trust anchor; the cid is passed alongside the record, as the
        // program passes it.
        const RecordCheck check =
            CheckSignedRecordV2(root.Key(), c.fields.cid, c.fields.Record(), c.now, c.newest);
        EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(check.verdict));
        // An accepted check reports the issued time in seconds and the size as a number, both
        // derived from the record's text.
        if (c.verdict == RecordVerdict::Accepted) {
            std::int64_t issuedSeconds = 0;
            ASSERT_TRUE(ParseRecordTime(c.fields.issued, &issuedSeconds));
            EXPECT_EQ(issuedSeconds, check.issued);
            // stoul reads the decimal text, which the check has already bounded to at most
            // 4294967295.
            EXPECT_EQ(std::stoul(c.fields.size), check.size);
        }
    }
    // With no root key even the good record is Malformed, so a missing key never leads to
    // acceptance.
    EXPECT_EQ(
        static_cast<int>(RecordVerdict::Malformed),
        static_cast<int>(CheckSignedRecordV2(nullptr, "gw01", good.Record(), kNow, kNoneAccepted).verdict))
        << "no root key accepts nothing";
}

// Years divisible by 100 but not by 400 have no 29 February, while those divisible by 400 do; the
// largest case, 253402300799, needs 64-bit seconds.
TEST(SignedRecord, RecordTimeTable) {
    const struct {
        const char* text;
        bool valid;
        std::int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-13T00:00:00Z", true, kNow},
        {"2024-02-29T23:59:59Z", true, 1709251199},
        {"2000-02-29T12:00:00Z", true, 951825600},
        {"9999-12-31T23:59:59Z", true, 253402300799LL},
        {"2100-02-29T00:00:00Z", false, 0},
        {"2023-02-29T00:00:00Z", false, 0},
        {"2026-04-31T00:00:00Z", false, 0},
        {"2026-13-01T00:00:00Z", false, 0},
        {"2026-00-01T00:00:00Z", false, 0},
        {"2026-01-00T00:00:00Z", false, 0},
        {"2026-01-01T24:00:00Z", false, 0},
        {"2026-01-01T00:60:00Z", false, 0},
        {"2026-01-01T00:00:60Z", false, 0},
        {"2026-01-01 00:00:00Z", false, 0},
        {"2026-01-01T00:00:00z", false, 0},
        {"2026-01-01T00:00:00+00:00", false, 0},
        {"2026-1-01T00:00:00Z", false, 0},
        {"+026-01-01T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 so a valid parse must actually write the result, since 0 is itself a valid
        // answer.
        std::int64_t seconds = -1;
        EXPECT_EQ(c.valid, ParseRecordTime(c.text, &seconds));
        if (!c.valid) continue;
        EXPECT_EQ(c.seconds, seconds);
        // Valid texts round-trip exactly, so formatting zero-pads every field and writes an
        // upper-case T and Z.
        EXPECT_EQ(c.text, FormatRecordTime(seconds));
    }
}

TEST(SignedRecord, ControlCharacterTable) {
    // Flagged: C0 controls (tab, CR, LF, NUL), DEL, the C1 control encoded C2 85, and the line and
    // paragraph separators. The no-break space C2 A0 shares its lead byte with C1 and the en dash
    // shares E2 80 with the separators, yet neither is flagged, so the check looks at whole
    // sequences.
    const struct {
        const char* name;
        std::string text;
        bool control;
    } cases[] = {
        {"plain", "1.0.0.2", false},
        {"Chinese", "\xE6\xB8\xA0\xE9\x81\x93", false},
        {"no-break space", "1\xC2\xA0", false},
        {"line feed", "1\n", true},
        {"carriage return", "\r1", true},
        {"tab", "1\t2", true},
        {"NUL", std::string("1\0", 2), true},
        {"DEL", "1\x7F", true},
        {"next line (C1)", "1\xC2\x85", true},
        {"line separator", "\xE2\x80\xA8", true},
        {"paragraph separator", "\xE2\x80\xA9", true},
        {"en dash shares the lead bytes", "\xE2\x80\x93", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control, HasControlCharacter(c.text));
    }
}

TEST(IssuedWatermark, RoundTripAndRaise) {
    std::vector<IssuedEntry> entries;
    // A cid with no entry answers kNoneAccepted.
    EXPECT_EQ(kNoneAccepted, NewestIssued(entries, "gw01"));
    EXPECT_TRUE(RaiseIssued(&entries, "gw01", kNow));
    // RaiseIssued returns true only when it stores a strictly later time; an earlier or equal time
    // leaves the entry as it was.
    EXPECT_FALSE(RaiseIssued(&entries, "gw01", kNow - 1)) << "never lowered";
    EXPECT_FALSE(RaiseIssued(&entries, "gw01", kNow));
    EXPECT_TRUE(RaiseIssued(&entries, "gw01", kNow + 1));
    // Any byte string is a cid, space, percent sign and line feed included.
    EXPECT_TRUE(RaiseIssued(&entries, "\xE6\xB8\xA0 %\n", kNow - kDay));
    // An empty cid with time 0 is a real entry, told apart from kNoneAccepted by the lookup below
    // returning 0.
    EXPECT_TRUE(RaiseIssued(&entries, "", 0));
    const std::string text = FormatIssuedWatermarks(entries);
    // A header line, then one line per cid in the order each was first raised, the time, a space
    // and the cid; space, percent, line feed and non-ASCII bytes become a percent sign with two
    // upper-case hex digits, and an empty cid leaves the line ending in its space.
    EXPECT_EQ(
        "morrow-issued 1\n2026-12-13T00:00:01Z gw01\n2026-12-12T00:00:00Z %E6%B8%A0%20%25%0A\n"
        "1970-01-01T00:00:00Z \n",
        text);
    std::vector<IssuedEntry> read;
    // Parsing the formatted text back yields the same time for each cid.
    ASSERT_TRUE(ParseIssuedWatermarks(text, &read));
    EXPECT_EQ(kNow + 1, NewestIssued(read, "gw01"));
    EXPECT_EQ(kNow - kDay, NewestIssued(read, "\xE6\xB8\xA0 %\n"));
    EXPECT_EQ(0, NewestIssued(read, ""));
    EXPECT_EQ(kNoneAccepted, NewestIssued(read, "gw02"));
}

TEST(IssuedWatermark, RefusesOtherText) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another first line", "morrow-issued 2\n2026-12-13T00:00:00Z gw01\n"},
        {"line cut short", "morrow-issued 1\n2026-12-13T00:00:00Z gw01"},
        {"no space", "morrow-issued 1\n2026-12-13T00:00:00Zgw01\n"},
        {"time not of its form", "morrow-issued 1\n2026-12-13 gw01\n"},
        {"raw space in the cid", "morrow-issued 1\n2026-12-13T00:00:00Z gw 01\n"},
        {"escape cut short", "morrow-issued 1\n2026-12-13T00:00:00Z gw%0\n"},
        {"lower-case escape", "morrow-issued 1\n2026-12-13T00:00:00Z gw%0a\n"},
        {"cid named twice", "morrow-issued 1\n2026-12-13T00:00:00Z gw01\n2026-12-01T00:00:00Z gw01\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry filled in beforehand shows that a failed parse leaves the output exactly as it
        // was.
        std::vector<IssuedEntry> read{{"kept", 1}};
        EXPECT_FALSE(ParseIssuedWatermarks(c.text, &read));
        ASSERT_EQ(1u, read.size());
        EXPECT_EQ("kept", read[0].cid);
    }
}

}  // namespace
