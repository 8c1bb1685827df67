#include "uikit/ZipArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "uikit/tests/Fixtures.h"

// This program's allocator, replaced to remember the largest single request, so a test can
// tell whether the reader reserved what a damaged entry claims.
namespace {
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

void* operator new(size_t size) {
    size_t seen = g_largestAllocation.load();
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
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
