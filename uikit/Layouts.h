#pragma once
#include "uikit/ContainerUI.h"

// Flow layouts. Children without a fixed size share what is left equally.

// Children one below the other.
class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

// Children side by side.
class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

// Children in a grid of "columns" columns, or of cells of "itemsize".
class CTileLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    int GetColumns() const { return m_nColumns; }

private:
    int m_nColumns = 1;
    SIZE m_szItem = {0, 0};
};

// One child visible at a time, chosen by "selectedid".
class CTabLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    void RemoveAll() override;
    int GetCurSel() const { return m_iCurSel; }
    bool SelectItem(int iIndex);
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    int m_iCurSel = -1;
};

// A container whose children come from another markup file, named by "xmlfile".
class CChildLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void Init();
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    const std::wstring& GetChildLayoutXML() const { return m_sXmlFile; }

private:
    std::wstring m_sXmlFile;
};
