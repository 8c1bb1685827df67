#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "uikit/Markup.h"
#include "uikit/UIDefine.h"

class CControlUI;
class CPaintManagerUI;

// Creates controls for element names the builder does not know.
class IDialogBuilderCallback {
public:
    // A new control for the name, or null.
    virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};

// Builds a control tree from skin markup for one paint manager, registering the document's
// images, fonts, default attribute lists and language strings, and applying the `Window`
// element's attributes. Main thread only. The caller owns the returned tree.
class CDialogBuilder {
public:
    CDialogBuilder() = default;

    // skin: a resource identifier (MAKEINTRESOURCE, below 65536) read as a program resource of
    // the given type, markup text when it starts with "<", otherwise a skin file name. Null
    // when the document cannot be loaded, has no root, or a control finds no container.
    // Includes past 16 levels of nesting are skipped, counts are capped at 1000, and one call
    // builds at most 10000 included documents in all; the rest are skipped.
    CControlUI* Create(const std::wstring& skin, LPCTSTR type = nullptr,
                       IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                       CControlUI* pParent = nullptr);
    CControlUI* Create(LPCTSTR skin, LPCTSTR type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // Builds again from the document loaded before.
    CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                       CControlUI* pParent = nullptr);

    CMarkup* GetMarkup() { return &m_xml; }
    const std::wstring& GetLastErrorMessage() const { return m_xml.GetLastErrorMessage(); }

    // The control class for a known element name, or null (GifAnim must match exactly).
    static CControlUI* CreateKnownControl(const std::wstring& name);

private:
    bool LoadResource(LPCTSTR id, LPCTSTR type);
    // Returns the first control built; sets m_bFailed when a parent has no container.
    CControlUI* Parse(const CMarkupNode& parent, CControlUI* pParent, CPaintManagerUI* pManager);
    void RegisterResources(const CMarkupNode& root, CPaintManagerUI* pManager);

    CMarkup m_xml;
    IDialogBuilderCallback* m_pCallback = nullptr;
    // Set when the document came from a program resource: its type, by name or number.
    bool m_bFromResource = false;
    std::wstring m_sType;
    WORD m_wTypeId = 0;
    bool m_bFailed = false;
};
