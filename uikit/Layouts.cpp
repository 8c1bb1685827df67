/*
 * The vertical and horizontal layouts set their own rectangle and then call the shared
 * CContainerUI::ArrangeInLine. That routine measures the visible, non-floating children along one
 * axis and gives the leftover space in equal shares to children whose estimated length is 0. The
 * tile layout fills a grid row by row. The tab layout keeps m_iCurSel on the same child across
 * inserts and removals and shows only that child. The child layout builds its single child from
 * another markup file with CDialogBuilder. Every arranging routine places floating children with
 * SetFloatPos and, when m_pCover is set, stretches it over the whole item rectangle last.
 */
#include "uikit/Layouts.h"

#include <cwchar>

#include "uikit/DialogBuilder.h"
#include "uikit/PaintManagerUI.h"

// ---------------------------------------------------------------- vertical

LPCTSTR CVerticalLayoutUI::GetClass() const {
    return L"VerticalLayout";
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"VerticalLayout")) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // CControlUI::SetPos is called directly; the children then get their rectangles from
    // ArrangeInLine.
    CControlUI::SetPos(rc, bNeedInvalidate);
    ArrangeInLine(false);
}

// ---------------------------------------------------------------- horizontal

LPCTSTR CHorizontalLayoutUI::GetClass() const {
    return L"HorizontalLayout";
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"HorizontalLayout")) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    ArrangeInLine(true);
}

// ---------------------------------------------------------------- one line of children

void CContainerUI::ArrangeInLine(bool horizontal) {
    const RECT inner = GetInsetRect();
    const SIZE available{inner.right - inner.left, inner.bottom - inner.top};
    // These lambdas map "along" and "across" onto x or y, so one routine serves both directions.
    auto along = [horizontal](SIZE s) { return horizontal ? s.cx : s.cy; };
    auto across = [horizontal](SIZE s) { return horizontal ? s.cy : s.cx; };
    auto padBefore = [horizontal](const RECT& p) { return horizontal ? p.left : p.top; };
    auto padAfter = [horizontal](const RECT& p) { return horizontal ? p.right : p.bottom; };
    auto padAcrossBefore = [horizontal](const RECT& p) { return horizontal ? p.top : p.left; };
    auto padAcrossAfter = [horizontal](const RECT& p) { return horizontal ? p.bottom : p.right; };

    const int gap = GetChildPadding();
    // First pass: fixed sums the estimated lengths and the before and after padding of every
    // in-flow child. A child estimating length 0 counts as adjustable, but its padding is still
    // counted.
    int fixed = 0, adjustables = 0, flow = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible() || c->IsFloat()) continue;
        const RECT pad = c->GetPadding();
        const int length = along(c->EstimateSize(available));
        if (length == 0) {
            ++adjustables;
        } else {
            fixed += length;
        }
        fixed += padBefore(pad) + padAfter(pad);
        ++flow;
    }
    if (flow > 1) fixed += (flow - 1) * gap;
    const int left = along(available) - fixed;
    // For example, 300 available, gap 4, and three unpadded children estimating 100, 0 and 0:
    // fixed = 100 + 2*4 = 108, left = 192, share = 96. When left is 0 or less, adjustable children
    // get length 0. The remainder of the division stays unused at the end.
    const int share = adjustables > 0 && left > 0 ? left / adjustables : 0;

    int pos = horizontal ? inner.left : inner.top;
    const int crossStart = horizontal ? inner.top : inner.left;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        const RECT pad = c->GetPadding();
        // EstimateSize is asked again here, so the split adds up only if it returns the same size
        // as in the first pass.
        const SIZE sz = c->EstimateSize(available);
        const int length = along(sz) == 0 ? share : along(sz);
        // A breadth of 0 fills the cross extent minus cross padding. Otherwise the estimated
        // breadth starts at the cross-start edge, with no centring.
        const int breadth =
            across(sz) == 0 ? across(available) - padAcrossBefore(pad) - padAcrossAfter(pad) : across(sz);
        pos += padBefore(pad);
        const int cross = crossStart + padAcrossBefore(pad);
        c->SetPos(horizontal ? RECT{pos, cross, pos + length, cross + breadth}
                             : RECT{cross, pos, cross + breadth, pos + length},
                  false);
        // The gap is also added after the last child, where it is never used.
        pos += length + padAfter(pad) + gap;
    }
    if (m_pCover) m_pCover->SetPos(m_rcItem, false);
}

// ---------------------------------------------------------------- tile

LPCTSTR CTileLayoutUI::GetClass() const {
    return L"TileLayout";
}

LPVOID CTileLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"TileLayout")) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CTileLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Non-numeric text gives 0, which clamps to 1. Any number is held within 1..1000.
    if (IsText(pstrName, L"columns")) {
        long n = std::wcstol(pstrValue, nullptr, 10);
        m_nColumns = n < 1 ? 1 : (n > 1000 ? 1000 : static_cast<int>(n));
        NeedUpdate();
    } else if (IsText(pstrName, L"itemsize")) {
        SIZE sz;
        // A failed parse keeps the previous cell size.
        if (ParseSize(pstrValue, sz)) m_szItem = sz;
        NeedUpdate();
    } else {
        CContainerUI::SetAttribute(pstrName, pstrValue);
    }
}

void CTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT inner = GetInsetRect();
    int width = inner.right - inner.left;
    const SIZE item = Scaled(m_szItem);
    const int gap = GetChildPadding();
    int columns = m_nColumns;
    // A cell width overrides "columns" and fits as many cells as the width holds, at least one.
    // For example, width 250 with item width 80 gives 3 columns of 80. Without an item width, 4
    // columns give cells of 62.
    if (item.cx > 0) columns = width / item.cx > 0 ? width / item.cx : 1;
    int cellX = item.cx > 0 ? item.cx : width / columns;
    int col = 0, y = inner.top, rowHeight = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        SIZE sz = c->EstimateSize(SIZE{cellX, inner.bottom - inner.top});
        // Cell height is the itemsize height, else the child's estimated height, else cellX, which
        // makes a square.
        int cy = item.cy > 0 ? item.cy : (sz.cy > 0 ? sz.cy : cellX);
        int x = inner.left + col * cellX;
        c->SetPos(RECT{x, y, x + cellX, y + cy}, false);
        if (cy > rowHeight) rowHeight = cy;
        // Cells sit edge to edge across a row. The next row starts below the row's tallest cell
        // plus the gap.
        if (++col >= columns) {
            col = 0;
            y += rowHeight + gap;
            rowHeight = 0;
        }
    }
    if (m_pCover) m_pCover->SetPos(m_rcItem, false);
}

// ---------------------------------------------------------------- tab

LPCTSTR CTabLayoutUI::GetClass() const {
    return L"TabLayout";
}

LPVOID CTabLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"TabLayout")) return this;
    return CContainerUI::GetInterface(pstrName);
}

bool CTabLayoutUI::Add(CControlUI* pControl) {
    // Add goes through AddAt, so appended children get the same selection handling.
    return AddAt(pControl, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!CContainerUI::AddAt(pControl, iIndex)) return false;
    // The first visible child added while nothing is selected becomes the selection, and its index
    // is looked up after insertion. Every other added child is hidden. An insert at or before the
    // selection shifts m_iCurSel, so it still names the same child.
    if (m_iCurSel < 0 && pControl->IsVisible()) {
        m_iCurSel = GetItemIndex(pControl);
    } else {
        if (iIndex <= m_iCurSel) ++m_iCurSel;
        pControl->SetVisible(false);
    }
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl) {
    // The index must be read before removal, while the child is still in the list.
    int index = GetItemIndex(pControl);
    if (!CContainerUI::Remove(pControl)) return false;
    if (index == m_iCurSel) {
        // Resetting first means that, if no children remain, SelectItem(-1) fails and the
        // selection stays -1. Otherwise the first child is selected and shown.
        m_iCurSel = -1;
        SelectItem(GetCount() > 0 ? 0 : -1);
    } else if (index < m_iCurSel) {
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int iIndex) {
    // Out of range returns false and leaves the selection and visibility unchanged.
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    m_iCurSel = iIndex;
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == iIndex);
    NeedUpdate();
    return true;
}

void CTabLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (IsText(pstrName, L"selectedid")) {
        // This applies only if that child index already exists when the attribute is set;
        // otherwise SelectItem rejects it.
        SelectItem(static_cast<int>(std::wcstol(pstrValue, nullptr, 10)));
    } else {
        CContainerUI::SetAttribute(pstrName, pstrValue);
    }
}

// ---------------------------------------------------------------- child layout

LPCTSTR CChildLayoutUI::GetClass() const {
    return L"ChildLayout";
}

LPVOID CChildLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ChildLayout")) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CChildLayoutUI::Init() {
    // An empty path, or a build that returns null, leaves the current children in place. Old
    // children are removed only after a successful build. A child that Add refuses is deleted
    // here, since nothing else holds it.
    if (m_sXmlFile.empty()) return;
    CDialogBuilder builder;
    CControlUI* child = builder.Create(m_sXmlFile, nullptr, nullptr, m_pManager, nullptr);
    if (child == nullptr) return;
    RemoveAll();
    if (!Add(child)) delete child;
}

void CChildLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (IsText(pstrName, L"xmlfile")) {
        m_sXmlFile = pstrValue;
        // The file is built at once on each "xmlfile" value, so setting it again rebuilds the
        // content.
        Init();
    } else {
        CContainerUI::SetAttribute(pstrName, pstrValue);
    }
}
