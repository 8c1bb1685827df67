/*
 * Wraps one platform window per object. Create registers the class, treating a class that already
 * exists as success, and passes the object through the creation parameters. The static __WndProc
 * stores that pointer in the window's user data on WM_NCCREATE and sends each later message to the
 * virtual HandleMessage, turning any exception into default handling. On WM_NCDESTROY the user
 * data and the handle are cleared before OnFinalMessage runs, so the object may delete itself
 * there. The show, centre, close and resize helpers act on the stored handle and return early when
 * it names no window.
 */
#include "uikit/WindowWnd.h"

#include "uikit/PaintManagerUI.h"

CWindowWnd::~CWindowWnd() = default;

UINT CWindowWnd::GetClassStyle() const {
    return CS_DBLCLKS;
}

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSW wc = {};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = CWindowWnd::__WndProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    // Registering a class name a second time fails with ERROR_CLASS_ALREADY_EXISTS. That error
    // counts as success, so later windows of the same class can still be created.
    if (RegisterClassW(&wc) != 0) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                        HMENU hMenu) {
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left,
                  rc.bottom - rc.top, hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                        int cx, int cy, HMENU hMenu) {
    // One object holds at most one window. A second Create while the handle is set returns null
    // and leaves the first window alone.
    if (m_hWnd != nullptr) return nullptr;
    if (!RegisterWindowClass()) return nullptr;
    // `this` is the creation parameter; __WndProc reads it back from the CREATESTRUCTW on
    // WM_NCCREATE.
    m_hWnd = CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent,
                             hMenu, CPaintManagerUI::GetInstance(), this);
    return m_hWnd;
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (!::IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::CenterWindow() {
    if (!::IsWindow(m_hWnd)) return;
    RECT rcDlg;
    ::GetWindowRect(m_hWnd, &rcDlg);
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    RECT rcArea = mi.rcWork;
    RECT rcCenter = rcArea;
    if (owner != nullptr && !::IsIconic(owner)) ::GetWindowRect(owner, &rcCenter);
    int w = rcDlg.right - rcDlg.left;
    int h = rcDlg.bottom - rcDlg.top;
    // Example: a 200-wide window over a centre rect running from 0 to 1000 gives x = 500 - 100 =
    // 400, which is then clamped to the work area.
    int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
    if (x < rcArea.left) {
        x = rcArea.left;
    } else if (x + w > rcArea.right) {
        x = rcArea.right - w;
    }
    if (y < rcArea.top) {
        y = rcArea.top;
    } else if (y + h > rcArea.bottom) {
        y = rcArea.bottom - h;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::Close(UINT nRet) {
    if (!::IsWindow(m_hWnd)) return;
    ::PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(nRet), 0);
}

void CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc = {};
    if (!::GetClientRect(m_hWnd, &rc)) return;
    // -1 keeps the current client width or height. The client rect starts at 0,0, so right and
    // bottom are the wanted client size. AdjustWindowRectEx then grows that rect to the outer size
    // that SetWindowPos is given.
    if (cx != -1) rc.right = cx;
    if (cy != -1) rc.bottom = cy;
    ::AdjustWindowRectEx(&rc, GetWindowLongW(m_hWnd, GWL_STYLE), ::GetMenu(m_hWnd) != nullptr,
                         GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::__WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* pThis = nullptr;
    if (uMsg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        pThis = static_cast<CWindowWnd*>(cs->lpCreateParams);
        // The handle is stored here, before CreateWindowExW returns, so HandleMessage already sees
        // a valid m_hWnd during WM_NCCREATE and WM_CREATE.
        pThis->m_hWnd = hWnd;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    } else {
        // Messages that arrive before WM_NCCREATE find no pointer in the user data and fall
        // through to DefWindowProcW below.
        pThis = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (uMsg == WM_NCDESTROY && pThis != nullptr) {
            // Default handling runs first. Only then is the object detached, so no later message
            // can reach an object that OnFinalMessage may have deleted.
            LRESULT lRes = ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            pThis->m_hWnd = nullptr;
            // An exception from OnFinalMessage is swallowed, like one from HandleMessage, so it
            // never leaves the window procedure.
            try {
                pThis->OnFinalMessage(hWnd);  // may delete the object
            } catch (...) {
            }
            return lRes;
        }
    }
    if (pThis != nullptr) {
        // Nothing may unwind through the system's dispatching code.
        try {
            return pThis->HandleMessage(uMsg, wParam, lParam);
        } catch (...) {
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        }
    }
    return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}
