/*
 * Declares controls that are built from markup by name but add nothing beyond identifying
 * themselves. Each one overrides only GetClass and GetInterface and inherits layout and drawing
 * from a label, container or plain control base. Two of them derive from another control here, the
 * slider from the progress bar and the web browser from the ActiveX host, so interface queries for
 * the parent's name also succeed on them.
 */
#pragma once
#include "uikit/ButtonUI.h"
#include "uikit/Layouts.h"

// Controls that the markup can name but that only lay out and draw their background here.

class CEditUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CRichEditUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CComboUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CDateTimeUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CProgressUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

// Deriving from CProgressUI makes its label behaviour and its "Progress" interface come from
// there.
class CSliderUI : public CProgressUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CScrollBarUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CActiveXUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CWebBrowserUI : public CActiveXUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CGifAnimUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};
