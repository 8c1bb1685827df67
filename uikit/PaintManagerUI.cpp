/*
 * The per-window half of the paint manager. It attaches a window and lists this manager in the
 * process-wide registry, scales markup lengths by the window's DPI, applies the `Window` element's
 * attributes, owns and searches the control tree, and delivers notifications to listeners. The
 * focus, hover and capture pointers, the mouse-leave list, the option groups and the queued async
 * notifications all point into the root tree. AttachDialog, Detach and ForgetControl therefore
 * clear them around the deletion of controls. Layout is lazy: setters raise m_bUpdateNeeded, and
 * EnsureLayout lays the tree out only over a non-empty client area.
 */
#include "uikit/PaintManagerUI.h"

#include <algorithm>

#include "uikit/ControlUI.h"
#include "uikit/PaintManagerRegistry.h"

using paint_manager::G;
using paint_manager::kLayeredTimerId;
using paint_manager::WM_UI_ASYNCNOTIFY;

namespace {

// Listener lists hold each listener once; adding a null or present one, or removing an absent
// one, fails.
template <typename T>
bool AddListener(std::vector<T*>& list, T* listener) {
    // Uses a linear search, so adding costs O(n). A null listener or one already present leaves
    // the list unchanged and returns false.
    if (listener == nullptr || std::find(list.begin(), list.end(), listener) != list.end()) return false;
    list.push_back(listener);
    return true;
}

// Only the first match is erased. AddListener keeps each listener once, so that is the only match.
template <typename T>
bool RemoveListener(std::vector<T*>& list, T* listener) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Hit-test callback for CControlUI::FindControl. It matches a control whose position contains the
// point. PtInRect counts the left and top edges as inside and the right and bottom edges as
// outside.
CControlUI* CALLBACK FindControlFromPoint(CControlUI* pThis, LPVOID pData) {
    const POINT* pt = static_cast<const POINT*>(pData);
    return PtInRect(&pThis->GetPos(), *pt) ? pThis : nullptr;
}

// Name callback. It compares names exactly, with case mattering.
CControlUI* CALLBACK FindControlFromName(CControlUI* pThis, LPVOID pData) {
    const std::wstring* name = static_cast<const std::wstring*>(pData);
    return pThis->GetName() == *name ? pThis : nullptr;
}

}  // namespace

// The process-wide registry, input dispatch and painting live in PaintManagerResources.cpp,
// PaintManagerInput.cpp and PaintManagerPaint.cpp.

CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {}

// Detach deletes the tree first. Clearing the shared flag afterwards tells a SendNotify loop still
// on the stack to stop touching this object.
CPaintManagerUI::~CPaintManagerUI() {
    Detach();
    *m_alive = false;
}

// ---------------------------------------------------------------- per window

void CPaintManagerUI::Init(HWND hWnd, const DpiApi& dpiApi) {
    m_hWndPaint = hWnd;
    // A null window keeps the DPI already set.
    if (hWnd != nullptr) m_uDpi = QueryWindowDpi(hWnd, dpiApi);
    auto& managers = G().managers;
    // Calling Init again does not list this manager twice.
    if (std::find(managers.begin(), managers.end(), this) == managers.end()) managers.push_back(this);
}

void CPaintManagerUI::Detach() {
    if (m_hWndPaint && m_bLayered) KillTimer(m_hWndPaint, kLayeredTimerId);
    auto& managers = G().managers;
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    m_notifiers.clear();
    m_preMessageFilters.clear();
    m_messageFilters.clear();
    m_asyncNotify.clear();
    // The root is unhooked before it is deleted, so code reached during the deletion finds no
    // tree.
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
    // These pointed into the tree just deleted.
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_mouseLeaveNeeded.clear();
    m_hWndPaint = nullptr;
}

SIZE CPaintManagerUI::GetClientSize() const {
    RECT rc = {0, 0, 0, 0};
    // Without a window the size is 0 x 0.
    if (m_hWndPaint) GetClientRect(m_hWndPaint, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_szInitWindowSize = {cx, cy};
    // The window is resized only before a root is attached; afterwards the size is only stored.
    // Example: a markup size of 400x300 at 144 DPI gives a 600x450 window.
    if (m_pRoot == nullptr && m_hWndPaint != nullptr) {
        const SIZE size = GetInitSize();
        SetWindowPos(m_hWndPaint, nullptr, 0, 0, size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
}

// ---------------------------------------------------------------- scale

int CPaintManagerUI::Scale(int value) const {
    // MulDiv rounds to nearest. Example: 15 at 120 DPI gives 15*120/96 = 18.75, which becomes 19.
    if (m_uDpi == kDefaultDpi) return value;
    return MulDiv(value, static_cast<int>(m_uDpi), static_cast<int>(kDefaultDpi));
}

SIZE CPaintManagerUI::Scale(SIZE size) const {
    return SIZE{Scale(size.cx), Scale(size.cy)};
}

RECT CPaintManagerUI::Scale(const RECT& rc) const {
    return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)};
}

void CPaintManagerUI::SetDpi(UINT dpi) {
    // An unchanged or implausible DPI returns early, so no relayout or repaint happens.
    if (!IsPlausibleDpi(dpi) || dpi == m_uDpi) return;
    m_uDpi = dpi;
    // Images and fonts follow on their next use (they remember the scale they were made for).
    m_bUpdateNeeded = true;
    // Lays the tree out again at the new scale and repaints the whole client area.
    if (m_pRoot) m_pRoot->NeedUpdate();
    EnsureLayout();
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

void CPaintManagerUI::OnDpiChangedMessage(WPARAM wParam, LPARAM lParam) {
    // Both sizes are read before SetDpi, so they are still at the old scale.
    const SIZE before = GetInitSize();
    const SIZE client = GetClientSize();
    SetDpi(HIWORD(wParam));  // the vertical DPI; Windows sends the same twice
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    if (suggested == nullptr || m_hWndPaint == nullptr) return;
    // The suggested rectangle keeps the window where the user sees it. A window still at the
    // size its markup gives takes that size at the new scale exactly (the suggestion may round
    // otherwise); one the user resized takes the suggested size.
    SIZE size = {suggested->right - suggested->left, suggested->bottom - suggested->top};
    // Example: markup 400x300 at 96 DPI with a 400x300 client. Moving to 144 DPI gives exactly
    // 600x450 instead of the suggested size. A zero markup size always takes the suggestion.
    if (m_szInitWindowSize.cx > 0 && m_szInitWindowSize.cy > 0 && client.cx == before.cx &&
        client.cy == before.cy)
        size = GetInitSize();
    SetWindowPos(m_hWndPaint, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPaintManagerUI::SetWindowAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr) return;
    const std::wstring value = pstrValue;
    // Attribute names are matched without regard to case.
    auto is = [pstrName](const wchar_t* name) { return _wcsicmp(pstrName, name) == 0; };
    RECT rc;
    SIZE sz;
    DWORD color;
    if (is(L"size")) {
        if (ParseSize(value, sz)) SetInitSize(sz.cx, sz.cy);
    } else if (is(L"sizebox")) {
        if (ParseRect(value, rc)) SetSizeBox(rc);
    } else if (is(L"caption")) {
        if (ParseRect(value, rc)) SetCaptionRect(rc);
    } else if (is(L"roundcorner")) {
        if (ParseSize(value, sz)) SetRoundCorner(sz.cx, sz.cy);
    } else if (is(L"mininfo")) {
        if (ParseSize(value, sz)) SetMinInfo(sz.cx, sz.cy);
    } else if (is(L"maxinfo")) {
        if (ParseSize(value, sz)) SetMaxInfo(sz.cx, sz.cy);
    } else if (is(L"showdirty")) {
        SetShowUpdateRect(value == L"true");
    } else if (IsText(pstrName, L"noactivate")) {
        SetNoActivate(value == L"true");
    } else if (is(L"opacity")) {
        // wcstol gives 0 for non-numeric text, and the result is clamped to 0..255. For example,
        // "300" becomes 255 and "-5" becomes 0.
        SetOpacity(static_cast<BYTE>(std::min(255L, std::max(0L, std::wcstol(pstrValue, nullptr, 10)))));
    } else if (IsText(pstrName, L"layeredopacity")) {
        SetLayeredOpacity(
            static_cast<BYTE>(std::min(255L, std::max(0L, std::wcstol(pstrValue, nullptr, 10)))));
    } else if (IsText(pstrName, L"layeredimage")) {
        // Layered mode is switched on before the image is set.
        SetLayered(true);
        SetLayeredImage(value);
    } else if (is(L"disabledfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultDisabledColor = color;
    } else if (is(L"defaultfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultFontColor = color;
    } else if (is(L"linkfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultLinkFontColor = color;
    } else if (is(L"linkhoverfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultLinkHoverFontColor = color;
    } else if (is(L"selectedcolor")) {
        if (ParseColor(value, color)) m_dwDefaultSelectedBkColor = color;
    } else {
        // Unknown names are kept verbatim, and a later value replaces an earlier one. Lookups by
        // GetWindowCustomAttribute use the exact key, with case mattering.
        m_customAttributes[pstrName] = value;
    }
}

const std::wstring* CPaintManagerUI::GetWindowCustomAttribute(const std::wstring& name) const {
    auto it = m_customAttributes.find(name);
    // Returns a pointer into the map, or null when the name was never stored.
    return it == m_customAttributes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- control tree

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    if (pControl == nullptr) return false;
    // Focus, hover, capture and mouse-leave state are dropped before the old tree is deleted, so
    // nothing is left pointing into it.
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_mouseLeaveNeeded.clear();
    delete old;
    m_pRoot = pControl;
    m_bUpdateNeeded = true;
    // Marks the next layout as the first one for this root; EnsureLayout clears it.
    m_bFirstLayout = true;
    // Binds every control to this manager before the tree is laid out and painted over the whole
    // client area.
    InitControls(pControl);
    EnsureLayout();
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
    return true;
}

// The caller takes ownership of the returned tree. Only focus, hover and capture are cleared here.
CControlUI* CPaintManagerUI::DetachRoot() {
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    return root;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (pControl == nullptr) return false;
    // Without an explicit parent, the control keeps its current parent.
    pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    ForgetControl(pControl);
}

// Removes every reference this manager holds to the control. Mouse capture is released only when
// the captured control goes and this window holds the capture.
void CPaintManagerUI::ForgetControl(CControlUI* pControl) {
    if (pControl == nullptr) return;
    if (m_pFocus == pControl) m_pFocus = nullptr;
    if (m_pEventHover == pControl) m_pEventHover = nullptr;
    if (m_pEventClick == pControl) {
        m_pEventClick = nullptr;
        if (m_hWndPaint && ::GetCapture() == m_hWndPaint) ReleaseCapture();
    }
    m_mouseLeaveNeeded.erase(std::remove(m_mouseLeaveNeeded.begin(), m_mouseLeaveNeeded.end(), pControl),
                             m_mouseLeaveNeeded.end());
    // Queued notifications from this control are dropped, so they are never delivered with a
    // dangling sender.
    m_asyncNotify.erase(std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                                       [pControl](const TNotifyUI& n) { return n.pSender == pControl; }),
                        m_asyncNotify.end());
    for (auto& group : m_optionGroups) {
        group.second.erase(std::remove(group.second.begin(), group.second.end(), pControl),
                           group.second.end());
    }
}

void CPaintManagerUI::EnsureLayout() {
    if (m_pRoot == nullptr || m_hWndPaint == nullptr) return;
    // Returns unless the manager or the root asked for layout.
    if (!m_bUpdateNeeded && !m_pRoot->IsUpdateNeeded()) return;
    m_bUpdateNeeded = false;
    SIZE size = GetClientSize();
    // With an empty client area (for example, a minimized window) the flag stays set, so layout is
    // retried later.
    if (size.cx <= 0 || size.cy <= 0) {
        m_bUpdateNeeded = true;
        return;
    }
    m_pRoot->SetPos(RECT{0, 0, size.cx, size.cy}, true);
    m_bFirstLayout = false;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (m_pRoot == nullptr) return nullptr;
    // Any pending layout runs first, so the hit test uses current positions.
    const_cast<CPaintManagerUI*>(this)->EnsureLayout();
    CControlUI* found =
        m_pRoot->FindControl(FindControlFromPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
    // A control that belongs to another manager does not count as a hit.
    return found && found->GetManager() == this ? found : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    if (m_pRoot == nullptr) return nullptr;
    // The callback takes an untyped pointer, so a copy is passed instead of casting away const.
    std::wstring wanted = name;
    return m_pRoot->FindControl(FindControlFromName, &wanted, UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const {
    // A null parent means the search starts at the root.
    if (pParent == nullptr) pParent = m_pRoot;
    if (pParent == nullptr) return nullptr;
    return pParent->FindControl(FindControlFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    // Setting the same control again sends no events.
    if (pControl == m_pFocus) return;
    if (m_pFocus != nullptr) {
        CControlUI* old = m_pFocus;
        // The old control is cleared before its kill-focus event, so its handler already sees no
        // focus.
        m_pFocus = nullptr;
        SendEvent(old, UIEVENT_KILLFOCUS, m_ptLastMousePos, 0);
    }
    // Only a visible, enabled control of this manager takes focus; otherwise focus ends up null.
    if (pControl != nullptr && pControl->GetManager() == this && pControl->IsVisible() &&
        pControl->IsEnabled()) {
        m_pFocus = pControl;
        SendEvent(pControl, UIEVENT_SETFOCUS, m_ptLastMousePos, 0);
    }
}

void CPaintManagerUI::AddMouseLeaveNeeded(CControlUI* pControl) {
    if (std::find(m_mouseLeaveNeeded.begin(), m_mouseLeaveNeeded.end(), pControl) == m_mouseLeaveNeeded.end())
        m_mouseLeaveNeeded.push_back(pControl);
}

bool CPaintManagerUI::AddOptionGroup(const std::wstring& group, CControlUI* pControl) {
    // operator[] creates an empty group on first use.
    auto& list = m_optionGroups[group];
    if (std::find(list.begin(), list.end(), pControl) != list.end()) return false;
    list.push_back(pControl);
    return true;
}

std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::wstring& group) {
    auto it = m_optionGroups.find(group);
    return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& group, CControlUI* pControl) {
    auto it = m_optionGroups.find(group);
    if (it == m_optionGroups.end()) return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), pControl), it->second.end());
}

// ---------------------------------------------------------------- notifications and filters

bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
    return AddListener(m_notifiers, pControl);
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
    return RemoveListener(m_notifiers, pControl);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    // The mouse position and timestamp are taken at send time, even for async delivery.
    msg.ptMouse = m_ptLastMousePos;
    msg.dwTimestamp = GetTickCount();
    if (async) {
        // The message is copied into the queue, and one WM_UI_ASYNCNOTIFY is posted per queued
        // message. Without a window, nothing is posted and the message stays queued.
        m_asyncNotify.push_back(msg);
        if (m_hWndPaint) ::PostMessageW(m_hWndPaint, WM_UI_ASYNCNOTIFY, 0, 0);
        return;
    }
    // A notifier may destroy the window, and with it this manager: stop as soon as that happens.
    std::shared_ptr<bool> alive = m_alive;
    // Delivery works on a snapshot, so notifiers may add or remove listeners meanwhile. Removed
    // listeners are skipped, and listeners added during delivery are not called this time.
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* notifier : notifiers) {
        if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) continue;
        notifier->Notify(msg);
        // Stops if a notifier destroyed this manager.
        if (!*alive) return;
    }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, const std::wstring& type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.pSender = pControl;
    msg.sType = type;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) {
    return AddListener(m_preMessageFilters, pFilter);
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveListener(m_preMessageFilters, pFilter);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    return AddListener(m_messageFilters, pFilter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveListener(m_messageFilters, pFilter);
}
