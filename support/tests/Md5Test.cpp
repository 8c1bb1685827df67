/*
 * Checks the incremental MD5 digest against known inputs fed in many piece sizes, along with its
 * Final and HexText life cycle. On Windows it also checks FileMd5, FileDigests and FileSha256
 * against digests of a large file produced outside this code, and against digests of in-memory
 * content at sizes on the edges of the chunked reads. MD5 is expected as uppercase hex and SHA-256
 * as lowercase hex. A file that yields no bytes is expected to give empty strings rather than the
 * digest of empty input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "support/Md5Digest.h"
#ifdef _WIN32
#include <cryptopp/sha.h>

#include "support/FileDigest.h"
#include "testing/TestSupport.h"
#endif

namespace {

// An input string and its expected MD5 as uppercase hex.
struct Md5Case {
    const char* input;
    const char* hex;
};

// The RFC 1321 test suite.
const Md5Case kSuite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

// Feeds the input in substrings of `piece` bytes. The `at == 0` condition plus the break gives
// empty input exactly one Update of length zero, which the tests need because Final with nothing
// fed returns null. Returns an empty string when Final fails.
std::string DigestInPieces(const std::string& input, size_t piece) {
    Md5Digest digest;
    for (size_t at = 0; at < input.size() || at == 0; at += piece) {
        std::string part = input.substr(at, piece);
        // Update takes a signed length, and a negative one is rejected, as
        // FinalWithoutInputAndNegativeLength shows.
        EXPECT_TRUE(digest.Update(part.data(), static_cast<long long>(part.size())));
        if (input.empty()) break;
    }
    return digest.Final() != nullptr ? digest.HexText() : "";
}

// The piece sizes test the 64-byte MD5 block. Padding needs one 0x80 byte plus an 8-byte length,
// so 55 bytes still fit the length in one block and 56 do not. A piece of 1000 feeds every input
// whole.
TEST(Md5Digest, RfcSuiteWholeAndInPieces) {
    for (const auto& c : kSuite) {
        for (size_t piece :
             {size_t(1000), size_t(1), size_t(3), size_t(55), size_t(56), size_t(64), size_t(65)}) {
            SCOPED_TRACE(std::string("input \"") + c.input + "\" fed in pieces of " + std::to_string(piece));
            EXPECT_EQ(c.hex, DigestInPieces(c.input, piece));
        }
    }
}

TEST(Md5Digest, DigestBytesMatchHexText) {
    Md5Digest digest;
    ASSERT_TRUE(digest.Update("abc", 3));
    // Final returns the 16 raw digest bytes, the same value HexText shows as
    // 900150983CD24FB0D6963F7D28E17F72.
    const uint8_t* bytes = digest.Final();
    ASSERT_NE(nullptr, bytes);
    const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                                  0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
    EXPECT_TRUE(std::equal(expected, expected + 16, bytes));
}

// Walks the life cycle. Final with no input gives null and empty hex. A negative length is refused
// without starting a digest. A second Final gives null but keeps the hex text. An Update after
// Final starts a new digest.
TEST(Md5Digest, FinalWithoutInputAndNegativeLength) {
    Md5Digest digest;
    EXPECT_EQ(nullptr, digest.Final()) << "nothing fed";
    EXPECT_STREQ("", digest.HexText());
    EXPECT_FALSE(digest.Update("abc", -1));
    EXPECT_EQ(nullptr, digest.Final()) << "a negative length must not start a digest";

    ASSERT_TRUE(digest.Update("abc", 3));
    ASSERT_NE(nullptr, digest.Final());
    EXPECT_EQ(nullptr, digest.Final()) << "Final ends the digest";
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", digest.HexText())
        << "hex text stays after an empty Final";

    ASSERT_TRUE(digest.Update("a", 1));
    ASSERT_NE(nullptr, digest.Final());
    EXPECT_STREQ("0CC175B9C0F1B6A831C399E269772661", digest.HexText()) << "the next Update starts afresh";
}

#ifdef _WIN32
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::TestProgramDirectory;
using testing_support::WriteBytes;

// md5_big_input.bin (9 MiB + 123 bytes) and its md5sum line are made at build time on the
// build machine, independently of this code.
TEST(FileMd5, Files) {
    ScratchDir scratch;
    ASSERT_TRUE(WriteBytes(scratch / L"abc.bin", "abc"));
    ASSERT_TRUE(WriteBytes(scratch / L"empty.bin", ""));
    // An md5sum line starts with 32 lowercase hex digits, which are uppercased here to match
    // FileMd5.
    std::string md5sumLine = ReadBytes(TestProgramDirectory() + L"\\md5_big_input.md5");
    ASSERT_GE(md5sumLine.size(), 32u) << "md5_big_input.md5 missing";
    std::string bigExpected = md5sumLine.substr(0, 32);
    std::transform(bigExpected.begin(), bigExpected.end(), bigExpected.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });

    const struct {
        const char* name;
        std::wstring path;
        std::string expected;
    } cases[] = {
        {"three bytes abc", scratch / L"abc.bin", "900150983CD24FB0D6963F7D28E17F72"},
        {"empty file", scratch / L"empty.bin", ""},
        {"missing file", scratch / L"missing.bin", ""},
        {"larger than one 4 MiB chunk", TestProgramDirectory() + L"\\md5_big_input.bin", bigExpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FileMd5(c.path));
    }
}

// Both digests from one read, against md5sum and sha256sum of the same big file.
TEST(FileDigests, Files) {
    ScratchDir scratch;
    ASSERT_TRUE(WriteBytes(scratch / L"abc.bin", "abc"));
    ASSERT_TRUE(WriteBytes(scratch / L"empty.bin", ""));
    // The sha256sum digest stays lowercase because FileDigests and FileSha256 are expected to
    // return lowercase hex.
    const std::string md5sumLine = ReadBytes(TestProgramDirectory() + L"\\md5_big_input.md5");
    const std::string sha256sumLine = ReadBytes(TestProgramDirectory() + L"\\md5_big_input.sha256");
    ASSERT_GE(md5sumLine.size(), 32u) << "md5_big_input.md5 missing";
    ASSERT_GE(sha256sumLine.size(), 64u) << "md5_big_input.sha256 missing";
    std::string bigMd5 = md5sumLine.substr(0, 32);
    std::transform(bigMd5.begin(), bigMd5.end(), bigMd5.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });

    const struct {
        const char* name;
        std::wstring path;
        std::string md5, sha256;
    } cases[] = {
        {"three bytes abc", scratch / L"abc.bin", "900150983CD24FB0D6963F7D28E17F72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"empty file", scratch / L"empty.bin", "", ""},
        {"missing file", scratch / L"missing.bin", "", ""},
        {"more than one turn of the ring", TestProgramDirectory() + L"\\md5_big_input.bin", bigMd5,
         sha256sumLine.substr(0, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileDigestPair digests = FileDigests(c.path);
        EXPECT_EQ(c.md5, digests.md5);
        EXPECT_EQ(c.sha256, digests.sha256);
        // FileSha256 on its own must agree with the SHA-256 from the combined one-pass read.
        EXPECT_EQ(c.sha256, FileSha256(c.path)) << "the SHA-256 alone";
    }
}

// Reference SHA-256 computed over the whole buffer in a single Crypto++ call, so it does not
// depend on any chunking. Each byte becomes two lowercase hex digits, high nibble first.
std::string Sha256InOneCall(const std::string& bytes) {
    CryptoPP::SHA256 digest;
    unsigned char out[CryptoPP::SHA256::DIGESTSIZE];
    digest.CalculateDigest(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : out) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

// Files whose size falls on and beside the edges of the reads: 2 MiB slots, four in the ring, for
// the one-pass digests; 4 MiB chunks for FileMd5 and FileSha256. Each digest equals the one taken
// over the whole content in a single call.
TEST(FileDigests, ChunkEdges) {
    ScratchDir scratch;
    const size_t kSlot = 2 * 1024 * 1024;
    // Eight MiB plus 7 bytes covers every case size, since each case takes a prefix of it.
    std::string content(4 * kSlot + 7, '\0');
    unsigned int state = 12345;
    for (char& byte : content) {
        // A linear congruential step. Each byte takes bits 16 to 23 of the state, so the content
        // is the same on every run yet not uniform across chunk edges.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    const struct {
        const char* name;
        size_t size;
    } cases[] = {
        {"one byte", 1},
        {"one MD5 block less one", 63},
        {"a chunk less one", kSlot - 1},
        {"exactly a chunk", kSlot},
        {"a chunk and one", kSlot + 1},
        {"a 4 MiB read and one", 2 * kSlot + 1},
        {"exactly the ring", 4 * kSlot},
        {"past one turn of the ring, odd tail", 4 * kSlot + 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each size is a prefix of the same content, so digests differ only by length.
        const std::string bytes = content.substr(0, c.size);
        const std::wstring path = scratch / L"edge.bin";
        ASSERT_TRUE(WriteBytes(path, bytes));
        Md5Digest md5;
        // The in-memory MD5 of the same bytes serves as the expected value for both file
        // functions.
        ASSERT_TRUE(md5.Update(bytes.data(), static_cast<long long>(bytes.size())));
        ASSERT_NE(nullptr, md5.Final());
        const std::string sha256 = Sha256InOneCall(bytes);
        const FileDigestPair digests = FileDigests(path);
        EXPECT_EQ(md5.HexText(), digests.md5);
        EXPECT_EQ(sha256, digests.sha256);
        EXPECT_EQ(sha256, FileSha256(path));
        EXPECT_EQ(md5.HexText(), FileMd5(path));
    }
}
#endif

}  // namespace
