/*
 * Each list type's GetInterface returns this for its own name and otherwise defers to its base. A
 * query therefore walks the chain, for example ListTextElement, then ListLabelElement, then Label,
 * then the control base. Header, list and row classes reuse the horizontal, vertical and plain
 * container layouts. Only the horizontal row element lays out its own cells.
 */
#include "uikit/ListUI.h"

#include <cwchar>

LPCTSTR CListHeaderUI::GetClass() const {
    return L"ListHeader";
}

LPVOID CListHeaderUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListHeader")) return this;
    return CHorizontalLayoutUI::GetInterface(pstrName);
}

LPCTSTR CListHeaderItemUI::GetClass() const {
    return L"ListHeaderItem";
}

LPVOID CListHeaderItemUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListHeaderItem")) return this;
    return CControlUI::GetInterface(pstrName);
}

LPCTSTR CListUI::GetClass() const {
    return L"List";
}

LPVOID CListUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"List")) return this;
    return CVerticalLayoutUI::GetInterface(pstrName);
}

LPCTSTR CListLabelElementUI::GetClass() const {
    return L"ListLabelElement";
}

LPVOID CListLabelElementUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListLabelElement")) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CListTextElementUI::GetClass() const {
    return L"ListTextElement";
}

LPVOID CListTextElementUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListTextElement")) return this;
    return CListLabelElementUI::GetInterface(pstrName);
}

LPCTSTR CListContainerElementUI::GetClass() const {
    return L"ListContainerElement";
}

LPVOID CListContainerElementUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListContainerElement")) return this;
    return CContainerUI::GetInterface(pstrName);
}

LPCTSTR CListHBoxElementUI::GetClass() const {
    return L"ListHBoxElement";
}

LPVOID CListHBoxElementUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ListHBoxElement")) return this;
    return CListContainerElementUI::GetInterface(pstrName);
}

// The row's cells side by side, like a horizontal layout.
void CListHBoxElementUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The share is the inner width divided among all in-flow cells, fixed-width ones included.
    // Fixed cells take their own width and the rest take the share, so the row can fall short or
    // overflow. For example, width 300 and three cells, one fixed at 50, give widths 50, 100 and
    // 100, for 250 in total. Each cell spans the full inner height, with no padding or gap.
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT inner = GetInsetRect();
    int flow = 0;
    for (CControlUI* c : m_items) {
        if (c->IsVisible() && !c->IsFloat()) ++flow;
    }
    int x = inner.left;
    int share = flow > 0 ? (inner.right - inner.left) / flow : 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        int cx = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : share;
        c->SetPos(RECT{x, inner.top, x + cx, inner.bottom}, false);
        x += cx;
    }
}
