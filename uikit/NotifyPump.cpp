/*
 * Keeps a map from names to sub-pumps and passes a notification to the pump named by its
 * sVirtualWnd, otherwise to HandleNotify.
 */
#include "uikit/NotifyPump.h"

bool CNotifyPump::AddVirtualWnd(const std::wstring& name, CNotifyPump* pump) {
    // Refuses null, the pump itself and a name already in use; the existing entry is kept.
    if (pump == nullptr || pump == this || m_virtualWnds.count(name)) return false;
    m_virtualWnds[name] = pump;
    return true;
}

bool CNotifyPump::RemoveVirtualWnd(const std::wstring& name) {
    return m_virtualWnds.erase(name) != 0;
}

void CNotifyPump::NotifyPump(TNotifyUI& msg) {
    if (!msg.sVirtualWnd.empty()) {
        auto it = m_virtualWnds.find(msg.sVirtualWnd);
        if (it != m_virtualWnds.end()) {
            // The sub-pump's own NotifyPump runs, so it can route further through its own map.
            it->second->NotifyPump(msg);
            return;
        }
    }
    HandleNotify(msg);
}
