/*
 * Keeps an ordered list of owned child controls plus an optional cover control, and passes manager
 * binding, visibility, layout, painting and search on to them. Items are deleted when removed or
 * when the container is destroyed, and the cover is deleted when replaced or at destruction.
 * SetPos gives each visible non-floating child the whole inset rectangle, puts floating children
 * at their fixed offset and stretches the cover over the container. Painting visits items in list
 * order and the cover last, while search tries the cover first, so later items and the cover count
 * as lying on top.
 */
#include "uikit/ContainerUI.h"

#include <algorithm>
#include <cwchar>

#include "uikit/PaintManagerUI.h"

CContainerUI::CContainerUI() = default;

// Items are deleted through RemoveAll, then the cover, which the container also owns.
CContainerUI::~CContainerUI() {
    RemoveAll();
    delete m_pCover;
    m_pCover = nullptr;
}

LPCTSTR CContainerUI::GetClass() const {
    return L"Container";
}

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"IContainer")) return static_cast<IContainerUI*>(this);
    if (IsText(pstrName, L"Container")) return static_cast<CContainerUI*>(this);
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    // Negative or past-the-end indices give null rather than failing; RemoveAt relies on this to
    // reject bad indices.
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= m_items.size()) return nullptr;
    return m_items[iIndex];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    // Linear search by pointer over direct items only; children of nested containers give -1.
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// iIndex is the position after the move: moving A to 2 in A,B,C erases it to get B,C, then inserts
// it to give B,C,A. The index must be below the current count.
bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
    int from = GetItemIndex(pControl);
    if (from < 0 || iIndex < 0 || static_cast<size_t>(iIndex) >= m_items.size()) return false;
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + iIndex, pControl);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const {
    return static_cast<int>(m_items.size());
}

bool CContainerUI::Add(CControlUI* pControl) {
    // Appending is AddAt at the current count, the one index past the last item that AddAt
    // accepts.
    return AddAt(pControl, static_cast<int>(m_items.size()));
}

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    if (pControl == nullptr || pControl == this || iIndex < 0 || static_cast<size_t>(iIndex) > m_items.size())
        return false;
    // A control already in the list is refused, so no pointer is held, and later deleted, twice.
    if (GetItemIndex(pControl) >= 0) return false;
    // Without a manager the child only gets this container as parent, with bInit false, so DoInit
    // does not run here; SetManager on this container binds it later.
    if (m_pManager != nullptr) {
        m_pManager->InitControls(pControl, this);
    } else {
        pControl->SetManager(nullptr, this, false);
    }
    if (IsVisible()) NeedUpdate();
    // Later items shift up by one; from here on the container owns the control.
    m_items.insert(m_items.begin() + iIndex, pControl);
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl) {
    int index = GetItemIndex(pControl);
    if (index < 0) return false;
    return RemoveAt(index);
}

bool CContainerUI::RemoveAt(int iIndex) {
    // GetItemAt does the bounds check, so an out-of-range index returns false and deletes nothing.
    CControlUI* control = GetItemAt(iIndex);
    if (control == nullptr) return false;
    // Erased before the delete, so the list never holds the pointer while the child's destructor
    // runs.
    m_items.erase(m_items.begin() + iIndex);
    delete control;
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // Swapping the list out leaves m_items empty while the children are deleted.
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* c : items) delete c;
    // An empty list asks for no update.
    if (!items.empty()) NeedUpdate();
}

void CContainerUI::SetCover(CControlUI* pControl) {
    // Without this check the current cover would be deleted and then kept as m_pCover.
    if (m_pCover == pControl) return;
    delete m_pCover;
    m_pCover = pControl;
    if (m_pCover && m_pManager) {
        m_pManager->InitControls(m_pCover, this);
    } else if (m_pCover) {
        m_pCover->SetManager(nullptr, this, false);
    }
    NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) {
    m_rcInset = rc;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = padding;
    NeedUpdate();
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    // Children are rebound before the base call, each with this container as parent, so with init
    // they run DoInit before the container does.
    for (CControlUI* c : m_items) c->SetManager(pManager, this, bInit);
    if (m_pCover) m_pCover->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

void CContainerUI::SetVisible(bool bVisible) {
    // Children receive the container's combined visibility, so a hidden container hides them
    // through IsVisible without touching their own m_bVisible.
    if (m_bVisible == bVisible) return;
    CControlUI::SetVisible(bVisible);
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
    CControlUI::SetInternVisible(bVisible);
    for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

RECT CContainerUI::GetInsetRect() const {
    // GetInset is already in pixels: item (0,0,200,100) with an inset of 10 on every side at unit
    // scale gives (10,10,190,90).
    const RECT inset = GetInset();
    return RECT{m_rcItem.left + inset.left, m_rcItem.top + inset.top, m_rcItem.right - inset.right,
                m_rcItem.bottom - inset.bottom};
}

void CContainerUI::SetFloatPos(CControlUI* pControl) {
    SIZE xy = pControl->GetFixedXY();
    int cx = pControl->GetFixedWidth();
    int cy = pControl->GetFixedHeight();
    // Relative to the item rectangle, not the inset one: container at (100,50), fixed xy (20,10),
    // size 80x30 gives (120,60,200,90).
    RECT rc = {m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + cx,
               m_rcItem.top + xy.cy + cy};
    pControl->SetPos(rc, false);
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The base call stores rc first, so GetInsetRect and SetFloatPos read the new rectangle.
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT inner = GetInsetRect();
    for (CControlUI* c : m_items) {
        // Hidden children keep their old rectangle.
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
        } else {
            c->SetPos(inner, false);
        }
    }
    // The cover takes the full item rectangle, ignoring the inset.
    if (m_pCover) m_pCover->SetPos(m_rcItem, false);
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT rcTemp;
    // Children are skipped as well when the dirty area misses this container; each child gets the
    // whole rcPaint and clips it itself.
    if (!IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return;
    CControlUI::DoPaint(hDC, rcPaint);
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        if (!IntersectRect(&rcTemp, &rcPaint, &c->GetPos())) continue;
        c->DoPaint(hDC, rcPaint);
    }
    if (m_pCover && m_pCover->IsVisible()) m_pCover->DoPaint(hDC, rcPaint);
}

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Null name or value is ignored.
    if (pstrName == nullptr || pstrValue == nullptr) return;
    RECT rc;
    if (IsText(pstrName, L"inset")) {
        if (ParseRect(pstrValue, rc)) SetInset(rc);
    } else if (IsText(pstrName, L"childpadding")) {
        // wcstol reads a leading number; text that is not a number gives 0.
        SetChildPadding(static_cast<int>(std::wcstol(pstrValue, nullptr, 10)));
    } else if (IsText(pstrName, L"mousechild")) {
        m_bMouseChildEnabled = IsText(pstrValue, L"true");
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    // The whole subtree is skipped when a check fails; with UIFIND_HITTEST pData must point to a
    // POINT.
    if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((uFlags & UIFIND_HITTEST) && !PtInRect(&m_rcItem, *static_cast<POINT*>(pData))) return nullptr;
    // With UIFIND_ME_FIRST the container is offered before its children and, if not matched, is
    // not tried again at the end.
    if (uFlags & UIFIND_ME_FIRST) {
        if (CControlUI* me = CControlUI::FindControl(Proc, pData, uFlags)) return me;
    }
    // m_bMouseChildEnabled only limits hit tests; other searches always descend.
    if (!(uFlags & UIFIND_HITTEST) || m_bMouseChildEnabled) {
        if (m_pCover) {
            if (CControlUI* found = m_pCover->FindControl(Proc, pData, uFlags)) return found;
        }
        // Later items lie on top of earlier ones.
        if (uFlags & UIFIND_TOP_FIRST) {
            for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
                if (CControlUI* found = (*it)->FindControl(Proc, pData, uFlags)) return found;
            }
        } else {
            for (CControlUI* c : m_items) {
                if (CControlUI* found = c->FindControl(Proc, pData, uFlags)) return found;
            }
        }
    }
    if (uFlags & UIFIND_ME_FIRST) return nullptr;
    // A container that ignores the mouse still lets its children be found.
    return CControlUI::FindControl(Proc, pData, uFlags);
}
