/*
 * Tests CMarkup. It must parse nested elements, attributes, entities, CDATA and UTF-8 from memory,
 * and reject damaged markup with an error text. On Windows it must also load skin files through
 * the toolkit's resource path and zip setting, where each failure leaves its own exact message.
 * Navigation uses CMarkupNode values from GetRoot, GetChild, GetSibling and GetParent, and an
 * invalid node marks the end.
 */
#include "uikit/Markup.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "uikit/PaintManagerUI.h"
#endif
#include "uikit/tests/Fixtures.h"

namespace {

TEST(Markup, ParsesNestedElementsAttributesAndText) {
    CMarkup xml;
    // The prolog and the comment before the root are skipped. Entities are decoded: &amp; becomes
    // &, and &#65; and &#x42; become A and B, so the text reads <AB>. CDATA content is kept raw
    // and joined with the text that follows it.
    ASSERT_TRUE(
        xml.Load(L"<?xml version=\"1.0\"?>\n<!-- skin -->\n<Window size=\"350,292\" a='1 &amp; 2'>"
                 L"<HBox><Button name=\"x\" text=\"&lt;&#65;&#x42;&gt;\"/></HBox>"
                 L"<Label><![CDATA[<raw>]]> tail</Label></Window>"))
        << Narrow(xml.GetLastErrorMessage());
    CMarkupNode root = xml.GetRoot();
    EXPECT_EQ(root.GetName(), L"Window");
    ASSERT_EQ(root.GetAttributeCount(), 2);
    EXPECT_EQ(root.GetAttributeName(0), L"size");
    EXPECT_EQ(root.GetAttributeValue(1), L"1 & 2");
    // GetChild() without a name gives the first child, while GetChild(name) searches by element
    // name.
    CMarkupNode hbox = root.GetChild();
    EXPECT_EQ(hbox.GetName(), L"HBox");
    CMarkupNode button = hbox.GetChild(L"Button");
    ASSERT_TRUE(button.IsValid());
    EXPECT_EQ(button.GetAttributeValue(L"text"), L"<AB>");
    EXPECT_EQ(button.GetParent().GetName(), L"HBox");
    CMarkupNode label = hbox.GetSibling();
    EXPECT_EQ(label.GetName(), L"Label");
    EXPECT_EQ(label.GetValue(), L"<raw> tail");
    // Label is the last child of Window, so its sibling is invalid.
    EXPECT_FALSE(label.GetSibling().IsValid());
}

TEST(Markup, DecodesUtf8AndSkipsByteOrderMark) {
    const std::string bytes = "\xEF\xBB\xBF<a t=\"\xE6\x96\xB0\xE7\x89\x88\"/>";  // "new version"
    CMarkup xml;
    // The three-byte order mark must be skipped, and each three-byte UTF-8 sequence must decode to
    // one code point, matching the two in the expected string.
    ASSERT_TRUE(xml.LoadFromMem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(xml.GetRoot().GetAttributeValue(L"t"), std::wstring(L"\x65B0\x7248"));
}

struct BrokenCase {
    const char* name;
    const wchar_t* text;
};

TEST(Markup, DamagedMarkupFailsWithAnErrorText) {
    const BrokenCase cases[] = {
        {"empty", L""},
        {"only_text", L"hello"},
        {"unclosed_root", L"<Window>"},
        {"mismatched_end", L"<a><b></a></b>"},
        {"unquoted_value", L"<a b=c/>"},
        {"unclosed_value", L"<a b=\"c/>"},
        {"missing_equals", L"<a b \"c\"/>"},
        {"bad_entity", L"<a b=\"&bogus;\"/>"},
        {"huge_char_ref", L"<a b=\"&#99999999999;\"/>"},
        {"unclosed_comment", L"<a><!-- </a>"},
        {"unclosed_cdata", L"<a><![CDATA[x</a>"},
        {"two_roots", L"<a/><b/>"},
        {"lt_in_value", L"<a b=\"<\"/>"},
        {"no_space_between_attributes", L"<a b=\"1\"c=\"2\"/>"},
        {"too_deep", nullptr},
    };
    for (const BrokenCase& c : cases) {
        std::wstring text = c.text ? c.text : std::wstring();
        // too_deep has no text, so this loop builds 100000 nested opening tags instead.
        if (c.text == nullptr) {
            for (int i = 0; i < 100000; ++i) text += L"<a>";
        }
        CMarkup xml;
        // A fresh CMarkup per case. Each failure must leave the document invalid, with no root and
        // a non-empty error text.
        EXPECT_FALSE(xml.Load(text)) << c.name;
        EXPECT_FALSE(xml.IsValid()) << c.name;
        EXPECT_FALSE(xml.GetRoot().IsValid()) << c.name;
        EXPECT_FALSE(xml.GetLastErrorMessage().empty()) << c.name;
    }
}

#ifdef _WIN32
// Reading skin files (through the toolkit's resource settings): every failure carries its own text.
class MarkupFileTest : public ::testing::Test {
protected:
    // Creates a scratch folder under the system temp folder and points the resource path at it
    // with no zip, so LoadFromFile names resolve there. The CreateDirectoryW result is not
    // checked, so a folder left from an earlier run is reused.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = std::wstring(temp) + L"uikit_markup_test\\";
        CreateDirectoryW(dir_.c_str(), nullptr);
        CPaintManagerUI::SetResourcePath(dir_);
        CPaintManagerUI::SetResourceZip(L"", false);
    }
    // Only the zip is cleared, and the resource path stays at the scratch folder.
    void TearDown() override { CPaintManagerUI::SetResourceZip(L"", false); }
    std::wstring dir_;
};

TEST_F(MarkupFileTest, ReportsEachFailureText) {
    ASSERT_TRUE(WriteTextFile(dir_ + L"empty.xml", ""));
    // One byte more than CMarkup::kMaxFileSize, so the size limit rejects it before any parsing.
    ASSERT_TRUE(WriteTextFile(dir_ + L"large.xml", std::string(CMarkup::kMaxFileSize + 1, ' ')));
    ASSERT_TRUE(WriteTextFile(dir_ + L"good.xml", "\xEF\xBB\xBF<Window/>"));
    ASSERT_TRUE(WriteTextFile(dir_ + L"notzip.zip", "this is no archive"));
    auto stored = ReadFixture(L"stored.zip");
    ASSERT_FALSE(stored.empty());
    // A copy whose markup entry's bytes are damaged: the stored checksum no longer matches.
    std::string damaged(stored.begin(), stored.end());
    // The markup is found as plain text in the archive, so the flipped byte lands in the entry's
    // own data.
    size_t at = damaged.find("<Window");
    ASSERT_NE(at, std::string::npos);
    damaged[at + 1] = 'X';
    ASSERT_TRUE(WriteTextFile(dir_ + L"damaged.zip", damaged));
    ASSERT_TRUE(WriteTextFile(dir_ + L"stored.zip", std::string(stored.begin(), stored.end())));

    struct Case {
        const char* name;
        const wchar_t* zip;  // empty: read from the folder
        const wchar_t* file;
        bool loads;
        const wchar_t* error;
    };
    // Error texts are compared exactly and must be empty on success; entry names in an archive
    // match without regard to case.
    const Case cases[] = {
        {"missing_file", L"", L"missing.xml", false, L"Error opening file"},
        {"empty_file", L"", L"empty.xml", false, L"File is empty"},
        {"large_file", L"", L"large.xml", false, L"File too large"},
        {"good_file", L"", L"good.xml", true, L""},
        {"not_a_zip", L"notzip.zip", L"UpdateUI.xml", false, L"Error opening zip file"},
        {"missing_zip", L"nothere.zip", L"UpdateUI.xml", false, L"Error opening zip file"},
        {"entry_missing", L"stored.zip", L"Other.xml", false, L"Could not find ziped file"},
        {"entry_damaged", L"damaged.zip", L"UpdateUI.xml", false, L"Could not unzip file"},
        {"entry_case_ignored", L"stored.zip", L"updateui.XML", true, L""},
    };
    for (const Case& c : cases) {
        // The zip is set per case, and an empty name reads from the folder.
        CPaintManagerUI::SetResourceZip(c.zip, false);
        CMarkup xml;
        EXPECT_EQ(xml.LoadFromFile(c.file), c.loads) << c.name;
        EXPECT_EQ(xml.GetLastErrorMessage(), c.error) << c.name << ": " << Narrow(xml.GetLastErrorMessage());
    }
}

#endif

}  // namespace
