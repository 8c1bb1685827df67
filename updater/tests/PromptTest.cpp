// The update prompt inside the test process: a real window built from the program's skin
// resource, driven with window messages (mouse presses, keys, the system close command) and
// pumped here on the test's main thread until the quit message arrives.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testing/TestSupport.h"
#include "uikit/UIlib.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameManage.h"

namespace {

const wchar_t kClassName[] = L"{C60E1EEA-ACD8-4E2B-840A-F985E22A99B8}";

// Runs messages the way the program's loop does, until WM_QUIT is retrieved (true) or the
// deadline passes (false). With untilIdle, stops as soon as the queue is empty.
bool Pump(DWORD timeoutMs, bool untilIdle = false) {
    // GetTickCount wraps after about 49.7 days, but the unsigned subtraction below still gives the
    // elapsed milliseconds across the wrap.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // The whole queue is drained before the deadline is checked, so one call can run past
        // timeoutMs while messages keep arriving.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is returned without being dispatched, and any messages behind it stay queued
            // for the next Pump.
            if (msg.message == WM_QUIT) return true;
            // The UI library sees each message first; normal translation and dispatch run only for
            // messages it does not take, in the same order as the program's loop.
            if (!CPaintManagerUI::TranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // With untilIdle the queue has been drained exactly once, so Pump(0, true) answers whether
        // the messages already queued led to a quit, without waiting for more.
        if (untilIdle || GetTickCount() - start > timeoutMs) return false;
        // Passing no handles with QS_ALLINPUT waits up to 20 ms or until any message arrives, so
        // the loop does not spin while waiting for the quit.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The LPARAM carries a pointer to the caller's counter; returning TRUE keeps the enumeration
// going, so every matching window is counted.
BOOL CALLBACK CountPrompt(HWND hwnd, LPARAM count) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (wcscmp(name, kClassName) == 0) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int PromptWindows() {
    int n = 0;
    // Only top-level windows of the test thread are enumerated, which is the thread that creates
    // and pumps each prompt.
    EnumThreadWindows(GetCurrentThreadId(), CountPrompt, reinterpret_cast<LPARAM>(&n));
    return n;
}

class PromptTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite and hands the UI library the test executable's module
    // handle before any frame is built.
    static void SetUpTestSuite() { CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr)); }

    // What the workflow's ShowUpdateUI does with the owner; the callback records its tag.
    HWND Show(int tag) {
        // The manager is a singleton, so its frame, callback and foreground table carry over
        // between tests unless TearDown ends them.
        MainFrameManage& manage = MainFrameManage::Instance();
        // The callback is replaced on every call, even when a frame is already open, so a later
        // consent records the newest Show's tag; it also notes whether the frame still had a live
        // window when it ran.
        manage.launchCallback = [this, tag, &manage] {
            launches.push_back(tag);
            openAtLaunch.push_back(manage.frame != nullptr && IsWindow(manage.frame->GetHWND()));
            return false;
        };
        // A frame is created only when none exists, so a second Show returns the window already
        // open.
        if (!manage.frame) manage.CreateFrame();
        return manage.frame ? manage.frame->GetHWND() : nullptr;
    }

    // Ends a prompt a test left open, so the next test starts with none.
    void TearDown() override {
        MainFrameManage& manage = MainFrameManage::Instance();
        // The foreground test swaps in fake calls; restoring the system table here keeps a failed
        // case from leaving them in place for later tests.
        manage.foreground = &ForegroundApi::System();
        if (manage.frame) {
            // Closing alone is not enough: the pump lets the window's destruction and the quit
            // message run before the count below.
            manage.OnFrameClose();
            Pump(5000);
        }
        // Every test must leave the thread with no prompt window, so a leftover prompt fails the
        // test that left it.
        EXPECT_EQ(PromptWindows(), 0);
    }

    // The tag passed to Show for each callback that ran, in the order they ran.
    std::vector<int> launches;
    std::vector<bool> openAtLaunch;  // whether the prompt was still open when each launch ran
};

// Integer halving of each pair of edges; for the yes button at {158, 234, 308, 272} this gives
// (233, 253).
POINT Centre(const RECT& rc) {
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

TEST_F(PromptTest, OpensTheSkinnedLayeredWindow) {
    const HWND hwnd = Show(1);
    ASSERT_TRUE(IsWindow(hwnd));
    MainFrame* frame = MainFrameManage::Instance().frame;
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The outer size is expected to be exactly 350 by 292, which holds only because the window has
    // no caption or frame adding to it.
    EXPECT_EQ(rc.right - rc.left, 350);
    EXPECT_EQ(rc.bottom - rc.top, 292);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
    // A layered window is drawn by pushing whole frames, which is what the layered update count at
    // the end of this test counts.
    EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    wchar_t text[32] = {};
    GetWindowTextW(hwnd, text, 32);
    // The buffer holds 32 characters, enough for the expected title with room to spare.
    EXPECT_STREQ(text, L"Update");

    struct Expected {
        const wchar_t* name;
        RECT pos;
    };
    // Positions are in the window's client coordinates as laid out from the skin, with right and
    // bottom exclusive as in RECT, so close_btn is 11 by 11 pixels.
    const Expected buttons[] = {{L"close_btn", {329, 40, 340, 51}},
                                {L"no_install_btn", {38, 234, 148, 272}},
                                {L"yes_install_btn", {158, 234, 308, 272}}};
    for (const Expected& b : buttons) {
        CControlUI* control = frame->GetPaintManager().FindControl(b.name);
        ASSERT_NE(control, nullptr) << "no control " << testing::PrintToString(std::wstring(b.name));
        const RECT& got = control->GetPos();
        // EqualRect compares all four edges, so a shift or a resize of any button fails here.
        EXPECT_TRUE(EqualRect(&got, &b.pos))
            << testing::PrintToString(std::wstring(b.name)) << " at " << got.left << "," << got.top << ","
            << got.right << "," << got.bottom;
    }
    // The first layered frame is pushed once the loop runs.
    testing_support::PumpUntil([&] { return frame->GetPaintManager().GetLayeredUpdateCount() > 0; }, 5000,
                               [](MSG* msg) { return CPaintManagerUI::TranslateMessage(msg); });
    // The count is checked again after pumping, so the test fails if the deadline passed before
    // any frame was pushed.
    EXPECT_GT(frame->GetPaintManager().GetLayeredUpdateCount(), 0u);
}

// Every way out: the window goes, the loop gets its quit message, and only consent launches,
// before the window is closed.
TEST_F(PromptTest, EachChoiceClosesAndEndsTheLoop) {
    // kSystemClose leaves through WM_SYSCOMMAND instead of a skin control, so it has no button
    // name below.
    enum Action { kClickClose, kClickNo, kClickYes, kSystemClose };
    struct Case {
        const char* name;
        Action action;
        std::vector<int> launches;
    };
    // Only the yes button expects a launch, carrying tag 1 from Show(1).
    const Case cases[] = {
        {"close button", kClickClose, {}},
        {"no button", kClickNo, {}},
        {"yes button", kClickYes, {1}},
        {"system close command", kSystemClose, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole test, so both records are cleared before each case.
        launches.clear();
        openAtLaunch.clear();
        const HWND hwnd = Show(1);
        ASSERT_TRUE(IsWindow(hwnd));
        // Drains the messages queued while the window was created, so the input below is handled
        // after them and without waiting.
        Pump(0, true);
        MainFrame* frame = MainFrameManage::Instance().frame;
        if (c.action == kSystemClose) {
            // SendMessageW runs the handler before returning, so the window must already be
            // destroyed on the next line.
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_FALSE(IsWindow(hwnd)) << "the system close command left the window";
        } else {
            const wchar_t* name = c.action == kClickClose ? L"close_btn"
                                  : c.action == kClickNo  ? L"no_install_btn"
                                                          : L"yes_install_btn";
            CControlUI* button = frame->GetPaintManager().FindControl(name);
            ASSERT_NE(button, nullptr);
            const POINT pt = Centre(button->GetPos());
            // Posted rather than sent, so the move, press and release run in that order through
            // the Pump below with the library's translation, at one point as a real click would.
            PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
            PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
            PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
        }
        // True only if WM_QUIT was retrieved within 5 seconds.
        EXPECT_TRUE(Pump(5000)) << "the loop got no quit message";
        EXPECT_EQ(MainFrameManage::Instance().frame, nullptr);
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(launches, c.launches);
        // One true per expected launch: each launch must run while the prompt's window still
        // exists, that is, before it is closed.
        EXPECT_EQ(openAtLaunch, std::vector<bool>(c.launches.size(), true));
    }
}

TEST_F(PromptTest, ReleasingOutsideAPressedButtonChoosesNothing) {
    const HWND hwnd = Show(1);
    ASSERT_TRUE(IsWindow(hwnd));
    CControlUI* yes = MainFrameManage::Instance().frame->GetPaintManager().FindControl(L"yes_install_btn");
    ASSERT_NE(yes, nullptr);
    const POINT in = Centre(yes->GetPos());
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(in.x, in.y));
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in.x, in.y));
    // y = 150 is above the button's top edge at 234, so the release lands outside the pressed
    // button while x stays the same.
    PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(in.x, 150));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(in.x, 150));
    // False means the queue was drained with no quit message, so the release outside the button
    // ended nothing.
    EXPECT_FALSE(Pump(0, true));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_NE(MainFrameManage::Instance().frame, nullptr);
    EXPECT_TRUE(launches.empty());
}

TEST_F(PromptTest, EscapeAndEnterLeaveThePromptOpen) {
    const HWND hwnd = Show(1);
    ASSERT_TRUE(IsWindow(hwnd));
    for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
        // lParam 1 is a repeat count of one; 0xC0000001 also sets the previous-state and
        // transition bits that a key release carries.
        PostMessageW(hwnd, WM_KEYDOWN, key, 1);
        PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
    }
    EXPECT_FALSE(Pump(0, true)) << "a key ended the loop";
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_NE(MainFrameManage::Instance().frame, nullptr);
    EXPECT_TRUE(launches.empty());
}

TEST_F(PromptTest, SecondShowKeepsTheWindowAndConsentRunsTheNewestCallback) {
    const HWND first = Show(1);
    ASSERT_TRUE(IsWindow(first));
    // The same handle comes back and only one prompt exists, while the callback now records tag 2.
    EXPECT_EQ(Show(2), first);
    EXPECT_EQ(PromptWindows(), 1);
    // Consent is given directly, without a click, so it runs whichever callback the latest Show
    // installed.
    MainFrameManage::Instance().OnFrameChoice(true);
    EXPECT_TRUE(Pump(5000));
    EXPECT_EQ(launches, std::vector<int>{2});
}

// What the fake foreground calls saw; the fakes cannot capture, so they share this record.
struct ForegroundRecord {
    BOOL grant = TRUE;          // SetForegroundWindow's answer
    bool otherInFront = false;  // GetForegroundWindow names another window
    // The last window passed to the fake SetForegroundWindow, which the fake GetForegroundWindow
    // reports as in front.
    HWND asked = nullptr;
    // Copies of every FLASHWINFO the code passed, so the flags and count can be checked after Show
    // returns.
    std::vector<FLASHWINFO> flashes;
} g_foreground;

// Records the window and answers with the case's grant whatever window is asked for.
BOOL WINAPI FakeSetForegroundWindow(HWND hwnd) {
    g_foreground.asked = hwnd;
    return g_foreground.grant;
}

HWND WINAPI FakeGetForegroundWindow() {
    // The desktop window is never the prompt, so otherInFront makes the code see another window in
    // front even after a granted request.
    return g_foreground.otherInFront ? GetDesktopWindow() : g_foreground.asked;
}

BOOL WINAPI FakeFlashWindowEx(PFLASHWINFO info) {
    g_foreground.flashes.push_back(*info);
    return TRUE;
}

// Wine grants the foreground to every process; the refusals of Windows are played through the
// table of calls. Whatever happens, the prompt is never made top-most.
TEST_F(PromptTest, ComesToTheForegroundOrFlashesUntilActivated) {
    struct Case {
        const char* name;
        bool system;  // the real calls (under Wine: granted)
        BOOL grant;
        bool otherInFront;
        bool flashes;
    };
    // Flashing is expected exactly when the request is refused or another window stays in front; a
    // grant with the prompt in front needs none.
    const Case cases[] = {
        {"system calls", true, TRUE, false, false},
        {"granted", false, TRUE, false, false},
        {"refused", false, FALSE, false, true},
        {"accepted but another window stays in front", false, TRUE, true, true},
    };
    // A copy of the system table with three entries replaced, so every other call in it stays
    // real.
    ForegroundApi fake = ForegroundApi::System();
    fake.SetForegroundWindow = FakeSetForegroundWindow;
    fake.GetForegroundWindow = FakeGetForegroundWindow;
    fake.FlashWindowEx = FakeFlashWindowEx;
    MainFrameManage& manage = MainFrameManage::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_foreground = ForegroundRecord();
        g_foreground.grant = c.grant;
        g_foreground.otherInFront = c.otherInFront;
        // The fake table is active only during Show, where the prompt is brought forward.
        manage.foreground = c.system ? &ForegroundApi::System() : &fake;
        const HWND hwnd = Show(1);
        // Restored before the assertions and the close, so closing the prompt runs through the
        // real calls.
        manage.foreground = &ForegroundApi::System();
        ASSERT_TRUE(IsWindow(hwnd));
        // Checked in every case, the system one included: the prompt is never given WS_EX_TOPMOST.
        EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        if (c.system) {
            EXPECT_EQ(GetForegroundWindow(), hwnd);
        } else {
            EXPECT_EQ(g_foreground.asked, hwnd);
        }
        if (c.flashes) {
            ASSERT_EQ(g_foreground.flashes.size(), 1u);
            const FLASHWINFO& f = g_foreground.flashes[0];
            EXPECT_EQ(f.cbSize, sizeof(FLASHWINFO));
            EXPECT_EQ(f.hwnd, hwnd);
            // FLASHW_ALL flashes the caption and the taskbar button, and FLASHW_TIMERNOFG keeps
            // flashing until the window comes to the foreground.
            EXPECT_EQ(f.dwFlags, static_cast<DWORD>(FLASHW_ALL | FLASHW_TIMERNOFG));
            EXPECT_EQ(f.uCount, 0u) << "flashes a fixed number of times instead of until activated";
        } else {
            EXPECT_TRUE(g_foreground.flashes.empty());
        }
        // Each case closes its prompt and waits for the quit, so the next Show creates a new
        // window.
        manage.OnFrameClose();
        EXPECT_TRUE(Pump(5000));
    }
}

// The window's notification handling alone, with handlers that record what they are asked.
TEST(MainFrameNotify, ClicksOfTheThreeButtonsOnly) {
    struct Case {
        const char* name;
        const wchar_t* type;
        const wchar_t* sender;
        int closes;
        std::vector<bool> choices;
    };
    // Only click notifications whose sender is named exactly close_btn, no_install_btn or
    // yes_install_btn act; names are matched with case, and closebtn is ignored.
    const Case cases[] = {
        {"close click", L"click", L"close_btn", 1, {}},
        {"no click", L"click", L"no_install_btn", 0, {false}},
        {"yes click", L"click", L"yes_install_btn", 0, {true}},
        {"other type", L"setfocus", L"yes_install_btn", 0, {}},
        {"name in other case", L"click", L"YES_INSTALL_BTN", 0, {}},
        {"base close name", L"click", L"closebtn", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notify runs here with no window handle at all, so only the two handlers set below can
        // observe its decision.
        MainFrame* frame = new MainFrame();  // never created as a window: deleted here
        int closes = 0;
        std::vector<bool> choices;
        frame->closeHandler = [&closes] { ++closes; };
        frame->choiceHandler = [&choices](bool install) { choices.push_back(install); };
        // A bare control whose only role is to carry the sender's name.
        CControlUI sender;
        sender.SetName(c.sender);
        TNotifyUI msg;
        msg.sType = c.type;
        msg.pSender = &sender;
        frame->Notify(msg);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(choices, c.choices);
        delete frame;
    }
}

}  // namespace
