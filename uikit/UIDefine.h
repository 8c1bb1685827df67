#pragma once
#include <windows.h>

#include <cwchar>
#include <string>

// Shared small types of the skinned window toolkit. Main thread only, like the whole toolkit.

class CControlUI;
class CPaintManagerUI;

// Attribute, interface and class names of the markup and their "true" values compare exactly
// (letter case counts). A null text equals nothing.
inline bool IsText(LPCTSTR text, const wchar_t* expected) {
    return text != nullptr && wcscmp(text, expected) == 0;
}

// Where a window class keeps its skin.
enum UILIB_RESOURCETYPE {
    UILIB_FILE = 1,         // skin files in a folder
    UILIB_ZIP = 2,          // skin files in a zip file on disk, named by GetZIPFileName
    UILIB_RESOURCE = 3,     // markup in a program resource of type "xml"
    UILIB_ZIPRESOURCE = 4,  // skin files in a zip archive stored as a program resource of type "ZIPRES"
};

// Events the paint manager hands to controls.
enum EVENTTYPE_UI {
    UIEVENT__FIRST = 1,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_SYSKEY,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_WINDOWSIZE,
    UIEVENT_SETCURSOR,
    UIEVENT_TIMER,
    UIEVENT__LAST,
};

// Control state flags, kept in CControlUI and only read by painting.
enum : UINT {
    UISTATE_FOCUSED = 0x01,
    UISTATE_SELECTED = 0x02,
    UISTATE_DISABLED = 0x04,
    UISTATE_HOT = 0x08,
    UISTATE_PUSHED = 0x10,
    UISTATE_READONLY = 0x20,
    UISTATE_CAPTURED = 0x40,
};

// Flags of CControlUI::FindControl.
enum : UINT {
    UIFIND_ALL = 0x00,
    UIFIND_VISIBLE = 0x01,
    UIFIND_ENABLED = 0x02,
    UIFIND_HITTEST = 0x04,
    UIFIND_UPDATETEST = 0x08,
    UIFIND_TOP_FIRST = 0x10,
    UIFIND_ME_FIRST = 0x80,
};

// One input event for a control. The point is in client coordinates.
struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse = {0, 0};
    wchar_t chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A notification from a control to the window's listeners. The sender is only valid during
// delivery of a synchronous notification.
struct TNotifyUI {
    std::wstring sType;
    std::wstring sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse = {0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Receives notifications of the controls of a paint manager.
class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// Sees every message of the main loop before it is translated and dispatched (pre-message
// filter) or every message of a window before the paint manager handles it. Setting handled
// stops the message there with the returned result.
class IMessageFilterUI {
public:
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;

protected:
    ~IMessageFilterUI() = default;
};
