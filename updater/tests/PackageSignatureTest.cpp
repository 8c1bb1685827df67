// The publisher signature check over a table of named cases. Signatures are made here with a
// key generated for the run (the library's signer), so nothing secret lives in the tree; the
// end-to-end tests check the publisher tool's signatures against the program.
#include <gtest/gtest.h>

#include <string>

#include "updater/PackageSignature.h"
#include "updater/tests/TestPublisher.h"

namespace {

const char kDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const char kOtherDigest[] = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

// PackageStatement builds four lines, each ending in a line feed: a fixed tag, the cid, the
// version and the digest. The signature is made over this text, so changing any one field changes
// what has to verify.
TEST(PackageSignature, StatementNamesChannelVersionAndDigest) {
    EXPECT_EQ("morrow-package-v1\ngw01\n1.0.0.2\n" + std::string(kDigest) + "\n",
              PackageStatement("gw01", "1.0.0.2", kDigest));
    // Nothing is escaped or normalised. The non-ASCII UTF-8 bytes pass through unchanged, and an
    // empty version still gets its own empty line, so the statement always has four lines.
    EXPECT_EQ("morrow-package-v1\n\xE6\xB8\xA0\xE9\x81\x93\n\n" + std::string(kDigest) + "\n",
              PackageStatement("\xE6\xB8\xA0\xE9\x81\x93", "", kDigest))
        << "UTF-8 cid and an empty version go in as they are";
}

// Each row changes one input against the good signature. Only the matching key, cid, version and
// exact lowercase 64-character digest, with strictly formed standard Base64, verify.
TEST(PackageSignature, VerifyTable) {
    const TestPublisher publisher;
    const TestPublisher other;
    const std::string good = publisher.Sign("gw01", "1.0.0.2", kDigest);
    // 64 signature bytes are 21 full three-byte groups plus one leftover byte. That makes 22
    // groups of four characters, 88 in all, ending in "==". So index 85 is the last data character
    // and 86 and 87 are padding.
    ASSERT_EQ(88u, good.size());
    std::string flipped = good;
    // Index 10 is well inside the data, so the decoded bytes change. Choosing 'B' when the
    // character is already 'A' guarantees that it changes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // The last data character carries four spare bits; the same bytes spelled with one set.
    std::string strayBits = good;
    // The final group encodes one byte: 6 bits from index 84 and 2 from index 85, leaving 4 spare
    // bits in index 85. When it is 'A' (all zero), 'B' sets only the lowest spare bit, so the 64
    // bytes would decode the same and only a strict decoder refuses it.
    strayBits[85] = strayBits[85] == 'A' ? 'B' : static_cast<char>(strayBits[85] ^ 1);
    // Properly encoded, 88 characters long and decodable, so this row is refused by the signature
    // check itself, not by the decoder.
    const std::string fromBytes = TestPublisher::Base64(std::string(64, '\0'));

    const struct {
        const char* name;
        // Key bytes come from TestPublisher::Key(). Null stands for no key and must never verify,
        // as the last row shows.
        const unsigned char* key;
        std::string cid, version, digest, signature;
        bool verifies;
    } cases[] = {
        {"signed for this cid, version and bytes", publisher.Key(), "gw01", "1.0.0.2", kDigest, good, true},
        {"Chinese cid signed as UTF-8", publisher.Key(), "\xE6\xB8\xA0\xE9\x81\x93", "2.0", kDigest,
         publisher.Sign("\xE6\xB8\xA0\xE9\x81\x93", "2.0", kDigest), true},
        {"another key", other.Key(), "gw01", "1.0.0.2", kDigest, good, false},
        {"another cid", publisher.Key(), "gw02", "1.0.0.2", kDigest, good, false},
        {"older version's signature replayed", publisher.Key(), "gw01", "1.0.0.3", kDigest, good, false},
        {"other installer bytes", publisher.Key(), "gw01", "1.0.0.2", kOtherDigest, good, false},
        {"digest in upper case", publisher.Key(), "gw01", "1.0.0.2",
         "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", good, false},
        {"digest cut short", publisher.Key(), "gw01", "1.0.0.2", std::string(kDigest, 63), good, false},
        {"one signature character changed", publisher.Key(), "gw01", "1.0.0.2", kDigest, flipped, false},
        {"spare bits set", publisher.Key(), "gw01", "1.0.0.2", kDigest, strayBits, false},
        {"padding missing", publisher.Key(), "gw01", "1.0.0.2", kDigest, good.substr(0, 86), false},
        {"line break inside", publisher.Key(), "gw01", "1.0.0.2", kDigest,
         good.substr(0, 40) + "\n" + good.substr(40), false},
        {"URL-safe alphabet", publisher.Key(), "gw01", "1.0.0.2", kDigest, "-_" + good.substr(2), false},
        {"all-zero signature", publisher.Key(), "gw01", "1.0.0.2", kDigest, fromBytes, false},
        {"empty signature", publisher.Key(), "gw01", "1.0.0.2", kDigest, "", false},
        {"no key", nullptr, "gw01", "1.0.0.2", kDigest, good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.verifies, VerifyPackageSignature(c.key, c.cid, c.version, c.digest, c.signature));
    }
}

// DecodePackageSignature gives the 64 bytes or an empty string. Empty is its only failure signal,
// which works because a decoded signature is never empty.
TEST(PackageSignature, DecodeSignatureIsStrict) {
    const std::string bytes(64, '\xA5');
    const std::string text = TestPublisher::Base64(bytes);
    EXPECT_EQ(bytes, DecodePackageSignature(text));
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"63 bytes", TestPublisher::Base64(std::string(63, '\xA5'))},
        {"65 bytes", TestPublisher::Base64(std::string(65, '\xA5'))},
        {"trailing line feed", text + "\n"},
        {"space for a character", " " + text.substr(1)},
        {"padding replaced", text.substr(0, 86) + "AA"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("", DecodePackageSignature(c.text));
    }
}

}  // namespace
