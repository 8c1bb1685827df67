#pragma once
#include "uikit/ButtonUI.h"

// A button with a selected state; options of one "group" select one at a time.
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    bool Activate() override;
    bool IsSelected() const { return (m_uState & UISTATE_SELECTED) != 0; }
    void Selected(bool bSelected);
    const std::wstring& GetGroup() const { return m_sGroup; }
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void PaintStatusImage(HDC hDC) override;

protected:
    std::wstring m_sGroup;
    TDrawInfo m_diSelected;
};

// An option that toggles on its own.
class CCheckBoxUI : public COptionUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    bool Activate() override;
};
