/*
 * Writes and checks the installation id as lower-case hex, and maps an id, a cid and a version
 * through SHA-256 to a staged-release bucket.
 */
#include "updater/Rollout.h"

#include <cryptopp/sha.h>

namespace {
const char kHexDigits[] = "0123456789abcdef";
}  // namespace

std::string InstallationIdText(const unsigned char* bytes) {
    std::string text;
    text.reserve(kInstallationIdBytes * 2);
    for (std::size_t i = 0; i < kInstallationIdBytes; ++i) {
        // Each byte is written high nibble first: byte 0xA7 gives "a7".
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool IsInstallationIdText(const std::string& text) {
    if (text.size() != kInstallationIdBytes * 2) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int RolloutBucket(const std::string& idText, const std::string& cidUtf8, const std::string& versionUtf8) {
    const std::string hashed = idText + "\n" + cidUtf8 + "\n" + versionUtf8 + "\n";
    unsigned char digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const unsigned char*>(hashed.data()),
                                       hashed.size());
    // The first two digest bytes form a number from 0 to 65535, which is reduced modulo
    // kRolloutBuckets. The newline after each part keeps different splits of the same text from
    // hashing alike.
    return ((static_cast<int>(digest[0]) << 8) | digest[1]) % kRolloutBuckets;
}
