#include "uikit/ZipArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>

#include "uikit/tests/Fixtures.h"

// This program's allocator, replaced to remember the largest single request, so a test can
// tell whether the reader reserved what a damaged entry claims.
namespace {
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

// Kept out of line: inlined beside a new expression, GCC takes the free() below for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
    size_t seen = g_largestAllocation.load();
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Offset of the archive's n-th central directory record.
size_t CentralRecord(const std::vector<uint8_t>& archive, size_t n) {
    const std::string text(archive.begin(), archive.end());
    size_t at = text.find("PK\x01\x02");
    while (n-- > 0 && at != std::string::npos) at = text.find("PK\x01\x02", at + 1);
    return at;
}

void Write32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

TEST(ZipArchive, ReadsStoredAndDeflatedEntries) {
    auto stored = ReadFixture(L"stored.zip");
    auto deflated = ReadFixture(L"deflated.zip");
    auto expectedText = ReadFixture(L"deflated.txt");
    auto expectedPng = ReadFixture(L"pixels.png");
    ASSERT_FALSE(stored.empty());
    ASSERT_FALSE(deflated.empty());

    struct Case {
        const char* name;
        const std::vector<uint8_t>* archive;
        const char* entry;
        std::vector<uint8_t> content;
        uint16_t method;
    };
    const std::string markup = "\xEF\xBB\xBF<Window size=\"1,2\"/>";
    const Case cases[] = {
        {"stored_markup", &stored, "UpdateUI.xml", std::vector<uint8_t>(markup.begin(), markup.end()), 0},
        {"stored_image", &stored, "image/Bk.png", expectedPng, 0},
        {"deflated_text", &deflated, "Folder/Text.txt", expectedText, 8},
        {"deflated_empty", &deflated, "empty.txt", {}, 8},
    };
    for (const Case& c : cases) {
        CZipArchive zip;
        ASSERT_TRUE(zip.Open(c.archive->data(), c.archive->size())) << c.name;
        int index = zip.Find(std::string(c.entry));
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ(zip.GetEntry(index).method, c.method) << c.name;
        std::vector<uint8_t> out;
        EXPECT_TRUE(zip.Extract(index, out)) << c.name;
        EXPECT_EQ(AsText(out), AsText(c.content)) << c.name;
    }
}

TEST(ZipArchive, LooksUpNamesIgnoringCaseAndSeparator) {
    auto stored = ReadFixture(L"stored.zip");
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(stored.data(), stored.size()));
    struct Case {
        const wchar_t* name;
        bool found;
    };
    const Case cases[] = {
        {L"UpdateUI.xml", true},    {L"updateui.XML", true},
        {L"image\\bk.png", true},   {L"IMAGE/BK.PNG", true},
        {L"\\image\\Bk.png", true}, {L"image\\bk.pn", false},
        {L"bk.png", false},         {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zip.Find(std::wstring(c.name)) >= 0, c.found) << Narrow(c.name);
    }
}

// Every prefix of an archive and every single damaged byte gives a clean failure or, where
// the damage misses what is read, the right content; never a crash or a wrong success.
TEST(ZipArchive, DamagedOrTruncatedArchivesFailCleanly) {
    for (const wchar_t* fixture : {L"stored.zip", L"deflated.zip"}) {
        const auto archive = ReadFixture(fixture);
        ASSERT_FALSE(archive.empty());
        CZipArchive good;
        ASSERT_TRUE(good.Open(archive.data(), archive.size()));
        std::vector<std::vector<uint8_t>> contents(good.GetEntryCount());
        for (size_t i = 0; i < good.GetEntryCount(); ++i)
            ASSERT_TRUE(good.Extract(static_cast<int>(i), contents[i]));

        for (size_t length = 0; length < archive.size(); ++length) {
            std::vector<uint8_t> cut(archive.begin(), archive.begin() + length);
            CZipArchive zip;
            EXPECT_FALSE(zip.Open(cut.data(), cut.size())) << Narrow(fixture) << " cut at " << length;
        }
        for (size_t at = 0; at < archive.size(); ++at) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bad = archive;
                bad[at] ^= flip;
                CZipArchive zip;
                if (!zip.Open(bad.data(), bad.size())) continue;
                for (size_t i = 0; i < zip.GetEntryCount() && i < contents.size(); ++i) {
                    std::vector<uint8_t> out;
                    if (zip.Extract(static_cast<int>(i), out)) {
                        EXPECT_EQ(out, contents[i])
                            << Narrow(fixture) << " byte " << at << " flip " << int(flip);
                    }
                }
            }
        }
    }
}

// Every entry of this archive claims 64 MiB but holds one byte, stored or of an unknown
// method: each is refused before anything near its claimed size is reserved.
TEST(ZipArchive, RefusesHugeClaimsWithoutReservingThem) {
    const auto archive = ReadFixture(L"huge_claims.zip");
    ASSERT_FALSE(archive.empty());
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(archive.data(), archive.size()));
    ASSERT_GT(zip.GetEntryCount(), 0u);
    g_largestAllocation = 0;
    for (size_t i = 0; i < zip.GetEntryCount(); ++i) {
        ASSERT_EQ(zip.GetEntry(i).size, CZipArchive::kMaxEntrySize) << "entry " << i;
        std::vector<uint8_t> out;
        EXPECT_FALSE(zip.Extract(static_cast<int>(i), out)) << "entry " << i;
        EXPECT_TRUE(out.empty()) << "entry " << i;
    }
    EXPECT_LT(g_largestAllocation.load(), 1024u * 1024u);
}

// Entries that share bytes each pass their own checks, but would inflate the same stream
// again and again: shared_stream.zip is 64 KB whose 700 entries all name one 30 MB stream
// (21 GB in all). Every entry that overlaps another is refused, before anything is reserved.
TEST(ZipArchive, RefusesEntriesWhoseBytesOverlap) {
    const auto deflated = ReadFixture(L"deflated.zip");
    const auto stored = ReadFixture(L"stored.zip");
    ASSERT_FALSE(deflated.empty());
    ASSERT_FALSE(stored.empty());
    // Text.txt's data made to run 5 bytes into the next entry's local header: its stream
    // still inflates to the right content, so only the overlap gives it away.
    std::vector<uint8_t> runsOn = deflated;
    const size_t first = CentralRecord(runsOn, 0);
    ASSERT_NE(first, std::string::npos);
    Write32(runsOn, first + 20, Get32(runsOn, first + 20) + 5);
    // The second record of stored.zip names the first one's local entry.
    std::vector<uint8_t> twoNames = stored;
    const size_t second = CentralRecord(twoNames, 1);
    ASSERT_NE(second, std::string::npos);
    Write32(twoNames, second + 42, 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
        size_t entries;
    };
    const Case cases[] = {
        {"one stream for every entry", ReadFixture(L"shared_stream.zip"), 700},
        {"data runs into the next header", runsOn, 2},
        {"two records, one local entry", twoNames, 2},
    };
    for (const Case& c : cases) {
        CZipArchive zip;
        ASSERT_TRUE(zip.Open(c.archive.data(), c.archive.size())) << c.name;
        ASSERT_EQ(zip.GetEntryCount(), c.entries) << c.name;
        g_largestAllocation = 0;
        for (size_t i = 0; i < zip.GetEntryCount(); ++i) {
            std::vector<uint8_t> out;
            EXPECT_FALSE(zip.Extract(static_cast<int>(i), out)) << c.name << " entry " << i;
            EXPECT_TRUE(out.empty()) << c.name << " entry " << i;
        }
        EXPECT_LT(g_largestAllocation.load(), 1024u * 1024u) << c.name;
    }
}

// One archive inflates at most its limit in all; an entry read again is not counted again,
// and opening the archive afresh starts the count over.
TEST(ZipArchive, CapsWhatOneArchiveInflatesInAll) {
    const auto skin = ReadFixture(L"skin.zip");
    ASSERT_FALSE(skin.empty());
    CZipArchive probe;
    ASSERT_TRUE(probe.Open(skin.data(), skin.size()));
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < probe.GetEntryCount(); ++i) {
        ASSERT_GT(probe.GetEntry(i).size, 0u) << "entry " << i;
        sizes.push_back(probe.GetEntry(i).size);
    }
    ASSERT_GE(sizes.size(), 4u);
    const uint64_t all = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});

    struct Case {
        const char* name;
        uint64_t limit;
        size_t fits;  // entries, in order, that extract within the limit
    };
    const Case cases[] = {
        {"default limit", CZipArchive::kMaxArchiveInflate, sizes.size()},
        {"exactly all", all, sizes.size()},
        {"one byte short", all - 1, sizes.size() - 1},
        {"first three", sizes[0] + sizes[1] + sizes[2], 3},
        {"nothing", 0, 0},
    };
    for (const Case& c : cases) {
        CZipArchive zip(c.limit);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(zip.Open(skin.data(), skin.size())) << c.name;
            for (int pass = 0; pass < 2; ++pass) {
                for (size_t i = 0; i < sizes.size(); ++i) {
                    std::vector<uint8_t> out;
                    EXPECT_EQ(zip.Extract(static_cast<int>(i), out), i < c.fits)
                        << c.name << " round " << round << " pass " << pass << " entry " << i;
                }
            }
        }
    }
}

TEST(ZipArchive, RefusesEncryptedEntriesAndUnknownMethods) {
    auto stored = ReadFixture(L"stored.zip");
    struct Case {
        const char* name;
        size_t localOffset;  // within the local header
        size_t centralOffset;
        uint8_t value;
    };
    const Case cases[] = {{"encrypted_flag", 6, 8, 0x01}, {"method_99", 8, 10, 99}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = stored;
        CZipArchive probe;
        ASSERT_TRUE(probe.Open(stored.data(), stored.size()));
        // Patch both the first local header and its central directory record.
        size_t central = std::string(bad.begin(), bad.end()).find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        bad[c.localOffset] = c.value;
        bad[central + c.centralOffset] = c.value;
        CZipArchive zip;
        ASSERT_TRUE(zip.Open(bad.data(), bad.size())) << c.name;
        std::vector<uint8_t> out;
        EXPECT_FALSE(zip.Extract(0, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

}  // namespace
