/*
 * CLabelUI keeps a font index, colours, padding and DrawText style flags, all set from markup text
 * through SetAttribute. When painting, PaintText chooses the enabled or disabled colour, and
 * PaintTextIn draws the text in the item rectangle minus the scaled padding. CTextUI is the same
 * label with a different default style, and both answer GetInterface with their own name before
 * deferring to their base.
 */
#include "uikit/LabelUI.h"

#include <cwchar>

#include "uikit/PaintManagerUI.h"

LPCTSTR CLabelUI::GetClass() const {
    return L"Label";
}

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Label")) return this;
    return CControlUI::GetInterface(pstrName);
}

// A null name or value changes nothing. Names not handled here go to CControlUI::SetAttribute. A
// colour or padding that fails to parse keeps the old value, but Invalidate is still called.
void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr) return;
    DWORD color;
    RECT rc;
    if (IsText(pstrName, L"font")) {
        // wcstol gives 0 for text that does not start with a number, so a non-numeric value
        // selects font 0, not the default -1.
        m_iFont = static_cast<int>(std::wcstol(pstrValue, nullptr, 10));
        Invalidate();
    } else if (IsText(pstrName, L"textcolor")) {
        if (ParseColor(pstrValue, color)) m_dwTextColor = color;
        Invalidate();
    } else if (IsText(pstrName, L"disabledtextcolor")) {
        if (ParseColor(pstrValue, color)) m_dwDisabledTextColor = color;
        Invalidate();
    } else if (IsText(pstrName, L"textpadding")) {
        if (ParseRect(pstrValue, rc)) m_rcTextPadding = rc;
        Invalidate();
    } else if (IsText(pstrName, L"align")) {
        // Each keyword found anywhere in the value clears the other two horizontal flags and sets
        // its own. The checks run left, center, right, so "left right" ends as DT_RIGHT. A value
        // with none of the keywords leaves the style as it was.
        std::wstring v = pstrValue;
        if (v.find(L"left") != std::wstring::npos)
            m_uTextStyle = (m_uTextStyle & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
        if (v.find(L"center") != std::wstring::npos)
            m_uTextStyle = (m_uTextStyle & ~(DT_LEFT | DT_RIGHT)) | DT_CENTER;
        if (v.find(L"right") != std::wstring::npos)
            m_uTextStyle = (m_uTextStyle & ~(DT_LEFT | DT_CENTER)) | DT_RIGHT;
        Invalidate();
    } else if (IsText(pstrName, L"valign")) {
        std::wstring v = pstrValue;
        // All three vertical flags are cleared first. Only the exact texts "top" and "bottom"
        // select those; any other value, empty included, gives DT_VCENTER.
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        if (v == L"top") {
            m_uTextStyle |= DT_TOP;
        } else if (v == L"bottom") {
            m_uTextStyle |= DT_BOTTOM;
        } else {
            m_uTextStyle |= DT_VCENTER;
        }
        Invalidate();
    } else if (IsText(pstrName, L"endellipsis")) {
        if (IsText(pstrValue, L"true")) {
            m_uTextStyle |= DT_END_ELLIPSIS;
        } else {
            m_uTextStyle &= ~DT_END_ELLIPSIS;
        }
    } else if (IsText(pstrName, L"multiline")) {
        if (IsText(pstrValue, L"true")) {
            // The two wrapping modes exclude each other: "true" swaps DT_SINGLELINE for
            // DT_WORDBREAK, and any other value swaps them back.
            m_uTextStyle = (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK;
        } else {
            m_uTextStyle = (m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE;
        }
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CLabelUI::PaintTextIn(HDC hDC, DWORD color) {
    if (m_sText.empty()) return;
    // A colour of 0 counts as unset and falls back to the manager's default font colour. Without a
    // manager, the colour stays 0 and the font passed to DrawText is null.
    if (color == 0 && m_pManager) color = m_pManager->GetDefaultFontColor();
    const RECT padding = GetTextPadding();
    // For example, item (10,10,110,40) with padding (5,2,5,2) gives the text rectangle
    // (15,12,105,38).
    RECT rc = {m_rcItem.left + padding.left, m_rcItem.top + padding.top, m_rcItem.right - padding.right,
               m_rcItem.bottom - padding.bottom};
    CRenderEngine::DrawText(hDC, m_pManager ? m_pManager->GetFont(m_iFont) : nullptr, rc, m_sText, color,
                            m_uTextStyle);
}

void CLabelUI::PaintText(HDC hDC) {
    DWORD color = m_dwTextColor;
    if (!IsEnabled()) {
        // Disabled text uses its own colour if nonzero, else the manager's default disabled
        // colour, else the fixed 0xFFA7A6AA. Enabled text passes m_dwTextColor, which PaintTextIn
        // replaces when it is 0.
        color = m_dwDisabledTextColor ? m_dwDisabledTextColor
                                      : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    }
    PaintTextIn(hDC, color);
}

CTextUI::CTextUI() {
    // This replaces the label default DT_VCENTER | DT_SINGLELINE, so the text wraps and starts at
    // the top, since DT_TOP is 0.
    m_uTextStyle = DT_WORDBREAK;
}

LPCTSTR CTextUI::GetClass() const {
    return L"Text";
}

LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Text")) return this;
    return CLabelUI::GetInterface(pstrName);
}
