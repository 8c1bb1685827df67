/*
 * Drives real skinned windows, built from inline skin text, through TestWindow. Each test opens a
 * window, feeds it mouse, key and close messages, then checks sizing and window attributes, hit
 * testing, button states and click notes, painted pixels, layered output and close handling. Most
 * messages are sent, so their handlers finish before the call returns. Posted messages and layered
 * frames are handled by PumpUntil, which runs the toolkit's filters before dispatch. Windows stay
 * hidden unless painting is checked.
 */
#include <gtest/gtest.h>

#include <memory>

#include "uikit/tests/Fixtures.h"
#include "uikit/tests/TestWindow.h"

namespace {

// 60 x 40; a button at 20,20 - 40,30; caption over the top 30 rows; 4-pixel size box.
const wchar_t kSkin[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    L"<Window size=\"60,40\" caption=\"0,0,0,30\" sizebox=\"4,4,4,4\" mininfo=\"30,20\" showdirty=\"false\" "
    L"CustomThing=\"42\" layeredopacity=\"200\">"
    L"<HorizontalLayout bkcolor=\"#FF808080\">"
    L"<Button name=\"ok\" float=\"true\" pos=\"20,20,40,30\" normalimage=\"color='#FFFF0000'\" "
    L"hotimage=\"color='#FF00FF00'\" pushedimage=\"color='#FF0000FF'\"/>"
    L"<Label name=\"label\" float=\"true\" pos=\"44,20,56,30\"/>"
    L"</HorizontalLayout></Window>";

class WindowTest : public ::testing::Test {
protected:
    // Toolkit settings are global, so every test starts with the module instance, the fixture
    // folder as resource path and no zip.
    void SetUp() override {
        CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath(FixtureDir());
        CPaintManagerUI::SetResourceZip(L"", false);
    }

    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed create
    // is only recorded and the caller still gets the object.
    std::unique_ptr<TestWindow> Open(const std::wstring& skin, bool show = true) {
        auto window = std::make_unique<TestWindow>(skin);
        EXPECT_NE(window->CreateHidden(), nullptr);
        if (show) window->ShowWindow(true, false);
        return window;
    }
};

TEST_F(WindowTest, SkinSizesTheWindowAndSetsWindowAttributes) {
    auto w = Open(kSkin, false);
    RECT rc;
    // The client size equals the skin's size and so does the window rectangle, so the popup has no
    // frame and no caption style.
    GetClientRect(w->GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 60);
    EXPECT_EQ(rc.bottom - rc.top, 40);
    GetWindowRect(w->GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 60) << "no frame is left around the client area";
    EXPECT_EQ(GetWindowLongW(w->GetHWND(), GWL_STYLE) & WS_CAPTION, 0);
    CPaintManagerUI& pm = w->GetPaintManager();
    EXPECT_EQ(pm.GetCaptionRect().bottom, 30);
    EXPECT_EQ(pm.GetSizeBox().left, 4);
    EXPECT_EQ(pm.GetMinInfo().cx, 30);
    EXPECT_EQ(pm.GetLayeredOpacity(), 200);
    // A window attribute the toolkit does not use is kept by name for GetWindowCustomAttribute.
    ASSERT_NE(pm.GetWindowCustomAttribute(L"CustomThing"), nullptr);
    EXPECT_EQ(*pm.GetWindowCustomAttribute(L"CustomThing"), L"42");
    // There is no layeredimage attribute, so the window is not layered even with layeredopacity
    // set.
    EXPECT_FALSE(pm.IsLayered());

    CControlUI* ok = w->Find(L"ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetPos().left, 20);
    EXPECT_EQ(ok->GetPos().top, 20);
    EXPECT_EQ(ok->GetPos().right, 40);
    EXPECT_EQ(ok->GetPos().bottom, 30);
}

TEST_F(WindowTest, WindowAttributeNamesIgnoreCaseExceptThreeNames) {
    auto w = Open(
        L"<Window SIZE=\"70,50\" Caption=\"0,0,0,9\" LayeredImage=\"true\" NOACTIVATE=\"true\" "
        L"noactivate=\"true\" LAYEREDOPACITY=\"9\"><VBox/></Window>",
        false);
    // SIZE and Caption take effect in any case. LayeredImage, NOACTIVATE and LAYEREDOPACITY are
    // only stored as custom attributes, so the window stays unlayered with opacity 255, and only
    // the lower-case noactivate applies.
    CPaintManagerUI& pm = w->GetPaintManager();
    RECT rc;
    GetClientRect(w->GetHWND(), &rc);
    EXPECT_EQ(rc.right, 70);
    EXPECT_EQ(pm.GetCaptionRect().bottom, 9);
    EXPECT_FALSE(pm.IsLayered()) << "LayeredImage is not layeredimage";
    EXPECT_NE(pm.GetWindowCustomAttribute(L"LayeredImage"), nullptr);
    EXPECT_NE(pm.GetWindowCustomAttribute(L"NOACTIVATE"), nullptr);
    EXPECT_NE(pm.GetWindowCustomAttribute(L"LAYEREDOPACITY"), nullptr);
    EXPECT_EQ(pm.GetLayeredOpacity(), 255);
    EXPECT_TRUE(pm.IsNoActivate());
    // With noactivate set, a click's WM_MOUSEACTIVATE answers MA_NOACTIVATE.
    EXPECT_EQ(SendMessageW(w->GetHWND(), WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_NOACTIVATE);
}

TEST_F(WindowTest, HitTestingGivesBordersCaptionAndClient) {
    auto w = Open(kSkin, false);
    struct Case {
        const char* name;
        int x, y;
        LRESULT expected;
    };
    // With a 4-pixel size box on a 60 x 40 client, x 1 and x 58 fall in the left and right bands
    // (0..3 and 56..59), and y 1 and y 38 in the top and bottom ones. Inside, the top 30 caption
    // rows give HTCAPTION except over the button; the label does not count as client.
    const Case cases[] = {
        {"top_left", 1, 1, HTTOPLEFT},
        {"top", 30, 1, HTTOP},
        {"top_right", 58, 1, HTTOPRIGHT},
        {"left", 1, 20, HTLEFT},
        {"right", 58, 20, HTRIGHT},
        {"bottom_left", 1, 38, HTBOTTOMLEFT},
        {"bottom", 30, 38, HTBOTTOM},
        {"bottom_right", 58, 38, HTBOTTOMRIGHT},
        {"background_in_caption", 10, 10, HTCAPTION},
        {"button_in_caption", 25, 25, HTCLIENT},
        {"label_in_caption", 50, 25, HTCAPTION},
        {"below_caption", 10, 32, HTCLIENT},
    };
    // HitTest converts the client point to screen coordinates, as WM_NCHITTEST expects.
    for (const Case& c : cases) EXPECT_EQ(w->HitTest(c.x, c.y), c.expected) << c.name;

    auto plain = Open(L"<Window size=\"50,50\" caption=\"0,0,0,50\"><VBox/></Window>", false);
    EXPECT_EQ(plain->HitTest(0, 0), HTCAPTION) << "no size box, no border";
    EXPECT_EQ(plain->HitTest(49, 49), HTCAPTION);
    // A caption of 10,0,10,20 on a 50-wide window makes x 10..39 caption; x 40 already lies in the
    // right inset.
    auto inset = Open(L"<Window size=\"50,50\" caption=\"10,0,10,20\"><VBox/></Window>", false);
    EXPECT_EQ(inset->HitTest(5, 5), HTCLIENT) << "left of the caption inset";
    EXPECT_EQ(inset->HitTest(10, 5), HTCAPTION);
    EXPECT_EQ(inset->HitTest(40, 5), HTCLIENT) << "right inset";
    auto empty = Open(
        L"<Window size=\"50,50\" caption=\"0,0,0,50\"><HBox mouse=\"false\"><Label "
        L"width=\"10\"/></HBox></Window>",
        false);
    EXPECT_EQ(empty->HitTest(30, 30), HTCLIENT) << "nothing under the point";
    EXPECT_EQ(empty->HitTest(5, 30), HTCAPTION) << "the label below a container that ignores the mouse";
}

TEST_F(WindowTest, ButtonStatesFollowTheMouseAndClickOnlyOnReleaseInside) {
    enum Op { Move, Down, Up, DblClk, Leave, Space };
    struct Step {
        Op op;
        int x, y;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool hot, pushed, captured;
        int clicks;
    };
    // Pressing captures the mouse. While captured, the button stays hot but shows pushed only
    // while the pointer is over it. A click counts only when a press on the button is released
    // over it. A double-click message counts as a second press, and space clicks only after a
    // click has given the button focus.
    const Case cases[] = {
        {"enter", {{Move, 25, 25}}, true, false, false, 0},
        {"enter_and_leave", {{Move, 25, 25}, {Move, 5, 5}}, false, false, false, 0},
        {"window_left", {{Move, 25, 25}, {Leave, 0, 0}}, false, false, false, 0},
        {"press", {{Move, 25, 25}, {Down, 25, 25}}, true, true, true, 0},
        {"press_and_drag_out", {{Move, 25, 25}, {Down, 25, 25}, {Move, 5, 5}}, true, false, true, 0},
        {"drag_out_and_back",
         {{Move, 25, 25}, {Down, 25, 25}, {Move, 5, 5}, {Move, 26, 26}},
         true,
         true,
         true,
         0},
        {"click", {{Move, 25, 25}, {Down, 25, 25}, {Up, 25, 25}}, true, false, false, 1},
        {"release_outside",
         {{Move, 25, 25}, {Down, 25, 25}, {Move, 5, 5}, {Up, 5, 5}},
         true,
         false,
         false,
         0},
        {"release_outside_unmoved", {{Move, 25, 25}, {Down, 25, 25}, {Up, 5, 5}}, true, false, false, 0},
        {"pressed_elsewhere",
         {{Move, 5, 5}, {Down, 5, 5}, {Move, 25, 25}, {Up, 25, 25}},
         false,
         false,
         false,
         0},
        {"double_click",
         {{Move, 25, 25}, {Down, 25, 25}, {Up, 25, 25}, {DblClk, 25, 25}, {Up, 25, 25}},
         true,
         false,
         false,
         2},
        {"space_when_focused",
         {{Move, 25, 25}, {Down, 25, 25}, {Up, 25, 25}, {Space, 0, 0}},
         true,
         false,
         false,
         2},
        {"space_unfocused", {{Move, 25, 25}, {Space, 0, 0}}, true, false, false, 0},
    };
    for (const Case& c : cases) {
        // Hidden: showing and destroying a window costs Wine seconds without a window manager.
        auto w = Open(kSkin, false);
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Move:
                    w->Mouse(WM_MOUSEMOVE, s.x, s.y);
                    break;
                case Down:
                    // Down and DblClk carry MK_LBUTTON as the system would, while Up carries no
                    // keys.
                    w->Mouse(WM_LBUTTONDOWN, s.x, s.y, MK_LBUTTON);
                    break;
                case Up:
                    w->Mouse(WM_LBUTTONUP, s.x, s.y);
                    break;
                case DblClk:
                    w->Mouse(WM_LBUTTONDBLCLK, s.x, s.y, MK_LBUTTON);
                    break;
                case Leave:
                    SendMessageW(w->GetHWND(), WM_MOUSELEAVE, 0, 0);
                    break;
                case Space:
                    SendMessageW(w->GetHWND(), WM_KEYDOWN, VK_SPACE, 0);
                    break;
            }
        }
        CControlUI* ok = w->Find(L"ok");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->IsHot(), c.hot) << c.name;
        EXPECT_EQ(ok->IsPushed(), c.pushed) << c.name;
        EXPECT_EQ(ok->IsCaptured(), c.captured) << c.name;
        // Capture is checked both on the control and in the paint manager, and the two must agree.
        EXPECT_EQ(w->GetPaintManager().GetCapture() == ok, c.captured) << c.name;
        int clicks = 0;
        // Clicks are counted from the notes recorded by TestWindow::Notify, each stored as
        // type:name.
        for (const auto& n : w->notes) clicks += n == L"click:ok";
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
}

TEST_F(WindowTest, PaintingShowsTheButtonState) {
    auto w = Open(kSkin);
    CPaintManagerUI& pm = w->GetPaintManager();
    // Invalidates and paints at once, then reads the pixel at (30,25), inside the button.
    auto paint = [&] {
        RedrawWindow(w->GetHWND(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        return PixelText(pm, 30, 25);
    };
    // PixelText gives b,g,r,a, so opaque red #FFFF0000 reads 0,0,255,255 and the #FF808080
    // background reads 128,128,128,255.
    EXPECT_EQ(paint(), "0,0,255,255") << "normal: red";
    EXPECT_EQ(PixelText(pm, 5, 5), "128,128,128,255") << "background colour";
    w->Mouse(WM_MOUSEMOVE, 25, 25);
    EXPECT_EQ(paint(), "0,255,0,255") << "hot: green";
    w->Mouse(WM_LBUTTONDOWN, 25, 25, MK_LBUTTON);
    EXPECT_EQ(paint(), "255,0,0,255") << "pushed: blue";
    // Moving out while the button is held keeps capture, so pushed drops but hot stays and the hot
    // colour shows.
    w->Mouse(WM_MOUSEMOVE, 5, 5, MK_LBUTTON);
    EXPECT_EQ(paint(), "0,255,0,255") << "captured outside: hot";
    // Releasing outside and then a plain move clear both capture and hot.
    w->Mouse(WM_LBUTTONUP, 5, 5);
    w->Mouse(WM_MOUSEMOVE, 5, 5);
    EXPECT_EQ(paint(), "0,0,255,255") << "left: red again";
}

TEST_F(WindowTest, MissingStateImageFallsBackToNormal) {
    auto w = Open(
        L"<Window size=\"40,40\"><VBox><Button name=\"b\" normalimage=\"color='#FFFF0000'\" "
        L"hotimage=\"nothere.png\"/></VBox></Window>");
    // nothere.png is not in the fixture folder, so the hot state must draw the normal red instead
    // of nothing.
    w->Mouse(WM_MOUSEMOVE, 10, 10);
    ASSERT_TRUE(w->Find(L"b")->IsHot());
    RedrawWindow(w->GetHWND(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(PixelText(w->GetPaintManager(), 10, 10), "0,0,255,255");
}

TEST_F(WindowTest, DefaultKeysAndCloseButtons) {
    struct Case {
        const char* name;
        WPARAM key;  // 0: click the "closebtn" button instead
        bool closes;
    };
    // Escape and a press-release on the button named closebtn must close the window, while Enter
    // leaves it open.
    const Case cases[] = {{"escape", VK_ESCAPE, true}, {"enter", VK_RETURN, false}, {"closebtn", 0, true}};
    for (const Case& c : cases) {
        auto w = Open(L"<Window size=\"40,40\"><VBox><Button name=\"closebtn\"/></VBox></Window>", false);
        HWND hwnd = w->GetHWND();
        if (c.key) {
            // The key is posted, not sent, so it goes through PumpUntil's loop, which runs the
            // toolkit's filters before dispatch.
            PostMessageW(hwnd, WM_KEYDOWN, c.key, 0);
        } else {
            w->Mouse(WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
            w->Mouse(WM_LBUTTONUP, 10, 10);
        }
        // Everything queued (the key, then any WM_CLOSE it posts) is handled before looking.
        PumpUntil([&] {
            MSG m;
            // PM_NOREMOVE only peeks, leaving the message for the loop; pumping stops once the
            // window is gone or the queue is empty.
            return !IsWindow(hwnd) || !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        });
        EXPECT_EQ(!IsWindow(hwnd), c.closes) << c.name;
        if (c.closes) {
            // Closing this way sends WM_CLOSE with wParam 1, runs OnFinalMessage once and drops
            // the control tree.
            EXPECT_EQ(w->closeResults, std::vector<WPARAM>{1}) << c.name;
            EXPECT_EQ(w->finalMessages, 1) << c.name;
            EXPECT_EQ(w->GetPaintManager().GetRoot(), nullptr) << c.name;
        }
    }
}

TEST_F(WindowTest, SystemCloseDestroysTheWindowAtOnce) {
    auto w = Open(kSkin, false);
    HWND hwnd = w->GetHWND();
    // SendMessage runs the system close before it returns, so the window is already gone, and its
    // WM_CLOSE carries 0.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(w->closeResults, std::vector<WPARAM>{0});
    EXPECT_EQ(w->finalMessages, 1);
}

// Like the prompt: a heap window that deletes itself on its final message, here destroyed
// from inside its own "click" notification, while the toolkit is still delivering the click.
TEST_F(WindowTest, WindowDestroyedInsideItsClickNotification) {
    // Record lives on the stack outside the window, so its counts can still be read after the
    // window has deleted itself.
    struct Record {
        int clicks = 0;
        int finals = 0;
    } record;
    class SelfDeleting : public WindowImplBase {
    public:
        explicit SelfDeleting(Record& record) : record_(record) {}
        LPCTSTR GetWindowClassName() const override { return L"UikitSelfDeleting"; }
        std::wstring GetSkinFolder() override { return L""; }
        std::wstring GetSkinFile() override {
            return L"<Window size=\"40,40\"><VBox><Button name=\"b\"/><Button name=\"c\"/></VBox></Window>";
        }
        // Only clicks are counted here, and the base Notify is never called.
        void Notify(TNotifyUI& msg) override {
            if (msg.sType != L"click") return;
            ++record_.clicks;
            ::DestroyWindow(m_hWnd);
        }
        void OnFinalMessage(HWND hWnd) override {
            // The base handler runs before delete this, which must be the last use of the object.
            WindowImplBase::OnFinalMessage(hWnd);
            ++record_.finals;
            delete this;
        }

    private:
        Record& record_;
    };
    // Allocated on the heap and never deleted by the test, because OnFinalMessage frees it.
    auto* w = new SelfDeleting(record);
    HWND hwnd = w->Create(nullptr, L"t", WS_POPUP, 0, 0, 0, 0, CW_USEDEFAULT, nullptr);
    ASSERT_NE(hwnd, nullptr);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
    // Both messages are sent, so the click note, DestroyWindow and the delete all happen inside
    // this call; the counts show that each ran once.
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(record.clicks, 1);
    EXPECT_EQ(record.finals, 1);
}

TEST_F(WindowTest, CloseResultAndPostOnlyWithAWindow) {
    auto w = Open(kSkin, false);
    HWND hwnd = w->GetHWND();
    // The window disappears only after pumping, and the result 5 must reach WM_CLOSE as its
    // wParam.
    w->Close(5);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(w->closeResults, std::vector<WPARAM>{5});
    w->Close(6);  // no window any more: nothing happens
    EXPECT_EQ(w->closeResults.size(), 1u);
}

TEST_F(WindowTest, LayeredWindowPushesFramesWithPerPixelAlpha) {
    auto w = Open(
        L"<Window size=\"60,40\" layeredimage=\"true\">"
        L"<HorizontalLayout bkimage=\"file='rows.png' dest='0,0,60,20'\">"
        L"<Button name=\"b\" float=\"true\" pos=\"40,30,50,36\" normalimage=\"color='#80FF0000'\" "
        L"hotimage=\"color='#FF00FF00'\"/></HorizontalLayout></Window>");
    HWND hwnd = w->GetHWND();
    CPaintManagerUI& pm = w->GetPaintManager();
    // layeredimage="true" makes the window layered, which must also set WS_EX_LAYERED on the
    // system window.
    EXPECT_TRUE(pm.IsLayered());
    EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    // Layered frames are pushed later from a timer, so the test pumps until the first one is
    // counted.
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > 0; })) << "timer 8192 painted nothing";
    // rows.png stretched to dest 0,0,60,20 makes rows 0..9 white and rows 10..19 black. Nothing is
    // drawn below that, and the button's #80FF0000 reads premultiplied as 0,0,128,128.
    EXPECT_EQ(PixelText(pm, 5, 2), "255,255,255,255") << "top row of the image";
    EXPECT_EQ(PixelText(pm, 5, 17), "0,0,0,255") << "bottom row of the image";
    EXPECT_EQ(PixelText(pm, 5, 30), "0,0,0,0") << "nothing drawn: fully transparent";
    EXPECT_EQ(PixelText(pm, 45, 33), "0,0,128,128") << "half-transparent red, premultiplied";

    // Counting before the hover means the wait needs a new frame, not just the first one.
    const unsigned frames = pm.GetLayeredUpdateCount();
    w->Mouse(WM_MOUSEMOVE, 45, 33);
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > frames; })) << "hover did not repaint";
    EXPECT_EQ(PixelText(pm, 45, 33), "0,255,0,255");
}

TEST_F(WindowTest, ImageStringKeysShapeTheDrawing) {
    // rows.png: 3 x 2, white row above a black row. pixels.png: 2 x 2, half red, green / clear, magenta.
    auto w = Open(
        L"<Window size=\"60,20\" layeredimage=\"true\"><Container>"
        L"<Control float=\"true\" pos=\"0,0,10,10\" bkimage=\"file='rows.png' source='0,1,3,2'\"/>"
        L"<Control float=\"true\" pos=\"10,0,20,10\" bkimage=\"file='rows.png' source='0,0,3,1' fade='0'\"/>"
        L"<Control float=\"true\" pos=\"20,0,30,10\" bkimage=\"file='rows.png' corner='1,1,1,0' "
        L"hole='true'\"/>"
        L"<Control float=\"true\" pos=\"30,0,40,10\" bkimage=\"file='pixels.png' xtiled='true'\"/>"
        L"<Control float=\"true\" pos=\"40,0,50,10\" bkimage=\"color='#FF0000FF' dest='5,0,100,10'\"/>"
        L"<Control float=\"true\" pos=\"0,10,60,20\" bkimage=\"file='rows.png' mask='#FFFFFF'\"/>"
        L"</Container></Window>");
    CPaintManagerUI& pm = w->GetPaintManager();
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > 0; }));
    struct Case {
        const char* name;
        int x, y;
        const char* bgra;
    };
    // Each control is 10 x 10. source picks the black bottom row, and fade 0 draws nothing. corner
    // with hole draws the 1-pixel edges and leaves the middle empty. xtiled repeats the
    // 2-pixel-wide pixels.png, so x 36 and 37 (offsets 6 and 7) show its columns 0 and 1. dest
    // 5,0,100,10 starts at x 45 and is cut at the control's right edge, 50. mask #FFFFFF clears
    // the white row and keeps the black one.
    const Case cases[] = {
        {"source_bottom_row_only", 5, 2, "0,0,0,255"}, {"fade_0_draws_nothing", 15, 2, "0,0,0,0"},
        {"corner_border", 20, 5, "0,0,0,255"},         {"hole_leaves_centre", 25, 5, "0,0,0,0"},
        {"tiled_column_0", 36, 1, "0,0,128,128"},      {"tiled_column_1", 37, 1, "0,255,0,255"},
        {"dest_inside", 47, 5, "255,0,0,255"},         {"dest_cut_to_control", 52, 5, "0,0,0,0"},
        {"mask_clears_white", 5, 11, "0,0,0,0"},       {"mask_keeps_black", 5, 18, "0,0,0,255"},
    };
    for (const Case& c : cases) EXPECT_EQ(PixelText(pm, c.x, c.y), c.bgra) << c.name;
}

TEST_F(WindowTest, LayeredImageGivesTheWindowItsAlpha) {
    // pixels.png stretched over the window: alpha 128 top left, 255 top right, 0 bottom left.
    auto w =
        Open(L"<Window size=\"60,40\" layeredimage=\"pixels.png\"><VBox bkcolor=\"#FFFFFFFF\"/></Window>");
    CPaintManagerUI& pm = w->GetPaintManager();
    ASSERT_TRUE(PumpUntil([&] { return pm.GetLayeredUpdateCount() > 0; }));
    struct Case {
        const char* name;
        int x, y;
        const char* bgra;
    };
    // The white background is multiplied by the image's alpha, so alpha 128 gives 128 in every
    // channel.
    const Case cases[] = {
        {"half", 10, 10, "128,128,128,128"},
        {"opaque", 45, 10, "255,255,255,255"},
        {"clear", 10, 30, "0,0,0,0"},
    };
    for (const Case& c : cases) EXPECT_EQ(PixelText(pm, c.x, c.y), c.bgra) << c.name;
}

TEST_F(WindowTest, DamagedSkinEndsTheProcessWithCodeOne) {
    // EXPECT_EXIT runs the block in a child process. The mismatched VBox end tag must make skin
    // loading end that process with code 1, and the empty pattern accepts any output.
    EXPECT_EXIT(
        {
            TestWindow w(L"<Window><VBox></Window>");
            w.CreateHidden();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
