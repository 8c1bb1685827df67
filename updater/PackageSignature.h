#pragma once
#include <cstddef>
#include <string>

// The publisher's signature over a package: what is vouched for and how it is checked. Pure
// logic: no window, file or network calls. Any thread, never blocks, never throws; failure is a
// false result or an empty text.
//
// The publisher signs, with Ed25519 (RFC 8032), the UTF-8 statement
//     "morrow-package-v1\n" <cid> "\n" <version> "\n" <sha256> "\n"
// so one signature names the channel, the version text and the installer's bytes together: it
// cannot be moved to another cid, replayed under another version, or kept for other bytes.
// Version 2 of the record (SignedRecord.h) signs a longer statement that adds the size and the
// record's dates, and may be signed by a key the root key delegated to (DelegationStatement).

constexpr std::size_t kPublisherKeyBytes = 32;
constexpr std::size_t kPackageSignatureBytes = 64;

// The statement for a cid and a version (both UTF-8, as given) and the lower-case hexadecimal
// SHA-256 of the installer.
std::string PackageStatement(const std::string& cid, const std::string& version,
                             const std::string& sha256Hex);

// The version 2 statement: "morrow-package-v2\n" <cid> "\n" <version> "\n" <sha256> "\n" <size>
// "\n" <issued> "\n" <expires> "\n", each value as the record gives it.
std::string PackageStatementV2(const std::string& cid, const std::string& version,
                               const std::string& sha256Hex, const std::string& size,
                               const std::string& issued, const std::string& expires);

// What the root key signs to let another key sign records until `expires`:
// "morrow-delegation-v1\n" <the key's 64 hexadecimal digits in lower case> "\n" <expires> "\n".
std::string DelegationStatement(const std::string& keyHexLower, const std::string& expires);

// True when `base64` is a well-formed signature (see DecodePackageSignature) that verifies under
// the 32-byte `publicKey` over `statement`. A null key never verifies.
bool VerifyStatement(const unsigned char* publicKey, const std::string& statement, const std::string& base64);

// The 64 signature bytes of `base64`, or empty unless it is exactly the standard Base64 (with
// its "==" padding, no white space, no stray bits) of 64 bytes.
std::string DecodePackageSignature(const std::string& base64);

// True when `base64` is a well-formed signature (see DecodePackageSignature) that verifies
// under the 32-byte `publicKey` over the statement of cid, version and sha256Hex. A null key
// or a digest that is not 64 lower-case hexadecimal digits never verifies.
bool VerifyPackageSignature(const unsigned char* publicKey, const std::string& cid,
                            const std::string& version, const std::string& sha256Hex,
                            const std::string& base64);
