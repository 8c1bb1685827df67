// The publisher signature of a configuration record, as a hostile service would send it. The
// first byte picks the check; the rest is its input.
//  0: the signature text alone: it decodes to exactly 64 bytes or to nothing, and what decodes
//     is exactly the standard Base64 of those bytes.
//  1: "cid\nversion\nsha256\nsignature": a hostile signature verifies only if it decodes, and
//     the harness's own signature over the same fields verifies exactly when the digest is 64
//     lower-case hexadecimal digits, and never for another cid or version.
//  2: a version 2 record's JSON text: nothing a hostile record holds is accepted, and the same
//     members signed by the harness's root key are refused only for their form, a control
//     character or their expiry, never for their signature; an accepted record's issued time
//     reads back as written.
//  3: the issued watermark file's text: what parses formats to a text that parses the same.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/xed25519.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/IssuedWatermark.h"
#include "updater/PackageSignature.h"
#include "updater/SignedRecord.h"

namespace {

std::string Base64(const std::string& bytes) {
    std::string text;
    CryptoPP::StringSource source(bytes, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

// A fixed key made for fuzzing only (no publisher holds it): runs are reproducible.
const CryptoPP::byte kFuzzPrivateKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Publisher {
    Publisher() : signer(kFuzzPrivateKey) {
        CryptoPP::ed25519Verifier verifier(signer);
        const auto& key = static_cast<const CryptoPP::ed25519PublicKey&>(verifier.GetPublicKey());
        publicKey.assign(key.GetPublicKeyBytePtr(), key.GetPublicKeyBytePtr() + kPublisherKeyBytes);
    }
    std::string Sign(const std::string& statement) const {
        std::string signature(kPackageSignatureBytes, '\0');
        // Ed25519 signing is deterministic: no randomness is drawn.
        signer.SignMessage(CryptoPP::NullRNG(), reinterpret_cast<const CryptoPP::byte*>(statement.data()),
                           statement.size(), reinterpret_cast<CryptoPP::byte*>(&signature[0]));
        return Base64(signature);
    }
    CryptoPP::ed25519Signer signer;
    std::basic_string<unsigned char> publicKey;
};

bool WellFormedDigest(const std::string& hex) {
    if (hex.size() != 64) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The next field up to a line feed (or the rest).
std::string Field(const std::string& text, std::size_t& pos) {
    const std::size_t end = text.find('\n', pos);
    std::string field = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    return field;
}

// 2026-12-13T00:00:00Z: a fixed clock keeps runs reproducible.
const std::int64_t kFuzzNow = 1797120000;

void CheckRecord(const Publisher& publisher, const std::string& text) {
    SignedRecordV2 record;
    if (!ReadSignedRecordV2(text, &record)) return;
    const unsigned char* key = publisher.publicKey.data();
    const RecordCheck hostile = CheckSignedRecordV2(key, "gw01", record, kFuzzNow, kNoneAccepted);
    if (hostile.verdict == RecordVerdict::Accepted) {
        const std::string statement = PackageStatementV2("gw01", record.version, record.sha256, record.size,
                                                         record.issued, record.expires);
        // Only a signature made with the harness's key could get here: the input cannot hold one.
        if (!record.hasDelegation && !VerifyStatement(key, statement, record.signature2)) __builtin_trap();
    }
    record.hasDelegation = false;
    record.signature2 = publisher.Sign(PackageStatementV2("gw01", record.version, record.sha256, record.size,
                                                          record.issued, record.expires));
    const RecordCheck own = CheckSignedRecordV2(key, "gw01", record, kFuzzNow, kNoneAccepted);
    switch (own.verdict) {
        case RecordVerdict::Accepted:
            if (FormatRecordTime(own.issued) != record.issued || own.size == 0) __builtin_trap();
            break;
        case RecordVerdict::Malformed:
        case RecordVerdict::ControlCharacter:
        case RecordVerdict::Expired:
            break;
        default:
            __builtin_trap();
    }
}

void CheckWatermarks(const std::string& text) {
    std::vector<IssuedEntry> entries;
    if (!ParseIssuedWatermarks(text, &entries)) return;
    std::vector<IssuedEntry> again;
    if (!ParseIssuedWatermarks(FormatIssuedWatermarks(entries), &again) || again.size() != entries.size())
        __builtin_trap();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (again[i].cid != entries[i].cid || again[i].issued != entries[i].issued) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    static const Publisher publisher;
    if (data[0] % 4 == 2) {
        CheckRecord(publisher, body);
        return 0;
    }
    if (data[0] % 4 == 3) {
        CheckWatermarks(body);
        return 0;
    }
    if (data[0] % 2 == 0) {
        const std::string bytes = DecodePackageSignature(body);
        if (!bytes.empty() && (bytes.size() != kPackageSignatureBytes || Base64(bytes) != body))
            __builtin_trap();
        return 0;
    }
    std::size_t pos = 0;
    const std::string cid = Field(body, pos);
    const std::string version = Field(body, pos);
    const std::string digest = Field(body, pos);
    const std::string hostile = Field(body, pos);
    const unsigned char* key = publisher.publicKey.data();
    if (VerifyPackageSignature(key, cid, version, digest, hostile) && DecodePackageSignature(hostile).empty())
        __builtin_trap();
    if (VerifyPackageSignature(nullptr, cid, version, digest, hostile)) __builtin_trap();
    const std::string own = publisher.Sign(PackageStatement(cid, version, digest));
    if (VerifyPackageSignature(key, cid, version, digest, own) != WellFormedDigest(digest)) __builtin_trap();
    if (VerifyPackageSignature(key, cid + "x", version, digest, own) ||
        VerifyPackageSignature(key, cid, version + "x", digest, own))
        __builtin_trap();
    return 0;
}
