/*
 * Builds the newline-terminated statements the publisher signs, and checks Ed25519 signatures over
 * them with Crypto++. DecodePackageSignature accepts the Base64 text of a signature in exactly one
 * spelling, so each signature has a single text. VerifyStatement decodes that text and verifies it
 * under a 32-byte public key, turning any library exception into a false result.
 * VerifyPackageSignature first requires a digest of 64 lower-case hexadecimal digits, then
 * verifies the version 1 statement built from it.
 */
#include "updater/PackageSignature.h"

#include <cryptopp/xed25519.h>

namespace {

// Index in the standard Base64 alphabet: 'A' is 0, 'a' is 26, '0' is 52, '+' is 62 and '/' is 63.
// Anything else, '=' included, gives -1, so padding is handled only by the caller.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Upper-case digits are refused because the statement carries the digest exactly as given, so a
// differently cased digest would sign different bytes.
bool IsLowerHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string PackageStatement(const std::string& cid, const std::string& version,
                             const std::string& sha256Hex) {
    return "morrow-package-v1\n" + cid + "\n" + version + "\n" + sha256Hex + "\n";
}

std::string PackageStatementV2(const std::string& cid, const std::string& version,
                               const std::string& sha256Hex, const std::string& size,
                               const std::string& issued, const std::string& expires) {
    return "morrow-package-v2\n" + cid + "\n" + version + "\n" + sha256Hex + "\n" + size + "\n" + issued +
           "\n" + expires + "\n";
}

std::string DelegationStatement(const std::string& keyHexLower, const std::string& expires) {
    return "morrow-delegation-v1\n" + keyHexLower + "\n" + expires + "\n";
}

std::string DecodePackageSignature(const std::string& base64) {
    // 64 bytes are 21 whole groups and one byte more: 86 characters, then "==".
    constexpr std::size_t kTextLength = (kPackageSignatureBytes + 2) / 3 * 4;
    // With 64 bytes, kTextLength is (64 + 2) / 3 * 4 = 88: 86 characters of data followed by the
    // two padding characters.
    if (base64.size() != kTextLength || base64.compare(kTextLength - 2, 2, "==") != 0) return std::string();
    std::string bytes;
    bytes.reserve(kPackageSignatureBytes + 2);
    unsigned bits = 0;
    int count = 0;
    // The 86 data characters carry 86 × 6 = 516 bits. A byte is taken each time 8 bits have
    // gathered, so the loop ends with 64 bytes and count at 4.
    for (std::size_t i = 0; i + 2 < kTextLength; ++i) {
        const int value = Base64Value(base64[i]);
        if (value < 0) return std::string();
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Shifting right by count picks out the oldest 8 bits not yet used. Older bits that
            // pile up higher in the unsigned value fall away on wrap-around, and only the low
            // count + 8 bits are ever read.
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // The last character carries four bits that are not part of the signature: a text that
    // sets them is another text for the same bytes, and only one spelling is accepted.
    if ((bits & ((1u << count) - 1)) != 0 || bytes.size() != kPackageSignatureBytes) return std::string();
    return bytes;
}

bool VerifyStatement(const unsigned char* publicKey, const std::string& statement,
                     const std::string& base64) {
    if (publicKey == nullptr) return false;
    const std::string signature = DecodePackageSignature(base64);
    if (signature.empty()) return false;
    try {
        CryptoPP::ed25519Verifier verifier(publicKey);
        return verifier.VerifyMessage(
            reinterpret_cast<const CryptoPP::byte*>(statement.data()), statement.size(),
            reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    } catch (...) {
        // A key that is not a curve point, or a signature the library cannot even decode.
        return false;
    }
}

bool VerifyPackageSignature(const unsigned char* publicKey, const std::string& cid,
                            const std::string& version, const std::string& sha256Hex,
                            const std::string& base64) {
    // The digest is checked before the statement is built, so a malformed digest never reaches the
    // signature check at all.
    if (!IsLowerHexDigest(sha256Hex)) return false;
    return VerifyStatement(publicKey, PackageStatement(cid, version, sha256Hex), base64);
}
