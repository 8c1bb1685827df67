#pragma once
#include "uikit/LabelUI.h"

// A push button. Input events set and clear its hot, pushed and captured states (kept in the
// control base); a release inside the button after a press on it activates it, which sends
// the notification "click" synchronously to the window's notifiers. Drawing picks the image
// of the current state and falls back to the normal image.
class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    UINT GetControlFlags() const override;

    bool Activate() override;
    void SetEnabled(bool bEnable = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void PaintText(HDC hDC) override;
    void PaintStatusImage(HDC hDC) override;

    const std::wstring& GetNormalImage() const { return m_diNormal.sDrawString; }
    void SetNormalImage(const std::wstring& image);
    const std::wstring& GetHotImage() const { return m_diHot.sDrawString; }
    void SetHotImage(const std::wstring& image);
    const std::wstring& GetPushedImage() const { return m_diPushed.sDrawString; }
    void SetPushedImage(const std::wstring& image);
    const std::wstring& GetFocusedImage() const { return m_diFocused.sDrawString; }
    void SetFocusedImage(const std::wstring& image);
    const std::wstring& GetDisabledImage() const { return m_diDisabled.sDrawString; }
    void SetDisabledImage(const std::wstring& image);

    // Which image record the current state draws (before falling back to the normal one).
    enum class StateImage { Normal, Hot, Pushed, Focused, Disabled };
    StateImage GetStateImage() const;

protected:
    TDrawInfo m_diNormal;
    TDrawInfo m_diHot;
    TDrawInfo m_diPushed;
    TDrawInfo m_diFocused;
    TDrawInfo m_diDisabled;
    TDrawInfo m_diFore;
    TDrawInfo m_diHotFore;
    TDrawInfo m_diFiveStatus;
    BYTE m_uFadeDelta = 0;
    DWORD m_dwHotBkColor = 0;
    DWORD m_dwHotTextColor = 0;
    DWORD m_dwPushedTextColor = 0;
    DWORD m_dwFocusedTextColor = 0;
};
