#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "testing/TestSupport.h"
#include "uikit/UIlib.h"

// A skinned window for tests: records notifications, WM_CLOSE results and final messages.
// The test owns the object; it never deletes itself.
class TestWindow : public WindowImplBase {
public:
    explicit TestWindow(std::wstring skin, UILIB_RESOURCETYPE type = UILIB_FILE, LPCTSTR resourceId = L"")
        : skin_(std::move(skin)), type_(type), resourceId_(resourceId) {}
    ~TestWindow() override {
        if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    }

    LPCTSTR GetWindowClassName() const override { return L"UikitTestWindow"; }
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return skin_; }
    UILIB_RESOURCETYPE GetResourceType() const override { return type_; }
    LPCTSTR GetResourceID() const override { return resourceId_; }

    void Notify(TNotifyUI& msg) override {
        notes.push_back(msg.sType + L":" + (msg.pSender ? msg.pSender->GetName() : std::wstring()));
        WindowImplBase::Notify(msg);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CLOSE) closeResults.push_back(wParam);
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    void OnFinalMessage(HWND hWnd) override {
        WindowImplBase::OnFinalMessage(hWnd);
        ++finalMessages;
    }

    // Creates the window as the prompt does: popup, no size; the skin sizes it.
    HWND CreateHidden() { return Create(nullptr, L"test", WS_POPUP, 0, 0, 0, 0, CW_USEDEFAULT, nullptr); }

    CControlUI* Find(const wchar_t* name) { return m_pm.FindControl(std::wstring(name)); }

    // Sends a client-area mouse message the way the system would.
    void Mouse(UINT msg, int x, int y, WPARAM keys = 0) {
        ::SendMessageW(m_hWnd, msg, keys, MAKELPARAM(x, y));
    }

    LRESULT HitTest(int x, int y) {
        POINT pt = {x, y};
        ::ClientToScreen(m_hWnd, &pt);
        return ::SendMessageW(m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    }

    std::vector<std::wstring> notes;
    std::vector<WPARAM> closeResults;
    int finalMessages = 0;

private:
    std::wstring skin_;
    UILIB_RESOURCETYPE type_;
    LPCTSTR resourceId_;
};

// Runs the toolkit's loop body (filters first) until the condition holds or the deadline passes.
template <typename Condition>
bool PumpUntil(Condition done, DWORD timeoutMs = 5000) {
    return testing_support::PumpUntil(done, timeoutMs,
                                      [](MSG* msg) { return CPaintManagerUI::TranslateMessage(msg); });
}

// Reads a painted pixel as text "b,g,r,a" so failures show the colour.
inline std::string PixelText(CPaintManagerUI& pm, int x, int y) {
    DWORD bgra = 0;
    if (!pm.GetPaintedPixel(x, y, bgra)) return "none";
    return std::to_string(bgra & 0xFF) + "," + std::to_string((bgra >> 8) & 0xFF) + "," +
           std::to_string((bgra >> 16) & 0xFF) + "," + std::to_string(bgra >> 24);
}
