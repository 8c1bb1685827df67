#pragma once
#include <string>

#include "uikit/DialogBuilder.h"
#include "uikit/NotifyPump.h"
#include "uikit/PaintManagerUI.h"
#include "uikit/WindowWnd.h"

// The skinned window base. While the window is created it loads the skin the subclass names
// (folder, file, zip, resource type and identifier), builds the controls, sizes the window to
// the `Window` element's size and calls InitWindow. It then routes messages to its paint
// manager, answers hit testing (caption, size box), the non-client messages, the default keys
// and the system close command.
//
// Main thread only. A heap-allocated subclass deletes itself in OnFinalMessage. A skin that
// yields no root control ends the process with exit code 1; a zip resource that cannot be
// found leaves the window without controls.
class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override;

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    UINT GetClassStyle() const override;

    // Skin folder relative to the module's folder, and the skin file (or markup text).
    virtual std::wstring GetSkinFolder() = 0;
    virtual std::wstring GetSkinFile() = 0;
    // Enter and Escape on WM_KEYDOWN: nonzero when handled. The base closes with Close(1) on
    // Escape and leaves Enter unhandled.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);
    virtual UILIB_RESOURCETYPE GetResourceType() const;
    virtual std::wstring GetZIPFileName() const;
    virtual LPCTSTR GetResourceID() const;
    virtual void InitWindow() {}

    // Hands the notification to the notify pump (virtual windows), then: "click" from
    // "closebtn" closes with Close(1); "minbtn", "maxbtn", "restorebtn" send the matching
    // system command.
    void Notify(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }

    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

protected:
    CPaintManagerUI m_pm;
};
