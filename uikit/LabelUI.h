#pragma once
#include "uikit/ControlUI.h"

// A control that shows one text with a font, colours and DrawText style.
class CLabelUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void PaintText(HDC hDC) override;

    int GetFont() const { return m_iFont; }
    DWORD GetTextColor() const { return m_dwTextColor; }
    RECT GetTextPadding() const { return Scaled(m_rcTextPadding); }

protected:
    void PaintTextIn(HDC hDC, DWORD color);

    int m_iFont = -1;
    DWORD m_dwTextColor = 0;
    DWORD m_dwDisabledTextColor = 0;
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    RECT m_rcTextPadding = {0, 0, 0, 0};
};

// A label meant for longer text.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};
