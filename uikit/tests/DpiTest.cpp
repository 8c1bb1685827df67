// A window's scale: where its DPI comes from on each system, and a skinned window moved to a
// monitor of another scale.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uikit/DpiApi.h"
#include "uikit/tests/Fixtures.h"
#include "uikit/tests/TestWindow.h"

namespace {

// What the fake calls answer and which were asked, in order; the fakes cannot capture.
struct FakeDpi {
    UINT window = 0;
    HRESULT monitorResult = S_OK;
    UINT monitor = 0;
    int system = 0;
    std::vector<std::string> calls;
} g_dpi;

UINT WINAPI FakeGetDpiForWindow(HWND) {
    g_dpi.calls.push_back("window");
    return g_dpi.window;
}

HRESULT WINAPI FakeGetDpiForMonitor(HMONITOR, int type, UINT* x, UINT* y) {
    g_dpi.calls.push_back(type == 0 ? "monitor" : "monitor of another type");
    *x = *y = g_dpi.monitor;
    return g_dpi.monitorResult;
}

int WINAPI FakeGetDeviceCaps(HDC, int index) {
    g_dpi.calls.push_back(index == LOGPIXELSY ? "system" : "other device caps");
    return g_dpi.system;
}

// Windows 7 has neither per-window nor per-monitor calls, Windows 8.1 only the monitor's.
TEST(QueryWindowDpi, TakesWhatTheSystemOffersInTurn) {
    struct Case {
        const char* name;
        bool windowCall, monitorCall;
        UINT window;
        HRESULT monitorResult;
        UINT monitor;
        int system;
        UINT expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Windows 10", true, true, 144, S_OK, 120, 96, 144, {"window"}},
        {"Windows 8.1", false, true, 0, S_OK, 120, 96, 120, {"monitor"}},
        {"Windows 7", false, false, 0, S_OK, 0, 192, 192, {"system"}},
        {"window call gives nothing", true, true, 0, S_OK, 168, 96, 168, {"window", "monitor"}},
        {"monitor call fails", false, true, 0, E_INVALIDARG, 144, 120, 120, {"monitor", "system"}},
        {"no sensible answer", true, true, 5000, S_OK, 20, 0, kDefaultDpi, {"window", "monitor", "system"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_dpi = FakeDpi();
        g_dpi.window = c.window;
        g_dpi.monitorResult = c.monitorResult;
        g_dpi.monitor = c.monitor;
        g_dpi.system = c.system;
        DpiApi api = {};
        api.GetDpiForWindow = c.windowCall ? FakeGetDpiForWindow : nullptr;
        api.GetDpiForMonitor = c.monitorCall ? FakeGetDpiForMonitor : nullptr;
        api.GetDeviceCaps = FakeGetDeviceCaps;
        EXPECT_EQ(QueryWindowDpi(GetDesktopWindow(), api), c.expected);
        EXPECT_EQ(g_dpi.calls, c.calls);
    }
    // The system's table: the system DPI call is always there.
    EXPECT_NE(DpiApi::System().GetDeviceCaps, nullptr);
}

// Where user32 answers GetDpiForWindow (Windows 10, and Wine), a window's DPI needs no shcore.dll:
// the system's table loads it at the first call of its own, not before.
TEST(QueryWindowDpi, SystemTableLoadsShcoreOnlyForItsOwnCall) {
    const DpiApi& api = DpiApi::System();
    ASSERT_NE(api.GetDpiForWindow, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"shcore.dll"), nullptr);
    const HWND hwnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsPlausibleDpi(QueryWindowDpi(hwnd, api)));
    EXPECT_EQ(GetModuleHandleW(L"shcore.dll"), nullptr);
    UINT x = 0, y = 0;
    EXPECT_EQ(api.GetDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), 0, &x, &y), S_OK);
    EXPECT_TRUE(IsPlausibleDpi(y));
    EXPECT_NE(GetModuleHandleW(L"shcore.dll"), nullptr);
    DestroyWindow(hwnd);
}

// 60 x 40 at 96 DPI; a button at 20,20 - 40,30; caption over the top 30 rows; 4-pixel size box.
const wchar_t kSkin[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    L"<Window size=\"60,40\" caption=\"0,0,0,30\" sizebox=\"4,4,4,4\">"
    L"<HorizontalLayout bkcolor=\"#FF808080\">"
    L"<Button name=\"ok\" float=\"true\" pos=\"20,20,40,30\" normalimage=\"color='#FFFF0000'\"/>"
    L"</HorizontalLayout></Window>";

LRESULT HitTest(HWND hwnd, int x, int y) {
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
}

// WM_DPICHANGED (a move to a monitor of another scale): the window takes the suggested place at
// its own size at the new scale; the layout, hit areas and drawing follow; and back again.
TEST(WindowScale, FollowsAMoveToAMonitorOfAnotherScale) {
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    CPaintManagerUI::SetResourcePath(FixtureDir());
    CPaintManagerUI::SetResourceZip(L"", false);
    TestWindow window(kSkin);
    ASSERT_NE(window.CreateHidden(), nullptr);
    window.ShowWindow(true, false);
    const HWND hwnd = window.GetHWND();
    CPaintManagerUI& pm = window.GetPaintManager();
    ASSERT_EQ(pm.GetDpi(), kDefaultDpi) << "the test prefix is not at 96 DPI";
    struct Case {
        UINT dpi;
        RECT suggested;
        int width, height;
        RECT button;
        POINT caption, client, border;  // points that hit-test as caption, client and left border
    };
    const Case cases[] = {
        {144, {10, 20, 100, 80}, 90, 60, {30, 30, 60, 45}, {10, 40}, {45, 37}, {3, 50}},
        {120, {10, 20, 85, 70}, 75, 50, {25, 25, 50, 38}, {10, 33}, {37, 31}, {2, 40}},
        {96, {10, 20, 70, 60}, 60, 40, {20, 20, 40, 30}, {10, 25}, {30, 25}, {1, 35}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        RECT suggested = c.suggested;
        SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(c.dpi, c.dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(pm.GetDpi(), c.dpi);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        EXPECT_EQ(rc.left, c.suggested.left);
        EXPECT_EQ(rc.top, c.suggested.top);
        EXPECT_EQ(rc.right - rc.left, c.width);
        EXPECT_EQ(rc.bottom - rc.top, c.height);
        pm.EnsureLayout();
        CControlUI* ok = window.Find(L"ok");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(EqualRect(&ok->GetPos(), &c.button))
            << ok->GetPos().left << "," << ok->GetPos().top << "," << ok->GetPos().right << ","
            << ok->GetPos().bottom;
        EXPECT_EQ(HitTest(hwnd, c.caption.x, c.caption.y), HTCAPTION);
        EXPECT_EQ(HitTest(hwnd, c.client.x, c.client.y), HTCLIENT);
        EXPECT_EQ(HitTest(hwnd, c.border.x, c.border.y), HTLEFT);
        pm.Paint();
        DWORD pixel = 0;
        ASSERT_TRUE(pm.GetPaintedPixel(c.client.x, c.client.y, pixel));
        EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u) << "the button's picture is not where it answers";
        ASSERT_TRUE(pm.GetPaintedPixel(c.caption.x, c.caption.y, pixel));
        EXPECT_EQ(pixel & 0xFFFFFF, 0x808080u);
    }
}

}  // namespace
