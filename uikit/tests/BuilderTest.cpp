/*
 * Tests the markup builder and its helpers. Build runs CDialogBuilder on a markup string, with an
 * optional paint manager and callback, and takes ownership of the returned control. Container
 * views a control through its IContainer interface. The cases cover element-to-class mapping,
 * callback and plug-in fallback, build failure for a control under a non-container, tree-node
 * nesting, Default attribute lists, Font, MultiLanguage and Image resources, and Include
 * expansion. They also check CTreeNodeUI removal and CNotifyPump routing directly. IncludeTest
 * writes its source files into a scratch folder, set as the resource path, before each test.
 */
#include "uikit/DialogBuilder.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/TestSupport.h"
#include "uikit/UIlib.h"
#include "uikit/tests/Fixtures.h"

namespace {

std::unique_ptr<CControlUI> Build(const std::wstring& markup, CPaintManagerUI* pm = nullptr,
                                  IDialogBuilderCallback* callback = nullptr) {
    CDialogBuilder builder;
    // No parent is passed, so the builder returns the top-level control and the unique_ptr takes
    // it over.
    return std::unique_ptr<CControlUI>(builder.Create(markup, nullptr, callback, pm));
}

IContainerUI* Container(CControlUI* control) {
    // Null for a null control or for one that does not expose IContainer.
    return control ? static_cast<IContainerUI*>(control->GetInterface(L"IContainer")) : nullptr;
}

TEST(DialogBuilder, ElementNamesPickControlClasses) {
    struct Case {
        const wchar_t* element;
        const wchar_t* cls;  // null: the element builds nothing
    };
    // Names match regardless of case for most classes (button, BUTTON), but gifanim builds
    // nothing. HBox and VBox are short forms, and ComboBox and Tree map to Combo and TreeView.
    const Case cases[] = {
        {L"HBox", L"HorizontalLayout"},
        {L"HorizontalLayout", L"HorizontalLayout"},
        {L"horizontallayout", L"HorizontalLayout"},
        {L"VBox", L"VerticalLayout"},
        {L"Button", L"Button"},
        {L"button", L"Button"},
        {L"BUTTON", L"Button"},
        {L"GifAnim", L"GifAnim"},
        {L"gifanim", nullptr},
        {L"ComboBox", L"Combo"},
        {L"Tree", L"TreeView"},
        {L"Control", L"Control"},
        {L"Text", L"Text"},
        {L"CheckBox", L"CheckBox"},
        {L"ListHBoxElement", L"ListHBoxElement"},
        {L"NoSuchThing", nullptr},
    };
    for (const Case& c : cases) {
        // Each element sits in an HBox, so a built control lands as item 0. An unknown element
        // leaves the box empty while the build still succeeds.
        auto root = Build(std::wstring(L"<Window><HBox><") + c.element + L" name=\"x\"/></HBox></Window>");
        ASSERT_TRUE(root) << Narrow(c.element);
        IContainerUI* box = Container(root.get());
        ASSERT_NE(box, nullptr);
        if (c.cls == nullptr) {
            EXPECT_EQ(box->GetCount(), 0) << Narrow(c.element);
        } else {
            ASSERT_EQ(box->GetCount(), 1) << Narrow(c.element);
            EXPECT_STREQ(box->GetItemAt(0)->GetClass(), c.cls) << Narrow(c.element);
            EXPECT_EQ(box->GetItemAt(0)->GetName(), L"x") << Narrow(c.element);
        }
    }
}

TEST(DialogBuilder, UnknownElementsAskTheCallbackAndSkipTheirChildren) {
    struct Callback : IDialogBuilderCallback {
        CControlUI* CreateControl(LPCTSTR name) override {
            asked.push_back(name);
            // Returning null for Unknown makes the builder skip that element together with its
            // Button child. Custom keeps its Button because the callback's control is a container.
            return std::wstring(name) == L"Custom" ? new CContainerUI : nullptr;
        }
        std::vector<std::wstring> asked;
    } callback;
    auto root = Build(
        L"<Window><VBox><Custom name=\"c\"><Button/></Custom><Unknown><Button/></Unknown></VBox></Window>",
        nullptr, &callback);
    ASSERT_TRUE(root);
    // The callback is asked only for names no built-in class knows, in document order, so Button
    // is never offered to it.
    EXPECT_EQ(callback.asked, (std::vector<std::wstring>{L"Custom", L"Unknown"}));
    IContainerUI* box = Container(root.get());
    ASSERT_EQ(box->GetCount(), 1);
    EXPECT_EQ(box->GetItemAt(0)->GetName(), L"c");
    EXPECT_EQ(Container(box->GetItemAt(0))->GetCount(), 1);
}

TEST(DialogBuilder, ControlInsideANonContainerFailsTheWholeBuild) {
    struct Case {
        const char* name;
        const wchar_t* markup;
        bool builds;
    };
    // A control whose parent is not a container fails the whole build, even several levels down.
    // TreeNode needs a tree above it, cover needs a container parent, and a Window with no control
    // or with unbalanced tags builds nothing.
    const Case cases[] = {
        {"button_in_button", L"<Window><Button><Button/></Button></Window>", false},
        {"deep_button_in_label", L"<Window><VBox><HBox><Label><Button/></Label></HBox></VBox></Window>",
         false},
        {"tree_node_outside_tree", L"<Window><VBox><TreeNode/></VBox></Window>", false},
        {"tree_node_in_tree",
         L"<Window><TreeView><TreeNode><TreeNode/><Button/></TreeNode></TreeView></Window>", true},
        {"cover_needs_container", L"<Window><Button><Label cover=\"true\"/></Button></Window>", false},
        {"cover_in_container", L"<Window><VBox><Label cover=\"true\"/></VBox></Window>", true},
        {"no_root", L"<Window/>", false},
        {"damaged", L"<Window><VBox></Window>", false},
    };
    for (const Case& c : cases) {
        auto root = Build(c.markup);
        EXPECT_EQ(root != nullptr, c.builds) << c.name;
    }
}

// Element names no class knows are offered to the plug-in factories in registration order,
// and only then to the callback.
TEST(DialogBuilder, PluginFactoriesComeBeforeTheCallback) {
    // Both plug-ins answer PluggedLabel; the one registered first wins, so that element becomes a
    // Label. PluggedButton falls through to the second plug-in.
    CPaintManagerUI::AddPlugin([](LPCTSTR name) -> CControlUI* {
        return std::wstring(name) == L"PluggedLabel" ? new CLabelUI : nullptr;
    });
    CPaintManagerUI::AddPlugin([](LPCTSTR name) -> CControlUI* {
        return std::wstring(name) == L"PluggedLabel" || std::wstring(name) == L"PluggedButton" ? new CButtonUI
                                                                                               : nullptr;
    });
    struct Callback : IDialogBuilderCallback {
        CControlUI* CreateControl(LPCTSTR name) override {
            asked.push_back(name);
            return new CContainerUI;
        }
        std::vector<std::wstring> asked;
    } callback;
    auto root =
        Build(L"<Window><VBox><PluggedLabel/><PluggedButton/><Custom/></VBox></Window>", nullptr, &callback);
    ASSERT_TRUE(root);
    // Only Custom reaches the callback, because the plug-ins answered the other two names.
    EXPECT_EQ(callback.asked, (std::vector<std::wstring>{L"Custom"}));
    IContainerUI* box = Container(root.get());
    ASSERT_EQ(box->GetCount(), 3);
    EXPECT_STREQ(box->GetItemAt(0)->GetClass(), L"Label");
    EXPECT_STREQ(box->GetItemAt(1)->GetClass(), L"Button");
    EXPECT_STREQ(box->GetItemAt(2)->GetClass(), L"Container");
}

// A parent that refuses a control or a tree node drops it and the build goes on.
TEST(DialogBuilder, RefusedControlsAndNodesAreSkipped) {
    // RefusingBox rejects every Add and RefusingTree rejects every AddNode. Each refused child is
    // dropped with its subtree, and the build carries on with the next sibling.
    struct RefusingBox : CContainerUI {
        bool Add(CControlUI*) override { return false; }
    };
    struct RefusingTree : CTreeViewUI {
        bool AddNode(CTreeNodeUI*) override { return false; }
    };
    struct Callback : IDialogBuilderCallback {
        CControlUI* CreateControl(LPCTSTR name) override {
            if (std::wstring(name) == L"RefusingBox") return new RefusingBox;
            if (std::wstring(name) == L"RefusingTree") return new RefusingTree;
            return nullptr;
        }
    } callback;
    auto root = Build(
        L"<Window><VBox><RefusingBox name=\"box\"><Button/><HBox><Button/></HBox></RefusingBox>"
        L"<RefusingTree name=\"tree\"><TreeNode><Button/></TreeNode></RefusingTree><Label name=\"last\"/>"
        L"</VBox></Window>",
        nullptr, &callback);
    ASSERT_TRUE(root);
    IContainerUI* box = Container(root.get());
    // Both refusing parents are still added to the VBox, empty, and the Label that follows them is
    // built.
    ASSERT_EQ(box->GetCount(), 3);
    EXPECT_EQ(box->GetItemAt(0)->GetName(), L"box");
    EXPECT_EQ(Container(box->GetItemAt(0))->GetCount(), 0);
    EXPECT_EQ(box->GetItemAt(1)->GetName(), L"tree");
    EXPECT_EQ(Container(box->GetItemAt(1))->GetCount(), 0);
    EXPECT_EQ(box->GetItemAt(2)->GetName(), L"last");
}

// Tree nodes take the manager's defaults for "TreeNode" and then their own attributes, like
// other controls.
TEST(DialogBuilder, TreeNodesTakeDefaultsThenTheirOwnAttributes) {
    CPaintManagerUI pm;
    auto root = Build(
        L"<Window><Default name=\"TreeNode\" value=\"width=&quot;40&quot;\"/><TreeView>"
        L"<TreeNode name=\"a\"><TreeNode name=\"b\" width=\"7\"/></TreeNode></TreeView></Window>",
        &pm);
    ASSERT_TRUE(root);
    auto* a = static_cast<CTreeNodeUI*>(static_cast<CTreeViewUI*>(root.get())->GetItemAt(0));
    ASSERT_EQ(a->GetName(), L"a");
    // a has no width of its own and takes 40 from the default. b's own width of 7 is applied after
    // the default and replaces it.
    EXPECT_EQ(a->GetFixedWidth(), 40);
    ASSERT_EQ(a->GetCountChild(), 1);
    EXPECT_EQ(a->GetChildNode(0)->GetName(), L"b");
    EXPECT_EQ(a->GetChildNode(0)->GetFixedWidth(), 7);
    EXPECT_EQ(a->GetChildNode(0)->GetParentNode(), a);
}

TEST(DialogBuilder, TreeNodesNestAndKeepOtherControlsInTheirRow) {
    auto root = Build(
        L"<Window><TreeView><TreeNode name=\"a\"><TreeNode name=\"b\"/><Button name=\"btn\"/></TreeNode>"
        L"</TreeView></Window>");
    ASSERT_TRUE(root);
    ASSERT_NE(root->GetInterface(L"TreeView"), nullptr);
    auto* tree = static_cast<CTreeViewUI*>(root.get());
    ASSERT_EQ(tree->GetCount(), 1);
    // Tree items are reached through GetInterface, because GetItemAt returns plain controls.
    auto* a = static_cast<CTreeNodeUI*>(tree->GetItemAt(0)->GetInterface(L"TreeNode"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), L"a");
    ASSERT_EQ(a->GetCountChild(), 1);
    EXPECT_EQ(a->GetChildNode(0)->GetName(), L"b");
    EXPECT_EQ(a->GetChildNode(0)->GetParentNode(), a);
    // A control that is not a node, placed inside a TreeNode, goes into the node's horizontal row
    // rather than among its child nodes.
    ASSERT_EQ(a->GetTreeNodeHorizontal()->GetCount(), 1);
    EXPECT_EQ(a->GetTreeNodeHorizontal()->GetItemAt(0)->GetName(), L"btn");
}

TEST(TreeNode, RemovingItemsKeepsChildNodesAndRowConsistent) {
    CTreeNodeUI node;
    auto* a = new CTreeNodeUI;
    auto* b = new CTreeNodeUI;
    ASSERT_TRUE(node.AddChildNode(a));
    ASSERT_TRUE(node.AddChildNode(b));
    // AddChildNode refuses cycles: neither the node itself nor an ancestor of the target can
    // become a child.
    EXPECT_FALSE(node.AddChildNode(&node)) << "a node is not its own child";
    EXPECT_FALSE(a->AddChildNode(&node)) << "nor a child of its descendant";
    // The row control belongs to the node and cannot be removed. RemoveAll clears the child nodes
    // but keeps the row usable for new controls.
    EXPECT_FALSE(node.Remove(node.GetTreeNodeHorizontal())) << "the row stays";
    ASSERT_TRUE(node.Remove(a));
    ASSERT_EQ(node.GetCountChild(), 1);
    EXPECT_EQ(node.GetChildNode(0), b);
    node.RemoveAll();
    EXPECT_EQ(node.GetCountChild(), 0);
    ASSERT_NE(node.GetTreeNodeHorizontal(), nullptr);
    EXPECT_TRUE(node.GetTreeNodeHorizontal()->Add(new CButtonUI));
}

TEST(NotifyPump, RoutesByVirtualWindowName) {
    struct Pump : CNotifyPump {
        bool HandleNotify(TNotifyUI& msg) override {
            seen.push_back(msg.sType);
            return true;
        }
        std::vector<std::wstring> seen;
    } top, child;
    EXPECT_TRUE(top.AddVirtualWnd(L"child", &child));
    EXPECT_FALSE(top.AddVirtualWnd(L"child", &child)) << "names are unique";
    struct Case {
        const wchar_t* virtualWnd;
        const wchar_t* type;
    };
    // An empty virtual window name and an unregistered one ("other") both go to the top pump's own
    // handler; only "child" is routed to the registered pump.
    const Case cases[] = {{L"", L"a"}, {L"child", L"b"}, {L"other", L"c"}};
    for (const Case& c : cases) {
        TNotifyUI msg;
        msg.sVirtualWnd = c.virtualWnd;
        msg.sType = c.type;
        top.NotifyPump(msg);
    }
    EXPECT_EQ(top.seen, (std::vector<std::wstring>{L"a", L"c"}));
    EXPECT_EQ(child.seen, (std::vector<std::wstring>{L"b"}));
    EXPECT_TRUE(top.RemoveVirtualWnd(L"child"));
}

TEST(DialogBuilder, DefaultAttributeListsApplyBeforeOwnAttributes) {
    CPaintManagerUI pm;
    auto root = Build(
        L"<Window><Default name=\"Button\" value=\"normalimage=&quot;def.png&quot; "
        L"hotimage=&quot;hot.png&quot;\"/>"
        L"<HBox><Button name=\"plain\"/><Button name=\"own\" normalimage=\"own.png\"/><button "
        L"name=\"lower\"/>"
        L"</HBox></Window>",
        &pm);
    ASSERT_TRUE(root);
    IContainerUI* box = Container(root.get());
    ASSERT_EQ(box->GetCount(), 3);
    struct Case {
        int index;
        const wchar_t* normal;
        const wchar_t* hot;
    };
    // The list is kept under its element name as written; "button" has no list of its own.
    const Case cases[] = {{0, L"def.png", L"hot.png"}, {1, L"own.png", L"hot.png"}, {2, L"", L""}};
    for (const Case& c : cases) {
        auto* button = static_cast<CButtonUI*>(box->GetItemAt(c.index));
        EXPECT_EQ(button->GetNormalImage(), c.normal) << Narrow(button->GetName());
        EXPECT_EQ(button->GetHotImage(), c.hot) << Narrow(button->GetName());
    }
}

TEST(DialogBuilder, ResourceElementsRegisterOnlyWhenComplete) {
    struct Case {
        const char* name;
        const wchar_t* element;
        size_t fonts;
        int languageId;
        const wchar_t* language;  // null: none registered
    };
    // A Font registers only with a name and a non-negative id. A MultiLanguage needs an id, and
    // without a value it leaves no string under that id.
    const Case cases[] = {
        {"font_with_id", L"<Font id=\"0\" name=\"Tahoma\" size=\"13\" bold=\"true\"/>", 1, -1, nullptr},
        {"font_without_id", L"<Font name=\"Tahoma\" size=\"13\"/>", 0, -1, nullptr},
        {"font_without_name", L"<Font id=\"1\" size=\"13\"/>", 0, -1, nullptr},
        {"font_negative_id", L"<Font id=\"-2\" name=\"Tahoma\"/>", 0, -1, nullptr},
        {"language", L"<MultiLanguage id=\"7\" value=\"hello\"/>", 0, 7, L"hello"},
        {"language_without_id", L"<MultiLanguage value=\"hi\"/>", 0, -1, nullptr},
        {"language_without_value", L"<MultiLanguage id=\"8\"/>", 0, 8, nullptr},
    };
    for (const Case& c : cases) {
        // The language strings are read through the class rather than the manager, so they are
        // cleared before each case; otherwise an earlier case could answer the lookup.
        CPaintManagerUI::RemoveAllMultiLanguageStrings();
        CPaintManagerUI pm;
        auto root = Build(std::wstring(L"<Window>") + c.element + L"<VBox/></Window>", &pm);
        ASSERT_TRUE(root) << c.name;
        EXPECT_EQ(pm.GetFontCount(), c.fonts) << c.name;
        if (c.languageId >= 0) {
            const std::wstring* text = CPaintManagerUI::GetMultiLanguageString(c.languageId);
            EXPECT_EQ(text != nullptr, c.language != nullptr) << c.name;
            if (text && c.language) {
                EXPECT_EQ(*text, c.language) << c.name;
            }
        }
    }
    // A separate build checks the fields of a registered font, and that default="true" also makes
    // it the manager's default font.
    CPaintManagerUI pm;
    auto root = Build(
        L"<Window><Font id=\"3\" name=\"Tahoma\" size=\"15\" italic=\"true\" "
        L"default=\"true\"/><VBox/></Window>",
        &pm);
    ASSERT_TRUE(root);
    const TFontInfo* font = pm.GetFontInfo(3);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->iSize, 15);
    EXPECT_TRUE(font->bItalic);
    EXPECT_EQ(pm.GetDefaultFontInfo()->sFontName, L"Tahoma");
}

// One Font element taken both by id and as the default gives two fonts that draw alike. A
// shared font is seen by other windows by id; the default font stays the window's own.
TEST(DialogBuilder, DefaultFontMatchesTheSameFontById) {
    CPaintManagerUI pm;
    auto root = Build(
        L"<Window><Font id=\"41\" name=\"Tahoma\" size=\"17\" bold=\"true\" underline=\"true\" "
        L"default=\"true\" shared=\"true\"/><VBox/></Window>",
        &pm);
    ASSERT_TRUE(root);
    LOGFONTW byId = {};
    LOGFONTW byDefault = {};
    // GetObjectW reads back the LOGFONTW of each handle, so the two fonts are compared field by
    // field, and the font looked up by id must use ClearType quality.
    ASSERT_NE(GetObjectW(pm.GetFont(41), sizeof(byId), &byId), 0);
    ASSERT_NE(GetObjectW(pm.GetDefaultFontInfo()->hFont.get(), sizeof(byDefault), &byDefault), 0);
    EXPECT_EQ(byDefault.lfQuality, byId.lfQuality);
    EXPECT_EQ(byId.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(byDefault.lfHeight, byId.lfHeight);
    EXPECT_EQ(byDefault.lfWeight, byId.lfWeight);
    EXPECT_EQ(byDefault.lfUnderline, byId.lfUnderline);
    EXPECT_STREQ(byDefault.lfFaceName, byId.lfFaceName);

    // A fresh manager sees font 41 because it was marked shared, but its own default font differs
    // from it.
    CPaintManagerUI other;
    ASSERT_NE(other.GetFontInfo(41), nullptr);
    EXPECT_EQ(other.GetFontInfo(41)->iSize, 17);
    const TFontInfo* otherDefault = other.GetDefaultFontInfo();
    EXPECT_FALSE(otherDefault->sFontName == L"Tahoma" && otherDefault->iSize == 17)
        << "another window's default is not the shared font";
}

TEST(DialogBuilder, ImageElementsLoadNamedImagesWithTheirMask) {
    // The resource path is set on the class, so the image file is looked up in the fixture folder.
    CPaintManagerUI::SetResourcePath(FixtureDir());
    CPaintManagerUI::SetResourceZip(L"", false);
    CPaintManagerUI pm;
    auto root = Build(
        L"<Window><Image name=\"pixels.png\" mask=\"#FF00FF\"/><Image restype=\"PNG\"/>"
        L"<VBox/></Window>",
        &pm);
    ASSERT_TRUE(root);
    auto image = pm.GetImage(L"pixels.png");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->nX, 2);
    // The magenta pixel (1,1) became transparent; the green one (1,0) stayed.
    EXPECT_EQ(image->pBits[(1 * 2 + 1) * 4 + 3], 0);
    EXPECT_EQ(image->pBits[(0 * 2 + 1) * 4 + 1], 255);
    EXPECT_FALSE(pm.HasImage(L""));
}

class IncludeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing backslash lets file names be appended straight to the resource path.
        dir_ = scratch_.path() + L"\\";
        CPaintManagerUI::SetResourcePath(dir_);
        CPaintManagerUI::SetResourceZip(L"", false);
        ASSERT_TRUE(WriteTextFile(dir_ + L"item.xml", "<Window><Button name=\"inc\"/></Window>"));
        // self.xml includes itself 50 times, so its expansion stops only at the builder's limits;
        // AFileIncludingItselfManyTimesStopsAtALimit uses it.
        ASSERT_TRUE(WriteTextFile(dir_ + L"self.xml",
                                  "<Window><Include source=\"self.xml\" count=\"50\"/><Label/></Window>"));
    }
    testing_support::ScratchDir scratch_;
    std::wstring dir_;
};

TEST_F(IncludeTest, BuildsTheSourceCountTimesBelowTheSameParent) {
    struct Case {
        const char* name;
        const wchar_t* include;
        int items;
    };
    // Copies are added to the Include's own parent, after the Label. A count of 0 and a missing or
    // absent source add nothing, and a count of 2000000000 is capped at 1000.
    const Case cases[] = {
        {"count_3", L"<Include source=\"item.xml\" count=\"3\"/>", 3},
        {"default_count", L"<Include source=\"item.xml\"/>", 1},
        {"count_0", L"<Include source=\"item.xml\" count=\"0\"/>", 0},
        {"missing_source", L"<Include source=\"nothere.xml\" count=\"2\"/>", 0},
        {"no_source", L"<Include count=\"2\"/>", 0},
        {"huge_count_is_capped", L"<Include source=\"item.xml\" count=\"2000000000\"/>", 1000},
    };
    for (const Case& c : cases) {
        auto root = Build(std::wstring(L"<Window><HBox><Label/>") + c.include + L"</HBox></Window>");
        ASSERT_TRUE(root) << c.name;
        IContainerUI* box = Container(root.get());
        // The +1 is for the Label placed before each Include.
        ASSERT_EQ(box->GetCount(), c.items + 1) << c.name;
        for (int i = 1; i < box->GetCount(); ++i) {
            EXPECT_EQ(box->GetItemAt(i)->GetName(), L"inc") << c.name;
            // Included controls hang directly below the HBox, which is the returned root, with no
            // wrapper in between.
            EXPECT_EQ(box->GetItemAt(i)->GetParent(), root.get()) << c.name;
        }
    }
}

// The budget of included builds (10000) is shared by every Include of one build, and the next
// build starts with a budget of its own.
TEST_F(IncludeTest, OneIncludeBudgetCoversAWholeBuild) {
    std::wstring includes;
    // Eleven Includes of 1000 each ask for 11000 copies; the shared budget of 10000 cuts that
    // short, and the next build still gets all 3 copies it asks for.
    for (int i = 0; i < 11; ++i) includes += L"<Include source=\"item.xml\" count=\"1000\"/>";
    auto root = Build(L"<Window><HBox>" + includes + L"</HBox></Window>");
    ASSERT_TRUE(root);
    EXPECT_EQ(Container(root.get())->GetCount(), 10000);

    auto next = Build(L"<Window><HBox><Include source=\"item.xml\" count=\"3\"/></HBox></Window>");
    ASSERT_TRUE(next);
    EXPECT_EQ(Container(next.get())->GetCount(), 3);
}

// Without a parent only the first control built at the top level is kept: the result, owned
// by the caller. Copies of a top-level Include count like controls.
TEST_F(IncludeTest, TopLevelKeepsOnlyTheFirstControlBuilt) {
    struct Case {
        const char* name;
        const wchar_t* markup;
        const wchar_t* result;  // null: the build fails
    };
    // Include copies count as top-level controls and unknown elements do not. A failure anywhere
    // after the first control still fails the whole build.
    const Case cases[] = {
        {"two_controls", L"<Window><Label name=\"a\"/><Button name=\"b\"/></Window>", L"a"},
        {"include_first", L"<Window><Include source=\"item.xml\" count=\"3\"/><Label name=\"a\"/></Window>",
         L"inc"},
        {"control_then_include",
         L"<Window><Label name=\"a\"/><Include source=\"item.xml\" count=\"2\"/></Window>", L"a"},
        {"unknown_then_control", L"<Window><Nothing/><Button name=\"b\"/></Window>", L"b"},
        {"tree_node_without_tree", L"<Window><Label name=\"a\"/><TreeNode/></Window>", nullptr},
        {"failure_after_first", L"<Window><Label name=\"a\"/><Button><Button/></Button></Window>", nullptr},
    };
    for (const Case& c : cases) {
        auto root = Build(c.markup);
        ASSERT_EQ(root != nullptr, c.result != nullptr) << c.name;
        if (!root) continue;
        EXPECT_EQ(root->GetName(), c.result) << c.name;
        // The returned control has no parent, even when other top-level controls were built
        // alongside it.
        EXPECT_EQ(root->GetParent(), nullptr) << c.name;
    }
}

TEST_F(IncludeTest, AFileIncludingItselfManyTimesStopsAtALimit) {
    auto root = Build(L"<Window><VBox><Include source=\"self.xml\"/></VBox></Window>");
    ASSERT_TRUE(root);
    // The build only has to finish with at least one control; the exact number of copies the limit
    // allows is left open.
    EXPECT_GT(Container(root.get())->GetCount(), 0);
}

}  // namespace
