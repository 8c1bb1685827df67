// Skins from a zip archive among the program's resources (ZIPRES 102 of this test program).
// The archive block is process-wide, so these tests live in their own program.
#include <gtest/gtest.h>

#include <memory>

#include "uikit/tests/Fixtures.h"
#include "uikit/tests/TestWindow.h"

namespace {

// Before each test, points the paint manager at this executable's module, so resources named by
// number are sought among this program's own resources.
class ZipResourceTest : public ::testing::Test {
protected:
    void SetUp() override { CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr)); }
};

// Runs first: no archive has been loaded in this process yet.
TEST_F(ZipResourceTest, MissingResourceLeavesTheWindowWithoutControls) {
    // No resource 999 exists here, so the window is made but its markup never loads: there is no
    // root control, and the archive is not marked as loaded.
    TestWindow w(L"UpdateUI.xml", UILIB_ZIPRESOURCE, MAKEINTRESOURCEW(999));
    ASSERT_NE(w.CreateHidden(), nullptr);
    EXPECT_EQ(w.GetPaintManager().GetRoot(), nullptr);
    EXPECT_FALSE(CPaintManagerUI::IsResourceZip());
}

TEST_F(ZipResourceTest, PromptShapedSkinBuildsDrawsAndClicks) {
    // The name differs in case from the archive entry UpdateUI.xml; it is still found because
    // archive lookup ignores case.
    TestWindow w(L"updateui.XML", UILIB_ZIPRESOURCE, MAKEINTRESOURCEW(102));
    HWND hwnd = w.CreateHidden();
    ASSERT_NE(hwnd, nullptr);
    w.ShowWindow(true, false);
    w.CenterWindow();
    CPaintManagerUI& pm = w.GetPaintManager();
    ASSERT_NE(pm.GetRoot(), nullptr);
    RECT rc;
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 60);
    EXPECT_EQ(rc.bottom, 40);
    EXPECT_TRUE(pm.IsLayered());

    // A layered window's pixels are read only after its first layered update, when the buffer has
    // been painted.
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > 0; }));
    struct Case {
        const char* name;
        int x, y;
        // Blue, green, red, alpha as text, so 0,0,255,255 is opaque red.
        const char* bgra;
    };
    const Case painted[] = {
        {"transparent_band", 5, 5, "0,0,0,0"},
        {"white_body", 5, 30, "255,255,255,255"},
        {"button_normal_red", 30, 25, "0,0,255,255"},
    };
    for (const Case& c : painted) EXPECT_EQ(PixelText(pm, c.x, c.y), c.bgra) << c.name;

    EXPECT_EQ(w.HitTest(5, 30), HTCAPTION) << "background drags";
    EXPECT_EQ(w.HitTest(30, 25), HTCLIENT) << "button does not";

    // Each state change waits for a frame count beyond the one taken before the event, rather than
    // a fixed delay, before its pixel is read.
    unsigned frames = pm.GetLayeredUpdateCount();
    w.Mouse(WM_MOUSEMOVE, 30, 25);
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > frames; }));
    EXPECT_EQ(PixelText(pm, 30, 25), "0,255,0,255") << "hot picture";
    frames = pm.GetLayeredUpdateCount();
    w.Mouse(WM_LBUTTONDOWN, 30, 25, MK_LBUTTON);
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > frames; }));
    EXPECT_EQ(PixelText(pm, 30, 25), "255,0,0,255") << "pushed picture";
    w.Mouse(WM_LBUTTONUP, 30, 25);
    // After a press and release over the button, exactly one note is recorded, and it names
    // ok_btn.
    EXPECT_EQ(w.notes, std::vector<std::wstring>{L"click:ok_btn"});
}

TEST_F(ZipResourceTest, MarkupFromAnXmlResourceIncludesResourcesByNumber) {
    // Markup comes from a plain resource named by number; the 33 by 22 size and a two-child root
    // whose second child is r show that its included resources loaded.
    TestWindow w(L"301", UILIB_RESOURCE);
    ASSERT_NE(w.CreateHidden(), nullptr);
    RECT rc;
    GetClientRect(w.GetHWND(), &rc);
    EXPECT_EQ(rc.right, 33);
    EXPECT_EQ(rc.bottom, 22);
    auto* box = static_cast<IContainerUI*>(w.GetPaintManager().GetRoot()->GetInterface(L"IContainer"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetCount(), 2);
    EXPECT_EQ(box->GetItemAt(1)->GetName(), L"r");
}

// Runs after the archive was loaded: names without a type come from it, and only from it.
TEST_F(ZipResourceTest, ImagesLoadFromResourcesColoursArchiveAndPaths) {
    ASSERT_TRUE(CPaintManagerUI::IsResourceZip());
    struct Case {
        const char* name;
        std::wstring image;
        const wchar_t* type;
        int width;  // 0: no image
    };
    // The type picks the source: PNG reads a program resource, *COLOR* parses a colour from the
    // text, and an empty type reads the archive.
    const Case cases[] = {
        {"program_resource", L"201", L"PNG", 2},
        {"missing_resource", L"202", L"PNG", 0},
        {"colour", L"#FF00FF00", L"*COLOR*", 1},
        {"not_a_colour", L"green", L"*COLOR*", 0},
        {"archive_entry", L"Image\\BK.png", L"", 60},
        // Names missing from the archive are not looked for anywhere else on disk.
        {"own_path", FixtureDir() + L"rows.png", L"", 0},
        {"current_folder_only", L"cwd_only.png", L"", 0},
        {"nowhere", L"nothere.png", L"", 0},
    };
    const auto rows = ReadFixture(L"rows.png");
    ASSERT_FALSE(rows.empty());
    // cwd_only.png really exists in a temporary current folder, so its failure shows that folder
    // is not searched, not merely that the file is missing.
    ScopedCurrentFolder cwd(L"uikit_zipres_cwd", {{L"cwd_only.png", std::string(rows.begin(), rows.end())}});
    ASSERT_TRUE(cwd.ok());
    for (const Case& c : cases) {
        auto image = CPaintManagerUI::LoadImage(c.image, c.type, 0, false);
        EXPECT_EQ(image ? image->nX : 0, c.width) << c.name;
    }
}

}  // namespace
