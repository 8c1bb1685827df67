/*
 * A clickable label. DoEvent turns mouse and key events into the pushed, captured and hot state
 * flags, and Activate sends a "click" notification through the paint manager. SetAttribute maps
 * markup names to the state images, the text colours and the fade step, passing unknown names to
 * CLabelUI. Painting picks the text colour and the image by state in the order pushed, hot,
 * focused, disabled. A five-state picture, when set and loadable, takes the place of the separate
 * images.
 */
#include "uikit/ButtonUI.h"

#include <cwchar>

#include "uikit/PaintManagerUI.h"

CButtonUI::CButtonUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCTSTR CButtonUI::GetClass() const {
    return L"Button";
}

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Button")) return this;
    return CLabelUI::GetInterface(pstrName);
}

// Returns 1 only while the keyboard is enabled, and 0 otherwise.
UINT CButtonUI::GetControlFlags() const {
    return IsKeyboardEnabled() ? 1u : 0u;
}

bool CButtonUI::Activate() {
    // When the base class refuses activation, no notification is sent.
    if (!CControlUI::Activate()) return false;
    // The notifier may destroy this button; nothing of it is touched afterwards.
    if (m_pManager != nullptr) m_pManager->SendNotify(this, L"click");
    return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    // A disabled button also loses its focused flag, so it is not painted as focused.
    if (!bEnable) SetStateFlag(UISTATE_FOCUSED, false);
}

void CButtonUI::DoEvent(TEventUI& event) {
    // This range check relies on every mouse event type lying between UIEVENT_MOUSEMOVE and
    // UIEVENT_SCROLLWHEEL. With the mouse disabled, those events go to the parent instead.
    if (!IsMouseEnabled() && event.Type >= UIEVENT_MOUSEMOVE && event.Type <= UIEVENT_SCROLLWHEEL) {
        if (m_pParent) {
            m_pParent->DoEvent(event);
        }
        return;
    }
    // Whether the event point lies in the item rectangle is worked out once and used by several
    // cases below.
    const bool inside = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            CLabelUI::DoEvent(event);
            return;
        case UIEVENT_KEYDOWN:
            // Only Space and Return activate; any other key falls through to the label.
            if (IsEnabled() && IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (!IsEnabled()) return;
            // A press outside the rectangle is ignored, so capture starts only on the button
            // itself.
            if (inside) {
                SetStateFlag(UISTATE_PUSHED | UISTATE_CAPTURED, true);
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            if (IsEnabled() && IsCaptured()) {
                // While captured, the pushed look follows the pointer: dragging out shows the
                // button released, and dragging back shows it pushed again.
                SetStateFlag(UISTATE_PUSHED, inside);
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            if (IsEnabled() && IsCaptured()) {
                SetStateFlag(UISTATE_PUSHED | UISTATE_CAPTURED, false);
                Invalidate();
                // Activation comes last: its notification may close the window.
                if (inside) Activate();
            }
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                SetStateFlag(UISTATE_HOT, true);
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            if (IsEnabled()) {
                // A leave reported while the point is still inside, for example over a child, is
                // not taken as final. The manager is asked to deliver the leave again later, and
                // the hot state stays.
                if (inside) {
                    if (m_pManager) m_pManager->AddMouseLeaveNeeded(this);
                } else {
                    SetStateFlag(UISTATE_HOT, false);
                    Invalidate();
                }
            }
            return;
        case UIEVENT_SETCURSOR:
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return;
        default:
            break;
    }
    // Keys other than Space and Return, and event types not handled above, go to the label.
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetNormalImage(const std::wstring& image) {
    m_diNormal.SetDrawString(image);
    Invalidate();
}

void CButtonUI::SetHotImage(const std::wstring& image) {
    m_diHot.SetDrawString(image);
    Invalidate();
}

void CButtonUI::SetPushedImage(const std::wstring& image) {
    m_diPushed.SetDrawString(image);
    Invalidate();
}

void CButtonUI::SetFocusedImage(const std::wstring& image) {
    m_diFocused.SetDrawString(image);
    Invalidate();
}

void CButtonUI::SetDisabledImage(const std::wstring& image) {
    m_diDisabled.SetDrawString(image);
    Invalidate();
}

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr) return;
    DWORD color;
    if (IsText(pstrName, L"normalimage")) {
        SetNormalImage(pstrValue);
    } else if (IsText(pstrName, L"hotimage")) {
        SetHotImage(pstrValue);
    } else if (IsText(pstrName, L"pushedimage")) {
        SetPushedImage(pstrValue);
    } else if (IsText(pstrName, L"focusedimage")) {
        SetFocusedImage(pstrValue);
    } else if (IsText(pstrName, L"disabledimage")) {
        SetDisabledImage(pstrValue);
    } else if (IsText(pstrName, L"foreimage")) {
        m_diFore.SetDrawString(pstrValue);
        Invalidate();
    } else if (IsText(pstrName, L"hotforeimage")) {
        m_diHotFore.SetDrawString(pstrValue);
        Invalidate();
    } else if (IsText(pstrName, L"fivestatusimage")) {
        m_diFiveStatus.SetDrawString(pstrValue);
        Invalidate();
    } else if (IsText(pstrName, L"fadedelta")) {
        // The value is clamped to 0..255: "300" gives 255 and "-5" gives 0.
        long v = std::wcstol(pstrValue, nullptr, 10);
        m_uFadeDelta = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
    } else if (IsText(pstrName, L"hotbkcolor")) {
        // The colour is only changed when the text parses; a bad value keeps the old one.
        if (ParseColor(pstrValue, color)) m_dwHotBkColor = color;
    } else if (IsText(pstrName, L"hottextcolor")) {
        if (ParseColor(pstrValue, color)) m_dwHotTextColor = color;
    } else if (IsText(pstrName, L"pushedtextcolor")) {
        if (ParseColor(pstrValue, color)) m_dwPushedTextColor = color;
    } else if (IsText(pstrName, L"focusedtextcolor")) {
        if (ParseColor(pstrValue, color)) m_dwFocusedTextColor = color;
    } else {
        CLabelUI::SetAttribute(pstrName, pstrValue);
    }
}

// Pushed beats hot, hot beats focused, and disabled is only chosen when none of these is set.
CButtonUI::StateImage CButtonUI::GetStateImage() const {
    if (IsPushed()) return StateImage::Pushed;
    if (IsHot()) return StateImage::Hot;
    if (IsFocused()) return StateImage::Focused;
    if (!IsEnabled()) return StateImage::Disabled;
    return StateImage::Normal;
}

void CButtonUI::PaintText(HDC hDC) {
    DWORD color = m_dwTextColor;
    // A colour of 0 counts as unset, so the next state, or the normal colour, is used.
    if (IsPushed() && m_dwPushedTextColor) {
        color = m_dwPushedTextColor;
    } else if (IsHot() && m_dwHotTextColor) {
        color = m_dwHotTextColor;
    } else if (IsFocused() && m_dwFocusedTextColor) {
        color = m_dwFocusedTextColor;
    } else if (!IsEnabled()) {
        // Falls back to the manager's disabled colour, or to a fixed grey when there is no
        // manager.
        color = m_dwDisabledTextColor ? m_dwDisabledTextColor
                                      : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    }
    PaintTextIn(hDC, color);
}

void CButtonUI::PaintStatusImage(HDC hDC) {
    const StateImage state = GetStateImage();
    if (!m_diFiveStatus.IsEmpty() && m_pManager) {
        // One picture holding the five states side by side: normal, hot, pushed, focused, disabled.
        // The part is chosen in the picture's markup size; drawing scales it with the picture.
        if (std::shared_ptr<TImageInfo> image = m_pManager->GetDrawImage(m_diFiveStatus)) {
            // The picture's logical width is split into five equal slices, and the state's enum
            // value selects one. With a width of 500, value 2 takes x 200 to 300.
            int w = image->nLogicalX / 5;
            int index = static_cast<int>(state);
            m_diFiveStatus.attr.rcSource = {index * w, 0, index * w + w, image->nLogicalY};
            DrawImage(hDC, m_diFiveStatus);
            return;
        }
    }
    // The hot background colour goes under the state image.
    if (IsHot() && m_dwHotBkColor) CRenderEngine::DrawColor(hDC, m_rcPaint, m_dwHotBkColor);
    TDrawInfo* chosen = &m_diNormal;
    switch (state) {
        case StateImage::Pushed:
            chosen = &m_diPushed;
            break;
        case StateImage::Hot:
            chosen = &m_diHot;
            break;
        case StateImage::Focused:
            chosen = &m_diFocused;
            break;
        case StateImage::Disabled:
            chosen = &m_diDisabled;
            break;
        case StateImage::Normal:
            break;
    }
    // The normal image is drawn when the state's image fails to draw, and never twice when it was
    // the choice already.
    if (chosen == &m_diNormal || !DrawImage(hDC, *chosen)) DrawImage(hDC, m_diNormal);
    // A hot foreground image that draws replaces the plain foreground image.
    if (IsHot() && !m_diHotFore.IsEmpty() && DrawImage(hDC, m_diHotFore)) return;
    if (!m_diFore.IsEmpty()) DrawImage(hDC, m_diFore);
}
