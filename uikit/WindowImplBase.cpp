/*
 * Builds a captionless skinned window whose controls come from markup loaded on WM_CREATE into the
 * paint manager m_pm. HandleMessage sends a fixed set of window messages to On* handlers. Anything
 * left unhandled goes to HandleCustomMessage, then m_pm.MessageHandler, then CWindowWnd's default.
 * The non-client handlers take the place of the system frame: resize and drag hit tests come from
 * the size box and caption rectangle, maximizing fills the work area, and a round corner becomes a
 * window region. OnCreate registers this object as a pre-message filter and notifier, and
 * OnFinalMessage removes both.
 */
#include "uikit/WindowImplBase.h"

#include <cwchar>

#include "uikit/ControlUI.h"

namespace {

// Compared without regard to letter case. These controls keep their clicks inside the caption area
// instead of dragging the window.
bool IsDragExempt(CControlUI* control) {
    LPCTSTR cls = control->GetClass();
    return _wcsicmp(cls, L"Button") == 0 || _wcsicmp(cls, L"Option") == 0 || _wcsicmp(cls, L"Text") == 0;
}

}  // namespace

WindowImplBase::~WindowImplBase() = default;

UINT WindowImplBase::GetClassStyle() const {
    return CS_DBLCLKS;
}

UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const {
    return UILIB_FILE;
}

std::wstring WindowImplBase::GetZIPFileName() const {
    return std::wstring();
}

LPCTSTR WindowImplBase::GetResourceID() const {
    return L"";
}

CControlUI* WindowImplBase::CreateControl(LPCTSTR) {
    return nullptr;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Return is left unhandled; Escape closes the window with code 1 and is consumed.
    if (wParam == VK_RETURN) return FALSE;
    if (wParam == VK_ESCAPE) {
        Close(1);
        return TRUE;
    }
    return FALSE;
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    // Only Return and Escape key-downs are examined, and only a nonzero result stops the message.
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        LRESULT lRes = ResponseDefaultKeyEvent(wParam);
        if (lRes != 0) {
            bHandled = true;
            return lRes;
        }
    }
    return FALSE;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    // NotifyPump sees every notification first; then clicks on the standard caption buttons are
    // acted on by control name.
    NotifyPump(msg);
    if (msg.sType != L"click" || msg.pSender == nullptr) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"closebtn") {
        Close(1);
    } else if (name == L"minbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"maxbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == L"restorebtn") {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }
}

void WindowImplBase::OnFinalMessage(HWND) {
    // Undoes the registrations made in OnCreate before the manager lets go of the window.
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
    m_pm.Detach();
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    style &= ~WS_CAPTION;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    RECT rcClient;
    ::GetClientRect(m_hWnd, &rcClient);
    ::SetWindowPos(m_hWnd, nullptr, rcClient.left, rcClient.top, rcClient.right - rcClient.left,
                   rcClient.bottom - rcClient.top, SWP_FRAMECHANGED);

    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);

    // The resource path is set only while empty: instance path plus skin folder.
    if (CPaintManagerUI::GetResourcePath().empty())
        CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath() + GetSkinFolder());

    const UILIB_RESOURCETYPE type = GetResourceType();
    if (type == UILIB_ZIP) {
        CPaintManagerUI::SetResourceZip(GetZIPFileName(), true);
    } else if (type == UILIB_ZIPRESOURCE) {
        // A missing zip resource leaves the window without controls.
        if (!CPaintManagerUI::LoadZipResource(CPaintManagerUI::GetInstance(), GetResourceID())) return 0;
    }

    CDialogBuilder builder;
    CControlUI* root = nullptr;
    const std::wstring skin = GetSkinFile();
    if (type == UILIB_RESOURCE) {
        // For program resources the skin file is a decimal resource id. Only 1 to 65535 is
        // accepted; anything else leaves root null.
        unsigned long id = std::wcstoul(skin.c_str(), nullptr, 10);
        if (id > 0 && id < 65536) root = builder.Create(MAKEINTRESOURCEW(id), L"xml", this, &m_pm);
    } else {
        root = builder.Create(skin, nullptr, this, &m_pm);
    }
    // Without a root control the whole process ends with code 1.
    if (root == nullptr) ::ExitProcess(1);
    // InitWindow runs last, after the tree is attached and the notifier registered.
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Left unhandled so the later stages and the default processing run.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (::IsIconic(m_hWnd)) {
        bHandled = FALSE;
        return 0;
    }
    // bHandled stays set, so default processing does not draw the system frame. Returning TRUE on
    // deactivation lets the change go ahead.
    return wParam == 0 ? TRUE : FALSE;
}

LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    // Returning 0 with the rectangle untouched makes the whole window client area. When maximized,
    // the client area becomes the monitor's work area.
    if (wParam && ::IsZoomed(m_hWnd)) {
        auto* params = reinterpret_cast<LPNCCALCSIZE_PARAMS>(lParam);
        MONITORINFO mi = {};
        mi.cbSize = sizeof(mi);
        ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
        params->rgrc[0] = mi.rcWork;
    }
    return 0;
}

LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // Screen coordinates are signed, since monitors left of or above the primary one have negative
    // positions.
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ::ScreenToClient(m_hWnd, &pt);
    RECT rcClient;
    ::GetClientRect(m_hWnd, &rcClient);

    if (!::IsZoomed(m_hWnd)) {
        const RECT sb = m_pm.GetSizeBox();
        const bool top = sb.top > 0 && pt.y < rcClient.top + sb.top;
        const bool bottom = sb.bottom > 0 && pt.y >= rcClient.bottom - sb.bottom;
        const bool left = sb.left > 0 && pt.x < rcClient.left + sb.left;
        const bool right = sb.right > 0 && pt.x >= rcClient.right - sb.right;
        // Example: a size box of 4 with the point at (2, 2) gives HTTOPLEFT. A maximized window
        // skips these edges.
        if (top) return left ? HTTOPLEFT : (right ? HTTOPRIGHT : HTTOP);
        if (bottom) return left ? HTBOTTOMLEFT : (right ? HTBOTTOMRIGHT : HTBOTTOM);
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
    }

    const RECT caption = m_pm.GetCaptionRect();
    // The caption is inset from both sides, while its top and bottom are measured from the client
    // top. A point there drags the window only over a control that is not exempt.
    if (pt.x >= rcClient.left + caption.left && pt.x < rcClient.right - caption.right &&
        pt.y >= caption.top && pt.y < caption.bottom) {
        CControlUI* control = m_pm.FindControl(pt);
        if (control != nullptr && !IsDragExempt(control)) return HTCAPTION;
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    auto* mmi = reinterpret_cast<LPMINMAXINFO>(lParam);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    // Example: a 1920 by 1080 monitor with a 40-pixel taskbar at the bottom gives position (0, 0)
    // and size 1920 by 1040.
    mmi->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left;
    mmi->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top;
    mmi->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
    mmi->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
    const SIZE minInfo = m_pm.GetMinInfo();
    // Track limits change only where the skin gives a positive value.
    if (minInfo.cx > 0) mmi->ptMinTrackSize.x = minInfo.cx;
    if (minInfo.cy > 0) mmi->ptMinTrackSize.y = minInfo.cy;
    const SIZE maxInfo = m_pm.GetMaxInfo();
    if (maxInfo.cx > 0) mmi->ptMaxTrackSize.x = maxInfo.cx;
    if (maxInfo.cy > 0) mmi->ptMaxTrackSize.y = maxInfo.cy;
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    const SIZE corner = m_pm.GetRoundCorner();
    // The region is one pixel larger than the window, with corner ellipses from the skin. It is
    // skipped while minimized.
    if (!::IsIconic(m_hWnd) && (corner.cx != 0 || corner.cy != 0)) {
        RECT rc;
        ::GetWindowRect(m_hWnd, &rc);
        // The system owns the region once SetWindowRgn succeeds.
        HRGN region =
            ::CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, corner.cx, corner.cy);
        if (region && !::SetWindowRgn(m_hWnd, region, TRUE)) ::DeleteObject(region);
    }
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (wParam == SC_CLOSE) {
        // Destroys the window (and possibly this object) before returning.
        ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return 0;
    }
    const BOOL zoomed = ::IsZoomed(m_hWnd);
    LRESULT lRes = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    // m_hWnd is checked again because default handling may have destroyed the window. zoomed is
    // the state before the command: after maximizing, maxbtn is hidden and restorebtn shown.
    if (m_hWnd != nullptr && ::IsZoomed(m_hWnd) != zoomed) {
        CControlUI* maxButton = m_pm.FindControl(std::wstring(L"maxbtn"));
        CControlUI* restoreButton = m_pm.FindControl(std::wstring(L"restorebtn"));
        if (maxButton && restoreButton) {
            maxButton->SetVisible(zoomed != FALSE);
            restoreButton->SetVisible(zoomed == FALSE);
        }
    }
    return lRes;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    BOOL bHandled = TRUE;
    switch (uMsg) {
        case WM_CREATE:
            lRes = OnCreate(uMsg, wParam, lParam, bHandled);
            break;
        case WM_CLOSE:
            lRes = OnClose(uMsg, wParam, lParam, bHandled);
            break;
        case WM_DESTROY:
            lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCACTIVATE:
            lRes = OnNcActivate(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCCALCSIZE:
            lRes = OnNcCalcSize(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCPAINT:
            lRes = OnNcPaint(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCHITTEST:
            lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled);
            break;
        case WM_GETMINMAXINFO:
            lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
            break;
        case WM_SIZE:
            lRes = OnSize(uMsg, wParam, lParam, bHandled);
            break;
        case WM_SYSCOMMAND:
            lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
            break;
        default:
            bHandled = FALSE;
            break;
    }
    // The handlers above may have destroyed the window and this object: only locals from here
    // when handled.
    if (bHandled) return lRes;
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lRes;
    // lRes receives the manager's result when it reports the message as handled.
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}
