#pragma once
#include <vector>

#include "uikit/ControlUI.h"

// The container interface ("IContainer"): a list of child controls the container owns.
class IContainerUI {
public:
    virtual CControlUI* GetItemAt(int iIndex) const = 0;
    virtual int GetItemIndex(CControlUI* pControl) const = 0;
    virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
    virtual int GetCount() const = 0;
    // Takes ownership on success; on failure the caller keeps the control.
    virtual bool Add(CControlUI* pControl) = 0;
    virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
    // Removes and deletes the control.
    virtual bool Remove(CControlUI* pControl) = 0;
    virtual bool RemoveAt(int iIndex) = 0;
    virtual void RemoveAll() = 0;

protected:
    ~IContainerUI() = default;
};

// A control with children. Children keep their own positions; the plain container stacks
// every non-floating child over its whole inset area. Floating children sit at their fixed
// position relative to the container's top-left.
class CContainerUI : public CControlUI, public IContainerUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    CControlUI* GetItemAt(int iIndex) const override;
    int GetItemIndex(CControlUI* pControl) const override;
    bool SetItemIndex(CControlUI* pControl, int iIndex) override;
    int GetCount() const override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;

    // The cover control lies over the whole container and is painted last.
    void SetCover(CControlUI* pControl);
    CControlUI* GetCover() const { return m_pCover; }

    RECT GetInset() const { return Scaled(m_rcInset); }
    void SetInset(RECT rc);
    int GetChildPadding() const { return Scaled(m_iChildPadding); }
    void SetChildPadding(int padding);

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) override;

protected:
    // Places a floating child at its fixed position inside this container's rectangle.
    void SetFloatPos(CControlUI* pControl);
    // Lays the flowing children out one after another along one axis (left to right, or top to
    // bottom): fixed lengths first, the space left shared evenly among children of length 0; a
    // child of breadth 0 fills the inset across the axis. Floating children go to their own
    // position. Used by the vertical and horizontal layouts.
    void ArrangeInLine(bool horizontal);
    // The rectangle inside the inset.
    RECT GetInsetRect() const;

    std::vector<CControlUI*> m_items;
    CControlUI* m_pCover = nullptr;
    RECT m_rcInset = {0, 0, 0, 0};
    int m_iChildPadding = 0;
    bool m_bMouseChildEnabled = true;
};
