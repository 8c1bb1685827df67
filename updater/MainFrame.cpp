#include "updater/MainFrame.h"

namespace {

constexpr UINT kSkinResourceId = 102;

}  // namespace

LPCTSTR MainFrame::GetWindowClassName() const {
    return L"{C60E1EEA-ACD8-4E2B-840A-F985E22A99B8}";
}

LRESULT MainFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The system close command (Alt+F4) counts as the close button; the base then destroys the
    // window at once.
    if (uMsg == WM_SYSCOMMAND && wParam == SC_CLOSE && closeHandler) closeHandler();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void MainFrame::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

MainFrame::~MainFrame() {
    closeHandler = nullptr;
    choiceHandler = nullptr;
}

std::wstring MainFrame::GetSkinFolder() {
    return L"\\";
}

std::wstring MainFrame::GetSkinFile() {
    return L"UpdateUI.xml";
}

LRESULT MainFrame::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Escape would close the window in the base; the prompt only closes on a choice.
    if (wParam == VK_ESCAPE) return 0;
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

UILIB_RESOURCETYPE MainFrame::GetResourceType() const {
    return UILIB_ZIPRESOURCE;
}

std::wstring MainFrame::GetZIPFileName() const {
    return L"";
}

LPCTSTR MainFrame::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

void MainFrame::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"close_btn") {
        if (closeHandler) closeHandler();
    } else if (name == L"no_install_btn") {
        if (choiceHandler) choiceHandler(false);
    } else if (name == L"yes_install_btn") {
        if (choiceHandler) choiceHandler(true);
    }
}
