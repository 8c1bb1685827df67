/*
 * Implements the base control: binding to a paint manager and parent, setters that store a value
 * and then ask for a repaint or a relayout, visibility and state flags, parsing of markup
 * attributes, search, event fallback and a fixed painting order. Look setters call Invalidate,
 * which repaints the current rectangle; size and placement setters call NeedParentUpdate, because
 * the parent's layout decides the rectangle. Scaling is applied when values are read, so stored
 * markup values stay unscaled. DoPaint records the clipped area in m_rcPaint, which the paint
 * steps and DrawImage then use.
 */
#include "uikit/ControlUI.h"

#include <cwchar>

#include "uikit/PaintManagerUI.h"

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    // An unbound control skips the manager call.
    if (m_pManager != nullptr) m_pManager->ReapObjects(this);
}

LPCTSTR CControlUI::GetClass() const {
    return L"Control";
}

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Control")) return this;
    return nullptr;
}

// With init, internal visibility copies the parent's current visibility and DoInit runs only when
// a manager is given; bInit false just records the pointers.
void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    m_pManager = pManager;
    m_pParent = pParent;
    if (bInit && m_pParent) m_bInternVisible = m_pParent->IsVisible();
    if (bInit && pManager) DoInit();
}

void CControlUI::SetText(const std::wstring& text) {
    // Equal text queues no repaint.
    if (m_sText == text) return;
    m_sText = text;
    Invalidate();
}

const std::wstring* CControlUI::GetCustomAttribute(const std::wstring& name) const {
    auto it = m_customAttributes.find(name);
    // The pointer stays valid while the control lives and shows later values set under the same
    // name.
    return it == m_customAttributes.end() ? nullptr : &it->second;
}

void CControlUI::SetBkColor(DWORD argb) {
    m_dwBkColor = argb;
    Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image) {
    if (m_diBk.sDrawString == image) return;
    m_diBk.SetDrawString(image);
    Invalidate();
}

void CControlUI::SetBorderColor(DWORD argb) {
    m_dwBorderColor = argb;
    Invalidate();
}

void CControlUI::SetBorderSize(int size) {
    m_nBorderSize = size;
    Invalidate();
}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // Inverted rectangles collapse at their left or top edge: (50,10,30,40) becomes (50,10,50,40).
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    RECT old = m_rcItem;
    m_rcItem = rc;
    // Being placed clears the flag that NeedUpdate set.
    m_bUpdateNeeded = false;
    // Both the old and the new rectangle are repainted, so the area the control left is redrawn
    // too.
    if (bNeedInvalidate && m_pManager && IsVisible()) {
        m_pManager->Invalidate(old);
        m_pManager->Invalidate(m_rcItem);
    }
}

void CControlUI::SetFixedXY(SIZE xy) {
    m_cXY = xy;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
    // Negative widths are ignored and the old value stays; 0 is kept and means take what is left.
    if (cx < 0) return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetPadding(RECT rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool bFloat) {
    m_bFloat = bFloat;
    NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) {
    // Only the scaled fixed size is reported and the available size is ignored.
    return Scaled(m_cxyFixed);
}

void CControlUI::SetVisible(bool bVisible) {
    if (m_bVisible == bVisible) return;
    // IsVisible combines both flags, so changing m_bVisible under a hidden parent changes nothing
    // visible and skips the relayout.
    bool was = IsVisible();
    m_bVisible = bVisible;
    if (m_pManager && m_pManager->GetFocus() == this && !bVisible) m_pManager->SetFocus(nullptr);
    if (IsVisible() != was) NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool bVisible) {
    // Only stored here; containers pass it on to their children.
    m_bInternVisible = bVisible;
}

void CControlUI::SetEnabled(bool bEnable) {
    SetStateFlag(UISTATE_DISABLED, !bEnable);
    // Disabling also clears hot, pushed and captured, so a control disabled mid-press stops
    // drawing pushed; enabling restores none of them.
    if (!bEnable) SetStateFlag(UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED, false);
    Invalidate();
}

void CControlUI::SetFocus() {
    if (m_pManager) m_pManager->SetFocus(this);
}

bool CControlUI::Activate() {
    return IsVisible() && IsEnabled();
}

int CControlUI::Scaled(int value) const {
    return m_pManager ? m_pManager->Scale(value) : value;
}

SIZE CControlUI::Scaled(SIZE size) const {
    return m_pManager ? m_pManager->Scale(size) : size;
}

RECT CControlUI::Scaled(const RECT& rc) const {
    return m_pManager ? m_pManager->Scale(rc) : rc;
}

void CControlUI::SetStateFlag(UINT flag, bool on) {
    if (on) {
        m_uState |= flag;
    } else {
        // Several bits can be cleared at once, for example hot and pushed together.
        m_uState &= ~flag;
    }
}

void CControlUI::Invalidate() {
    if (!IsVisible() || m_pManager == nullptr) return;
    m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
    // A hidden control is neither marked nor repainted.
    if (!IsVisible()) return;
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    // A size or placement change affects the parent's layout, so the parent is marked and
    // repainted; a control without a parent marks itself. The manager is told in both cases.
    if (m_pParent) {
        m_pParent->NeedUpdate();
        m_pParent->Invalidate();
    } else {
        NeedUpdate();
    }
    if (m_pManager) m_pManager->NeedUpdate();
}

CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    // A hit test also needs mouse input enabled; Proc has the final say.
    if ((uFlags & UIFIND_HITTEST) && (!m_bMouseEnabled || !PtInRect(&m_rcItem, *static_cast<POINT*>(pData))))
        return nullptr;
    return Proc(this, pData);
}

void CControlUI::Event(TEventUI& event) {
    DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SETCURSOR) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        return;
    }
    if (event.Type == UIEVENT_SETFOCUS) {
        SetStateFlag(UISTATE_FOCUSED, true);
        Invalidate();
        return;
    }
    if (event.Type == UIEVENT_KILLFOCUS) {
        SetStateFlag(UISTATE_FOCUSED, false);
        Invalidate();
        return;
    }
    // Any other event climbs to the parent's DoEvent, and further up until some control handles it
    // or the root drops it.
    if (m_pParent != nullptr) m_pParent->DoEvent(event);
}

void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr) return;
    const std::wstring name = pstrName;
    const std::wstring value = pstrValue;
    RECT rc;
    SIZE sz;
    DWORD color;
    // Sets the fixed offset and size together: left 10, top 20, right 110, bottom 50 gives xy
    // (10,20) and size 100x30.
    if (name == L"pos") {
        if (ParseRect(value, rc)) {
            m_cXY = {rc.left, rc.top};
            m_cxyFixed = {rc.right - rc.left, rc.bottom - rc.top};
            NeedParentUpdate();
        }
    } else if (name == L"padding") {
        if (ParseRect(value, rc)) SetPadding(rc);
    } else if (name == L"bkcolor" || name == L"bkcolor1") {
        if (ParseColor(value, color)) SetBkColor(color);
    } else if (name == L"bordercolor") {
        if (ParseColor(value, color)) SetBorderColor(color);
    } else if (name == L"bordersize") {
        SetBorderSize(static_cast<int>(std::wcstol(pstrValue, nullptr, 10)));
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"width") {
        SetFixedWidth(static_cast<int>(std::wcstol(pstrValue, nullptr, 10)));
    } else if (name == L"height") {
        SetFixedHeight(static_cast<int>(std::wcstol(pstrValue, nullptr, 10)));
    } else if (name == L"minwidth") {
        // Min and max sizes are stored without asking for a relayout.
        m_cxyMin.cx = static_cast<int>(std::wcstol(pstrValue, nullptr, 10));
    } else if (name == L"minheight") {
        m_cxyMin.cy = static_cast<int>(std::wcstol(pstrValue, nullptr, 10));
    } else if (name == L"maxwidth") {
        m_cxyMax.cx = static_cast<int>(std::wcstol(pstrValue, nullptr, 10));
    } else if (name == L"maxheight") {
        m_cxyMax.cy = static_cast<int>(std::wcstol(pstrValue, nullptr, 10));
    } else if (name == L"name") {
        SetName(value);
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        SetToolTip(value);
    } else if (name == L"userdata") {
        SetUserData(value);
    } else if (name == L"enabled") {
        // Only the exact text "true" counts as true; any other value gives false.
        SetEnabled(value == L"true");
    } else if (name == L"mouse") {
        SetMouseEnabled(value == L"true");
    } else if (name == L"keyboard") {
        SetKeyboardEnabled(value == L"true");
    } else if (name == L"visible") {
        SetVisible(value == L"true");
    } else if (name == L"float") {
        SetFloat(value == L"true");
    } else if (name == L"size") {
        if (ParseSize(value, sz)) {
            SetFixedWidth(sz.cx);
            SetFixedHeight(sz.cy);
        }
    } else {
        // Unknown names become custom attributes, a later value replacing an earlier one.
        m_customAttributes[name] = value;
    }
}

void CControlUI::ApplyAttributeList(LPCTSTR pstrList) {
    if (pstrList == nullptr) return;
    // name="value" pairs separated by spaces; a broken pair ends the list.
    const std::wstring list = pstrList;
    // For width="20" the '=' is at 5 and the quote at 6, the closing quote at 9, so name "width"
    // and value "20"; an unquoted value such as width=20 ends the list.
    size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && list[pos] == L' ') ++pos;
        size_t eq = list.find(L'=', pos);
        // A missing '=' or an empty name ends the list.
        if (eq == std::wstring::npos || eq == pos) return;
        std::wstring name = list.substr(pos, eq - pos);
        while (!name.empty() && name.back() == L' ') name.pop_back();
        size_t q = eq + 1;
        while (q < list.size() && list[q] == L' ') ++q;
        if (q >= list.size() || list[q] != L'"') return;
        size_t close = list.find(L'"', q + 1);
        if (close == std::wstring::npos) return;
        std::wstring value = list.substr(q + 1, close - q - 1);
        SetAttribute(name.c_str(), value.c_str());
        pos = close + 1;
    }
}

bool CControlUI::DrawImage(HDC hDC, TDrawInfo& info) {
    // Draws in the item rectangle clipped to m_rcPaint, which DoPaint sets.
    return m_pManager != nullptr && m_pManager->DrawImage(hDC, m_rcItem, m_rcPaint, info);
}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    // Later steps draw over earlier ones: background color, background image, state image, text,
    // then border.
    if (!IntersectRect(&m_rcPaint, &rcPaint, &m_rcItem)) return;
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    PaintBorder(hDC);
}

void CControlUI::PaintBkColor(HDC hDC) {
    // A color of 0 draws nothing.
    if (m_dwBkColor != 0) CRenderEngine::DrawColor(hDC, m_rcPaint, m_dwBkColor);
}

void CControlUI::PaintBkImage(HDC hDC) {
    if (!m_diBk.IsEmpty()) DrawImage(hDC, m_diBk);
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

void CControlUI::PaintBorder(HDC hDC) {
    // A border needs a positive size and a non-zero color; its width is scaled when drawn.
    if (m_nBorderSize > 0 && m_dwBorderColor != 0)
        CRenderEngine::DrawRect(hDC, m_rcItem, Scaled(m_nBorderSize), m_dwBorderColor);
}
