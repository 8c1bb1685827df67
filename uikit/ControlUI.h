#pragma once
#include <windows.h>

#include <map>
#include <string>

#include "uikit/RenderEngine.h"
#include "uikit/UIDefine.h"

class CControlUI;
typedef CControlUI*(CALLBACK* FINDCONTROLPROC)(CControlUI*, LPVOID);

// Base of all controls. A control belongs to one paint manager and at most one parent, which
// owns it (containers delete their items). Main thread only.
//
// Lengths set from markup (pos, width, height, padding, border size, and those of containers
// and labels) are kept in markup units (96 DPI). Their getters, the layout and the drawing give
// pixels at the scale of the control's paint manager (unchanged while it has none).
//
// State (hot, pushed, captured, focused, disabled) lives here in one flag word. Input events
// change it and ask for a repaint through Invalidate; painting only reads it.
class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    const std::wstring& GetName() const { return m_sName; }
    void SetName(const std::wstring& name) { m_sName = name; }
    // The class text ("Control", "Button", ...), compared without case by hit testing.
    virtual LPCTSTR GetClass() const;
    // The interface of the given name ("Control", "Container", "TreeView", ...), or null.
    virtual LPVOID GetInterface(LPCTSTR pstrName);
    virtual UINT GetControlFlags() const { return 0; }

    CPaintManagerUI* GetManager() const { return m_pManager; }
    // Binds the control (and its children) to a paint manager. With init, DoInit runs.
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
    CControlUI* GetParent() const { return m_pParent; }

    // Text, tooltip, user data.
    virtual const std::wstring& GetText() const { return m_sText; }
    virtual void SetText(const std::wstring& text);
    const std::wstring& GetToolTip() const { return m_sToolTip; }
    void SetToolTip(const std::wstring& text) { m_sToolTip = text; }
    const std::wstring& GetUserData() const { return m_sUserData; }
    void SetUserData(const std::wstring& text) { m_sUserData = text; }
    const std::wstring* GetCustomAttribute(const std::wstring& name) const;

    // Look.
    DWORD GetBkColor() const { return m_dwBkColor; }
    void SetBkColor(DWORD argb);
    const std::wstring& GetBkImage() const { return m_diBk.sDrawString; }
    void SetBkImage(const std::wstring& image);
    void SetBorderColor(DWORD argb);
    void SetBorderSize(int size);

    // Position: the rectangle in client coordinates, set by the parent's layout.
    const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
    int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
    int GetFixedXY_X() const { return Scaled(m_cXY.cx); }
    SIZE GetFixedXY() const { return Scaled(m_cXY); }
    void SetFixedXY(SIZE xy);
    int GetFixedWidth() const { return Scaled(m_cxyFixed.cx); }
    int GetFixedHeight() const { return Scaled(m_cxyFixed.cy); }
    void SetFixedWidth(int cx);
    void SetFixedHeight(int cy);
    RECT GetPadding() const { return Scaled(m_rcPadding); }
    void SetPadding(RECT rc);
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool bFloat);
    // Wanted size in the available space; 0 means "take what is left".
    virtual SIZE EstimateSize(SIZE szAvailable);

    // State.
    UINT GetState() const { return m_uState; }
    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    virtual void SetVisible(bool bVisible = true);
    virtual void SetInternVisible(bool bVisible = true);
    virtual bool IsEnabled() const { return (m_uState & UISTATE_DISABLED) == 0; }
    virtual void SetEnabled(bool bEnable = true);
    bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
    void SetKeyboardEnabled(bool enabled) { m_bKeyboardEnabled = enabled; }
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
    bool IsFocused() const { return (m_uState & UISTATE_FOCUSED) != 0; }
    virtual void SetFocus();
    bool IsHot() const { return (m_uState & UISTATE_HOT) != 0; }
    bool IsPushed() const { return (m_uState & UISTATE_PUSHED) != 0; }
    bool IsCaptured() const { return (m_uState & UISTATE_CAPTURED) != 0; }
    // Sends "click"-like activation; refused for hidden or disabled controls.
    virtual bool Activate();

    // Attributes from markup.
    virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    // "name1=\"v1\" name2=\"v2\"" lists, as default attribute lists hold them.
    void ApplyAttributeList(LPCTSTR pstrList);

    // Tree search: calls proc on this control (and children in containers) per flags.
    virtual CControlUI* FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags);

    // Input: Event offers the event to the manager's filters, then DoEvent handles it.
    void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);

    // Painting; reads state only.
    void Invalidate();
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    void NeedUpdate();
    void NeedParentUpdate();
    virtual void DoInit() {}
    virtual void DoPaint(HDC hDC, const RECT& rcPaint);
    virtual void PaintBkColor(HDC hDC);
    virtual void PaintBkImage(HDC hDC);
    virtual void PaintStatusImage(HDC hDC);
    virtual void PaintText(HDC hDC);
    virtual void PaintBorder(HDC hDC);
    bool DrawImage(HDC hDC, TDrawInfo& info);

protected:
    void SetStateFlag(UINT flag, bool on);
    // A length of the markup in pixels at the paint manager's scale.
    int Scaled(int value) const;
    SIZE Scaled(SIZE size) const;
    RECT Scaled(const RECT& rc) const;

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::wstring m_sName;
    std::wstring m_sText;
    std::wstring m_sToolTip;
    std::wstring m_sUserData;
    std::map<std::wstring, std::wstring> m_customAttributes;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bFloat = false;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bSetPos = false;
    UINT m_uState = 0;
    RECT m_rcItem = {0, 0, 0, 0};
    RECT m_rcPadding = {0, 0, 0, 0};
    RECT m_rcPaint = {0, 0, 0, 0};
    SIZE m_cXY = {0, 0};
    SIZE m_cxyFixed = {0, 0};
    SIZE m_cxyMin = {0, 0};
    SIZE m_cxyMax = {9999, 9999};
    DWORD m_dwBkColor = 0;
    DWORD m_dwBorderColor = 0;
    int m_nBorderSize = 0;
    TDrawInfo m_diBk;
};
