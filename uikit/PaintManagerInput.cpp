// Input dispatch of the paint manager: the main loop's pre-message filters, and window messages
// turned into control events.
#include <algorithm>
#include <utility>

#include "uikit/ControlUI.h"
#include "uikit/PaintManagerRegistry.h"

using paint_manager::G;
using paint_manager::WM_UI_ASYNCNOTIFY;

namespace {

// Sent to a window of a per-monitor DPI aware program when the window's scale changes (it was
// moved to a monitor of another scale, or the user changed the scale).
constexpr UINT kWmDpiChanged = 0x02E0;  // WM_DPICHANGED

// After input events: a handler may have destroyed the window and the object that owns this
// manager. Then the message counts as handled, so the window class touches nothing more.
bool Gone(const std::shared_ptr<bool>& alive, LRESULT& lRes) {
    // The flag sits in a shared_ptr, so this copy stays readable after the manager is gone. False
    // means the owner was destroyed, and the message is then reported handled with result 0.
    if (*alive) return false;
    lRes = 0;
    return true;
}

}  // namespace

void CPaintManagerUI::MessageLoop() {
    MSG msg = {};
    // GetMessageW returns 0 for WM_QUIT and -1 on failure, and "> 0" ends the loop on both. A
    // message that a paint manager's pre-filter handled is neither translated nor dispatched.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool CPaintManagerUI::TranslateMessage(const LPMSG pMsg) {
    // A message with no window, such as a thread message, never reaches the pre-filters.
    if (pMsg == nullptr || pMsg->hwnd == nullptr) return false;
    // A filter may destroy its window (and manager): walk a copy and skip the ones gone.
    std::vector<CPaintManagerUI*> managers = G().managers;
    for (CPaintManagerUI* pm : managers) {
        auto& live = G().managers;
        // The copy can hold managers removed by an earlier filter in this pass. Each one is looked
        // up in the live list before use.
        if (std::find(live.begin(), live.end(), pm) == live.end()) continue;
        HWND hwnd = pm->GetPaintWindow();
        // A manager sees the message only when it targets its paint window or a child of it. For
        // example, a key press in a child edit control reaches the filters of the window that
        // holds it.
        if (hwnd == nullptr || (pMsg->hwnd != hwnd && !IsChild(hwnd, pMsg->hwnd))) continue;
        bool handled = false;
        pm->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, handled);
        // The first manager whose filters handle the message ends the walk.
        if (handled) return true;
    }
    return false;
}

LRESULT CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    std::shared_ptr<bool> alive = m_alive;
    // The filter list is copied so that a filter that adds or removes filters cannot invalidate
    // the loop.
    std::vector<IMessageFilterUI*> filters = m_preMessageFilters;
    for (IMessageFilterUI* filter : filters) {
        bHandled = false;
        LRESULT lResult = filter->MessageHandler(uMsg, wParam, lParam, bHandled);
        // If a filter destroyed the manager, the message counts as handled, so the caller touches
        // nothing more.
        if (bHandled || !*alive) {
            bHandled = true;
            return lResult;
        }
    }
    bHandled = false;
    return 0;
}

void CPaintManagerUI::SendEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam, LPARAM lParam) {
    // Events go only to controls of this manager. A null control, or one attached to another
    // manager, is ignored.
    if (pControl == nullptr || pControl->GetManager() != this) return;
    TEventUI event;
    event.Type = type;
    event.pSender = pControl;
    event.ptMouse = pt;
    event.wParam = wParam;
    event.lParam = lParam;
    // For mouse messages the low word of wParam holds the button and modifier flags. Key events
    // reset this and carry the character or key code in chKey instead.
    event.wKeyState = static_cast<WORD>(wParam);
    event.dwTimestamp = GetTickCount();
    if (type == UIEVENT_KEYDOWN || type == UIEVENT_KEYUP || type == UIEVENT_CHAR || type == UIEVENT_SYSKEY) {
        event.chKey = static_cast<wchar_t>(wParam);
        event.wKeyState = 0;
    }
    pControl->Event(event);
}

void CPaintManagerUI::OnMouseMove(POINT pt, WPARAM wParam) {
    // TrackMouseEvent fires once. After WM_MOUSELEAVE or WM_MOUSEHOVER the flag is cleared, so the
    // next move arms it again.
    if (!m_bMouseTracking && m_hWndPaint) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE | TME_HOVER, m_hWndPaint, HOVER_DEFAULT};
        TrackMouseEvent(&tme);
        m_bMouseTracking = true;
    }
    m_ptLastMousePos = pt;
    std::shared_ptr<bool> alive = m_alive;
    CControlUI* pNew = FindControl(pt);
    // While a button is pressed, hover stays where it was.
    if (m_pEventClick == nullptr && pNew != m_pEventHover) {
        CControlUI* old = m_pEventHover;
        // Hover is cleared before the leave event, so a move re-entered from the handler does not
        // send that leave a second time.
        m_pEventHover = nullptr;
        if (old) SendEvent(old, UIEVENT_MOUSELEAVE, pt, wParam);
        if (!*alive) return;
        std::vector<CControlUI*> waiting;
        // The swap empties the waiting list first, so controls added by these handlers wait for
        // the next hover change. The old control already got its leave, and the new one is about
        // to be entered.
        waiting.swap(m_mouseLeaveNeeded);
        for (CControlUI* c : waiting) {
            if (c != old && c != pNew) SendEvent(c, UIEVENT_MOUSELEAVE, pt, wParam);
            if (!*alive) return;
        }
        // The leave handlers may have removed controls: look again.
        pNew = FindControl(pt);
        if (pNew) {
            SendEvent(pNew, UIEVENT_MOUSEENTER, pt, wParam);
            if (!*alive) return;
            m_pEventHover = pNew;
        }
    }
    // During a press, moves go to the pressed control even when the pointer is outside it.
    CControlUI* target = m_pEventClick ? m_pEventClick : pNew;
    if (target) SendEvent(target, UIEVENT_MOUSEMOVE, pt, wParam);
}

void CPaintManagerUI::OnButtonDown(POINT pt, WPARAM wParam, int type) {
    // Only a single left press takes keyboard focus, and never in a window set not to activate.
    if (type == UIEVENT_BUTTONDOWN && !m_bNoActivate && m_hWndPaint) ::SetFocus(m_hWndPaint);
    m_ptLastMousePos = pt;
    CControlUI* c = FindControl(pt);
    if (c == nullptr) return;
    std::shared_ptr<bool> alive = m_alive;
    if (type == UIEVENT_BUTTONDOWN) {
        // Moving focus runs the handlers of the control losing it. These may destroy the window or
        // detach c, and then no press is sent.
        SetFocus(c);
        if (!*alive || c->GetManager() != this) return;
    }
    m_pEventClick = c;
    // Capture makes the matching button-up arrive even when it is released outside the window.
    if (m_hWndPaint) SetCapture(m_hWndPaint);
    SendEvent(c, type, pt, wParam);
}

void CPaintManagerUI::OnButtonUp(POINT pt, WPARAM wParam) {
    m_ptLastMousePos = pt;
    // A button-up with no press recorded here is dropped.
    if (m_pEventClick == nullptr) return;
    CControlUI* c = m_pEventClick;
    m_pEventClick = nullptr;
    if (m_hWndPaint && ::GetCapture() == m_hWndPaint) ReleaseCapture();
    SendEvent(c, UIEVENT_BUTTONUP, pt, wParam);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (m_hWndPaint == nullptr) return false;
    std::shared_ptr<bool> alive = m_alive;
    // Filters see each message first and can take any of them, painting included.
    if (RunMessageFilters(uMsg, wParam, lParam, lRes)) return true;
    switch (uMsg) {
        case WM_UI_ASYNCNOTIFY:
            return OnAsyncNotify(lRes);
        case WM_CLOSE:
            return OnCloseMessage();
        case WM_ERASEBKGND:
            lRes = 1;  // painting covers the whole dirty rectangle
            return true;
        // WM_SHOWWINDOW and WM_SIZE return false, so the default handling still runs after the
        // manager's work.
        case WM_SHOWWINDOW:
            OnShowWindowMessage(wParam);
            return false;
        case WM_MOUSEACTIVATE:
            return OnMouseActivateMessage(lRes);
        case WM_PAINT:
            OnPaintMessage();
            lRes = 0;
            return true;
        case WM_SIZE:
            OnSizeMessage();
            return false;
        case WM_TIMER:
            return OnTimerMessage(wParam, lRes);
        case WM_SETCURSOR:
            return OnSetCursorMessage(wParam, lParam, lRes);
        case kWmDpiChanged:
            OnDpiChangedMessage(wParam, lParam);
            lRes = 0;
            return true;
        default:
            // Input still gets the default handling, unless a handler destroyed the window.
            return OnInputMessage(uMsg, wParam, lParam) && Gone(alive, lRes);
    }
}

bool CPaintManagerUI::OnInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The short casts keep negative coordinates, which occur under capture or to the left of the
    // window. For example, a low word of 0xFFF6 becomes -10.
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (uMsg) {
        case WM_MOUSELEAVE:
            OnMouseLeaveMessage();
            return true;
        case WM_MOUSEHOVER:
            m_bMouseTracking = false;
            return true;
        case WM_MOUSEMOVE:
            OnMouseMove(pt, wParam);
            return true;
        case WM_LBUTTONDOWN:
            OnButtonDown(pt, wParam, UIEVENT_BUTTONDOWN);
            return true;
        case WM_LBUTTONDBLCLK:
            OnButtonDown(pt, wParam, UIEVENT_DBLCLICK);
            return true;
        case WM_LBUTTONUP:
            OnButtonUp(pt, wParam);
            return true;
        case WM_RBUTTONDOWN:
            OnRightButtonDown(pt, wParam);
            return true;
        case WM_MOUSEWHEEL:
            OnMouseWheelMessage(pt, wParam, lParam);
            return true;
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_KEYUP:
            // Keys count as handled only when a control has focus.
            return OnKeyMessage(uMsg, wParam, lParam);
        default:
            return false;
    }
}

bool CPaintManagerUI::RunMessageFilters(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    // The filter list is copied for the same reason as the pre-message filters, and a destroyed
    // manager likewise counts as handled.
    std::vector<IMessageFilterUI*> filters = m_messageFilters;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        LRESULT r = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled || !*alive) {
            lRes = r;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::OnAsyncNotify(LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    std::vector<TNotifyUI> pending;
    // Taking the whole queue means notifications queued by these handlers stay in m_asyncNotify
    // for a later pass.
    pending.swap(m_asyncNotify);
    for (TNotifyUI& msg : pending) {
        std::vector<INotifyUI*> notifiers = m_notifiers;
        for (INotifyUI* n : notifiers) {
            n->Notify(msg);
            // Once the owner is destroyed, the rest of the batch is dropped with the local vector.
            if (!*alive) return true;
        }
    }
    lRes = 0;
    return true;
}

bool CPaintManagerUI::OnCloseMessage() {
    // Let go of hover and capture before the window goes. Handled only when that destroyed it.
    std::shared_ptr<bool> alive = m_alive;
    // std::exchange clears the field before the event, so a re-entered close sends nothing twice.
    if (CControlUI* hover = std::exchange(m_pEventHover, nullptr)) {
        SendEvent(hover, UIEVENT_MOUSELEAVE, m_ptLastMousePos, 0);
        if (!*alive) return true;
    }
    if (CControlUI* click = std::exchange(m_pEventClick, nullptr)) {
        // The release is reported at a point outside the client area.
        SendEvent(click, UIEVENT_BUTTONUP, POINT{-1, -1}, 0);
        if (!*alive) return true;
    }
    // Returning false lets the close get its default handling.
    return false;
}

bool CPaintManagerUI::OnMouseActivateMessage(LRESULT& lRes) {
    // Only a window set not to activate answers MA_NOACTIVATE; any other window takes the default.
    if (!m_bNoActivate) return false;
    lRes = MA_NOACTIVATE;
    return true;
}

void CPaintManagerUI::OnSizeMessage() {
    // The layout is marked stale, rebuilt at once for the new size, and the whole client area is
    // repainted.
    m_bUpdateNeeded = true;
    if (m_pRoot) m_pRoot->NeedUpdate();
    EnsureLayout();
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

bool CPaintManagerUI::OnSetCursorMessage(WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // Over the border or caption the default cursor applies.
    if (LOWORD(lParam) != HTCLIENT) return false;
    POINT cursor;
    // WM_SETCURSOR carries no position, so the current cursor position is read and mapped to
    // client coordinates.
    GetCursorPos(&cursor);
    ScreenToClient(m_hWndPaint, &cursor);
    CControlUI* c = FindControl(cursor);
    if (c == nullptr) return false;
    SendEvent(c, UIEVENT_SETCURSOR, cursor, wParam, lParam);
    // TRUE tells the system the cursor has been set. Without a control under the pointer, the
    // default handling chooses it.
    lRes = TRUE;
    return true;
}

void CPaintManagerUI::OnMouseLeaveMessage() {
    m_bMouseTracking = false;
    // Moving to (-1,-1), outside the client area, ends the hover through the usual leave path.
    // This is skipped during a press, where capture keeps moves coming.
    if (m_pEventClick == nullptr) OnMouseMove(POINT{-1, -1}, 0);
}

void CPaintManagerUI::OnRightButtonDown(POINT pt, WPARAM wParam) {
    m_ptLastMousePos = pt;
    // A right press neither moves focus nor takes capture.
    CControlUI* c = FindControl(pt);
    if (c) SendEvent(c, UIEVENT_RBUTTONDOWN, pt, wParam);
}

void CPaintManagerUI::OnMouseWheelMessage(POINT screenPt, WPARAM wParam, LPARAM lParam) {
    POINT pt = screenPt;  // the wheel reports screen coordinates
    ScreenToClient(m_hWndPaint, &pt);
    CControlUI* c = FindControl(pt);
    if (c) SendEvent(c, UIEVENT_SCROLLWHEEL, pt, wParam, lParam);
}

bool CPaintManagerUI::OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Keys go to the focused control only; without one the window handles them.
    if (m_pFocus == nullptr) return false;
    // WM_CHAR maps to UIEVENT_CHAR, WM_KEYDOWN to UIEVENT_KEYDOWN, and anything else reaching here
    // (WM_KEYUP) to UIEVENT_KEYUP.
    int type = uMsg == WM_CHAR ? UIEVENT_CHAR : (uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_KEYUP);
    // Key events carry the last known mouse position.
    SendEvent(m_pFocus, type, m_ptLastMousePos, wParam, lParam);
    return true;
}
