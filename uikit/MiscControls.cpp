#include "uikit/MiscControls.h"

#include <cwchar>

LPCTSTR CEditUI::GetClass() const {
    return L"Edit";
}

LPVOID CEditUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Edit") == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CRichEditUI::GetClass() const {
    return L"RichEdit";
}

LPVOID CRichEditUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"RichEdit") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

LPCTSTR CComboUI::GetClass() const {
    return L"Combo";
}

LPVOID CComboUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Combo") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

LPCTSTR CDateTimeUI::GetClass() const {
    return L"DateTime";
}

LPVOID CDateTimeUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"DateTime") == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CProgressUI::GetClass() const {
    return L"Progress";
}

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Progress") == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

LPCTSTR CSliderUI::GetClass() const {
    return L"Slider";
}

LPVOID CSliderUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Slider") == 0) return this;
    return CProgressUI::GetInterface(pstrName);
}

LPCTSTR CScrollBarUI::GetClass() const {
    return L"ScrollBar";
}

LPVOID CScrollBarUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ScrollBar") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

LPCTSTR CActiveXUI::GetClass() const {
    return L"ActiveX";
}

LPVOID CActiveXUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ActiveX") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

LPCTSTR CWebBrowserUI::GetClass() const {
    return L"WebBrowser";
}

LPVOID CWebBrowserUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"WebBrowser") == 0) return this;
    return CActiveXUI::GetInterface(pstrName);
}

LPCTSTR CGifAnimUI::GetClass() const {
    return L"GifAnim";
}

LPVOID CGifAnimUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"GifAnim") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}
