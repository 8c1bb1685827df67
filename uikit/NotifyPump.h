#pragma once
#include <map>
#include <string>

#include "uikit/UIDefine.h"

// Routes notifications to "virtual windows": named sub-pumps that handle the notifications
// whose sVirtualWnd carries their name. Main thread only; does not own the sub-pumps.
class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
    bool AddVirtualWnd(const std::wstring& name, CNotifyPump* pump);
    bool RemoveVirtualWnd(const std::wstring& name);
    // Hands the notification to the virtual window it names, else to HandleNotify.
    void NotifyPump(TNotifyUI& msg);

protected:
    // What a pump does with a notification meant for it. True when handled.
    virtual bool HandleNotify(TNotifyUI& msg) { return false; }

private:
    std::map<std::wstring, CNotifyPump*> m_virtualWnds;
};
