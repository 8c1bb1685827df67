// Which installations take a staged release: the bucket against answers Python's hashlib gave,
// and its spread over many installations. Pure: also built natively.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "updater/Rollout.h"

namespace {

// Ids of `count` installations from a fixed seed, so every run sees the same ones.
std::vector<std::string> SeededIds(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char bytes[kInstallationIdBytes];
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random() >> 24);
        ids.push_back(InstallationIdText(bytes));
    }
    return ids;
}

std::vector<int> Buckets(const std::vector<std::string>& ids, const std::string& cid,
                         const std::string& version) {
    std::vector<int> buckets;
    for (const std::string& id : ids) buckets.push_back(RolloutBucket(id, cid, version));
    return buckets;
}

TEST(Rollout, BucketMatchesTheHashOfIdCidAndVersion) {
    // python3: int.from_bytes(sha256(f"{id}\n{cid}\n{version}\n".encode()).digest()[:2], "big") % 100
    struct Case {
        const char* name;
        std::string id, cid, version;
        int bucket;
    } cases[] = {
        {"plain", "00112233445566778899aabbccddeeff", "gw01", "1.0.0.2", 43},
        {"cid in UTF-8", "ffffffffffffffffffffffffffffffff",
         "\xE6\xB8\xA0\xE9\x81\x93"
         "01",
         "2.3.4.5", 79},
        {"empty cid and version", "00000000000000000000000000000000", "", "", 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RolloutBucket(c.id, c.cid, c.version), c.bucket);
    }
}

TEST(Rollout, IdText) {
    unsigned char bytes[kInstallationIdBytes];
    for (std::size_t i = 0; i < kInstallationIdBytes; ++i) bytes[i] = static_cast<unsigned char>(i * 17);
    EXPECT_EQ(InstallationIdText(bytes), "00112233445566778899aabbccddeeff");

    struct Case {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"lower-case hex", "00112233445566778899aabbccddeeff", true},
        {"upper case", "00112233445566778899AABBCCDDEEFF", false},
        {"31 digits", "00112233445566778899aabbccddeef", false},
        {"33 digits", "00112233445566778899aabbccddeeff0", false},
        {"line feed", "00112233445566778899aabbccddeef\n", false},
        {"not hex", "00112233445566778899aabbccddeefg", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsInstallationIdText(c.text), c.valid);
    }
}

// Over 10,000 installations the share below P is P within two points; the same installation
// gets the same bucket every time, and raising P keeps everyone who was in.
TEST(Rollout, SpreadOverManyInstallations) {
    const std::vector<std::string> ids = SeededIds(10000, 20261213);
    const std::vector<int> buckets = Buckets(ids, "gw01", "1.2.0.0");
    EXPECT_EQ(Buckets(ids, "gw01", "1.2.0.0"), buckets);
    for (int percent : {1, 10, 50, 90}) {
        SCOPED_TRACE(percent);
        std::size_t in = 0;
        for (int bucket : buckets) in += InRollout(bucket, percent) ? 1 : 0;
        EXPECT_NEAR(100.0 * in / ids.size(), percent, 2.0);
    }
    for (int bucket : buckets) {
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, kRolloutBuckets);
        EXPECT_FALSE(InRollout(bucket, 0));
        EXPECT_TRUE(InRollout(bucket, kFullRollout));
        for (int percent = 0; percent < 100; ++percent) {
            if (InRollout(bucket, percent)) {
                ASSERT_TRUE(InRollout(bucket, percent + 1)) << bucket << " " << percent;
            }
        }
    }
}

// With each version (and in each channel) other installations come first: the first tenth of
// one release shares about a tenth of its members with the first tenth of the next.
TEST(Rollout, OtherReleasesOtherFirstInstallations) {
    const std::vector<std::string> ids = SeededIds(10000, 7);
    const std::vector<int> first = Buckets(ids, "gw01", "1.2.0.0");
    for (const auto& other : {Buckets(ids, "gw01", "1.3.0.0"), Buckets(ids, "gw02", "1.2.0.0")}) {
        std::size_t inFirst = 0, inBoth = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!InRollout(first[i], 10)) continue;
            ++inFirst;
            if (InRollout(other[i], 10)) ++inBoth;
        }
        EXPECT_GT(inFirst, 800u);
        EXPECT_LT(inBoth, inFirst / 5) << inBoth << " of " << inFirst << " again among the first";
    }
}

}  // namespace
