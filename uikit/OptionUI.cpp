/*
 * Option and check-box controls keep their selected state in the UISTATE_SELECTED flag. A group
 * name given by the "group" attribute is registered with the paint manager when SetManager runs
 * with bInit, and removed in the destructor. Selecting a grouped option clears every other member
 * of that group, then sends "selectchanged". Activate changes the selection first and then sends
 * "click", so handlers see the new state.
 */
#include "uikit/OptionUI.h"

#include <cwchar>

#include "uikit/PaintManagerUI.h"

COptionUI::~COptionUI() {
    // Registration happens only in SetManager, so the "group" attribute has to be set before the
    // control is initialised; a later change is not re-registered.
    if (!m_sGroup.empty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroup, this);
}

LPCTSTR COptionUI::GetClass() const {
    return L"Option";
}

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Option")) return this;
    return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CButtonUI::SetManager(pManager, pParent, bInit);
    if (bInit && !m_sGroup.empty() && m_pManager) m_pManager->AddOptionGroup(m_sGroup, this);
}

void COptionUI::Selected(bool bSelected) {
    // This early return ends the recursion: clearing the other members calls Selected(false) on
    // them, which returns at once for those already cleared, and an unchanged state sends no
    // notification.
    if (IsSelected() == bSelected) return;
    SetStateFlag(UISTATE_SELECTED, bSelected);
    if (bSelected && !m_sGroup.empty() && m_pManager) {
        if (auto* group = m_pManager->GetOptionGroup(m_sGroup)) {
            for (CControlUI* other : *group) {
                if (other != this) static_cast<COptionUI*>(other)->Selected(false);
            }
        }
    }
    Invalidate();
    if (m_pManager) m_pManager->SendNotify(this, L"selectchanged");
}

bool COptionUI::Activate() {
    if (!CControlUI::Activate()) return false;
    if (m_sGroup.empty()) {
        // Without a group the option toggles; in a group, clicking the selected option keeps it
        // selected.
        Selected(!IsSelected());
    } else {
        Selected(true);
    }
    if (m_pManager) m_pManager->SendNotify(this, L"click");
    return true;
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (IsText(pstrName, L"group")) {
        m_sGroup = pstrValue;
    } else if (IsText(pstrName, L"selected")) {
        Selected(IsText(pstrValue, L"true"));
    } else if (IsText(pstrName, L"selectedimage")) {
        m_diSelected.SetDrawString(pstrValue);
        Invalidate();
    } else {
        CButtonUI::SetAttribute(pstrName, pstrValue);
    }
}

void COptionUI::PaintStatusImage(HDC hDC) {
    // When no selected image can be drawn, the button's ordinary status images are used.
    if (IsSelected() && DrawImage(hDC, m_diSelected)) return;
    CButtonUI::PaintStatusImage(hDC);
}

LPCTSTR CCheckBoxUI::GetClass() const {
    return L"CheckBox";
}

LPVOID CCheckBoxUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"CheckBox")) return this;
    return COptionUI::GetInterface(pstrName);
}

bool CCheckBoxUI::Activate() {
    if (!CControlUI::Activate()) return false;
    // This toggles even inside a group; turning on still clears the other members through
    // Selected.
    Selected(!IsSelected());
    if (m_pManager) m_pManager->SendNotify(this, L"click");
    return true;
}
