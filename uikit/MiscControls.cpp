/*
 * Each control returns its markup class name from GetClass and answers a GetInterface query for
 * that same name with itself. Any other name goes to its base class's GetInterface, so a query
 * walks up the inheritance chain: a slider answers "Slider", then "Progress" through CProgressUI,
 * then whatever CLabelUI and its bases answer. The base called in each method is the class's
 * declared base, which keeps the chain unbroken.
 */
#include "uikit/MiscControls.h"

#include <cwchar>

LPCTSTR CEditUI::GetClass() const {
    return L"Edit";
}

LPVOID CEditUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Edit")) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CRichEditUI::GetClass() const {
    return L"RichEdit";
}

LPVOID CRichEditUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"RichEdit")) return this;
    return CContainerUI::GetInterface(pstrName);
}

LPCTSTR CComboUI::GetClass() const {
    return L"Combo";
}

LPVOID CComboUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Combo")) return this;
    return CContainerUI::GetInterface(pstrName);
}

LPCTSTR CDateTimeUI::GetClass() const {
    return L"DateTime";
}

LPVOID CDateTimeUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"DateTime")) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CProgressUI::GetClass() const {
    return L"Progress";
}

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Progress")) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CSliderUI::GetClass() const {
    return L"Slider";
}

LPVOID CSliderUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"Slider")) return this;
    // Calling CProgressUI here, not CLabelUI, lets a slider also answer "Progress".
    return CProgressUI::GetInterface(pstrName);
}

LPCTSTR CScrollBarUI::GetClass() const {
    return L"ScrollBar";
}

LPVOID CScrollBarUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ScrollBar")) return this;
    return CControlUI::GetInterface(pstrName);
}

LPCTSTR CActiveXUI::GetClass() const {
    return L"ActiveX";
}

LPVOID CActiveXUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"ActiveX")) return this;
    return CControlUI::GetInterface(pstrName);
}

LPCTSTR CWebBrowserUI::GetClass() const {
    return L"WebBrowser";
}

LPVOID CWebBrowserUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"WebBrowser")) return this;
    // Passing to CActiveXUI lets a web browser also answer "ActiveX".
    return CActiveXUI::GetInterface(pstrName);
}

LPCTSTR CGifAnimUI::GetClass() const {
    return L"GifAnim";
}

LPVOID CGifAnimUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"GifAnim")) return this;
    return CControlUI::GetInterface(pstrName);
}
