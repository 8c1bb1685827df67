// Random and mutated inputs for the markup parser, the zip reader and the image decoder, with
// a fixed seed and a fixed number of rounds: every input must end in a clean success or a clean
// failure, and what a success hands back must be consistent.
#include <gtest/gtest.h>

#include <random>

#include "uikit/ImageDecoder.h"
#include "uikit/Markup.h"
#include "uikit/ZipArchive.h"
#include "uikit/tests/Fixtures.h"

namespace {

// The seed holds a byte-order mark, a declaration, a comment, entity and numeric references,
// single quotes and CDATA, so the mutations start from text that uses each of these forms.
const char kSkinText[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- prompt -->\n"
    "<Window size=\"350,292\" caption=\"0,0,0,292\" layeredimage=\"true\">\n"
    "  <Font id=\"0\" name=\"Tahoma\" size=\"12\"/>\n"
    "  <Default name=\"Button\" value=\"normalimage=&quot;a.png&quot;\"/>\n"
    "  <HorizontalLayout bkimage=\"image\\bk.png\">\n"
    "    <Button name=\"close_btn\" float=\"true\" pos=\"329,40,340,51\" text='&#x65B0;&lt;'/>\n"
    "    <Label><![CDATA[raw <text>]]></Label>\n"
    "  </HorizontalLayout>\n"
    "</Window>\n";

// Every choice comes from one seeded mt19937, so the same seed and the same order of calls give
// the same inputs, and a failing round can be replayed.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    std::vector<uint8_t> Mutate(const std::vector<uint8_t>& input) {
        std::vector<uint8_t> out = input;
        // One to four edits, each applied to the result of the one before, which is why size is
        // read again for each edit.
        const int edits = 1 + static_cast<int>(Next(4));
        for (int i = 0; i < edits; ++i) {
            const size_t size = out.size();
            switch (Next(6)) {
                case 0:  // flip bits
                    if (size) out[Next(size)] ^= static_cast<uint8_t>(1u << Next(8));
                    break;
                case 1:  // random byte
                    if (size) out[Next(size)] = static_cast<uint8_t>(Next(256));
                    break;
                case 2:  // truncate
                    // Next(size) is below size, so a non-empty buffer always shrinks; 10 bytes
                    // become 0 to 9.
                    out.resize(size ? Next(size) : 0);
                    break;
                case 3: {  // delete a span
                    if (!size) break;
                    // len runs from 1 to min(16, size - at), so at + len never passes size; with
                    // size 5 and at 3, len is 1 or 2.
                    size_t at = Next(size), len = 1 + Next(std::min<size_t>(16, size - at));
                    out.erase(out.begin() + at, out.begin() + std::min(size, at + len));
                    break;
                }
                case 4: {  // duplicate a span
                    if (!size) break;
                    size_t at = Next(size), len = 1 + Next(std::min<size_t>(32, size - at));
                    std::vector<uint8_t> span(out.begin() + at, out.begin() + std::min(size, at + len));
                    // The insertion point ranges over 0..size, so the copy can also be appended at
                    // the end.
                    out.insert(out.begin() + Next(size + 1), span.begin(), span.end());
                    break;
                }
                default: {  // insert a token that matters to the parsers
                    static const char* tokens[] = {"<",
                                                   ">",
                                                   "/>",
                                                   "</",
                                                   "\"",
                                                   "'",
                                                   "&",
                                                   "&#",
                                                   "<!--",
                                                   "]]>",
                                                   "<![CDATA[",
                                                   "=",
                                                   "\xFF",
                                                   "\xC3",
                                                   "PK\x05\x06",
                                                   "PK\x01\x02",
                                                   "\xFF\xFF\xFF\xFF",
                                                   "\x00\x00"};
                    const char* t = tokens[Next(sizeof(tokens) / sizeof(tokens[0]))];
                    // char_traits length stops at the first zero byte, so the two-zero token
                    // measures 0, and the max makes it insert a single zero byte.
                    size_t len = std::max<size_t>(1, std::char_traits<char>::length(t));
                    out.insert(out.begin() + Next(size + 1), t, t + len);
                    break;
                }
            }
        }
        return out;
    }

    std::vector<uint8_t> Random(size_t maxSize) {
        // The length is drawn from 0 to maxSize inclusive, so empty input can occur.
        std::vector<uint8_t> out(Next(maxSize + 1));
        for (auto& b : out) b = static_cast<uint8_t>(Next(256));
        return out;
    }

    // A bound of 0 returns 0 instead of dividing by zero; any other bound gives a result in [0,
    // bound).
    size_t Next(size_t bound) { return bound ? static_cast<size_t>(rng_() % bound) : 0; }

private:
    std::mt19937 rng_;
};

// Walks the whole tree; a loop in the links would exceed the bound.
size_t CountNodes(const CMarkupNode& node, size_t bound) {
    size_t count = 0;
    std::vector<CMarkupNode> stack{node};
    while (!stack.empty() && count <= bound) {
        CMarkupNode n = stack.back();
        stack.pop_back();
        ++count;
        for (int i = 0; i < n.GetAttributeCount(); ++i) (void)n.GetAttributeValue(i).size();
        for (CMarkupNode c = n.GetChild(); c.IsValid() && count <= bound; c = c.GetSibling())
            stack.push_back(c);
    }
    return count;
}

TEST(Fuzz, MarkupParserSurvivesMutatedAndRandomText) {
    // sizeof - 1 leaves out the literal's terminating zero.
    const std::vector<uint8_t> seed(kSkinText, kSkinText + sizeof(kSkinText) - 1);
    CMarkup reference;
    // The unmutated seed must parse, so any failure below comes from the edits.
    ASSERT_TRUE(reference.LoadFromMem(seed.data(), seed.size())) << Narrow(reference.GetLastErrorMessage());
    Mutator m(20261212);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        // Rounds 9, 19, 29 and so on, 2000 of the 20000, use up to 200 random bytes instead of an
        // edited seed.
        std::vector<uint8_t> input = round % 10 == 9 ? m.Random(200) : m.Mutate(seed);
        CMarkup xml;
        bool ok = xml.LoadFromMem(input.data(), input.size());
        ASSERT_EQ(ok, xml.IsValid()) << "round " << round;
        if (ok) {
            ++valid;
            ASSERT_TRUE(xml.GetRoot().IsValid()) << "round " << round;
            // With the input's size as the bound, a looping tree and a tree with more nodes than
            // input bytes both fail here.
            ASSERT_LE(CountNodes(xml.GetRoot(), input.size()), input.size()) << "round " << round;
        } else {
            // A refusal must carry a message and leave no root behind.
            ASSERT_FALSE(xml.GetLastErrorMessage().empty()) << "round " << round;
            ASSERT_FALSE(xml.GetRoot().IsValid()) << "round " << round;
        }
    }
    // The mutations must exercise both outcomes, or the test shows nothing.
    EXPECT_GT(valid, 100);
    // More than 19000 successes would mean the edits barely change the text.
    EXPECT_LT(valid, 19000);
}

TEST(Fuzz, ZipReaderSurvivesMutatedArchives) {
    Mutator m(4096);
    int extracted = 0, refused = 0;
    // One mutator runs on across the three archives, 7000 rounds each.
    for (const wchar_t* name : {L"stored.zip", L"deflated.zip", L"skin.zip"}) {
        const auto seed = ReadFixture(name);
        ASSERT_FALSE(seed.empty()) << Narrow(name);
        for (int round = 0; round < 7000; ++round) {
            std::vector<uint8_t> input = round % 10 == 9 ? m.Random(300) : m.Mutate(seed);
            CZipArchive zip;
            if (!zip.Open(input.data(), input.size())) {
                ++refused;
                continue;
            }
            for (size_t i = 0; i < zip.GetEntryCount(); ++i) {
                std::vector<uint8_t> out;
                if (zip.Extract(static_cast<int>(i), out)) {
                    ++extracted;
                    // A successful extraction must give exactly the size the entry records; a
                    // failed one must leave out empty.
                    ASSERT_EQ(out.size(), zip.GetEntry(i).size) << Narrow(name) << " round " << round;
                } else {
                    ASSERT_TRUE(out.empty()) << Narrow(name) << " round " << round;
                }
            }
            (void)zip.Find(std::wstring(L"UpdateUI.xml"));
        }
    }
    EXPECT_GT(extracted, 100);
    // Both counts must pass 100, so the damaged archives must both open and be refused.
    EXPECT_GT(refused, 100);
}

TEST(Fuzz, ImageDecoderSurvivesMutatedImages) {
    Mutator m(77);
    int decoded = 0;
    for (const wchar_t* name : {L"pixels.png", L"rows.png"}) {
        const auto seed = ReadFixture(name);
        ASSERT_FALSE(seed.empty());
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> input = m.Mutate(seed);
            DecodedImage image;
            // The third argument alternates with the round's parity, so each fixture is decoded
            // with both settings.
            if (DecodeImage(input.data(), input.size(), round % 2 == 0, 0xFF00FF, image)) {
                ++decoded;
                ASSERT_GT(image.width, 0);
                ASSERT_GT(image.height, 0);
                // The product is taken in size_t at four bytes per pixel; a 3 by 2 image needs 24
                // bytes.
                ASSERT_EQ(image.bgra.size(), static_cast<size_t>(image.width) * image.height * 4);
            }
        }
    }
    EXPECT_GT(decoded, 0);
}

}  // namespace
