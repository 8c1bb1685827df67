#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "uikit/Markup.h"
#include "uikit/UIDefine.h"

class CControlUI;
class CPaintManagerUI;
class CTreeNodeUI;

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
    void RegisterResources(const CMarkupNode& root, CPaintManagerUI* pManager);

    // Builds the children of one element below pParent (null at the top level) and returns the
    // first control built. With a parent, the parent owns everything built; without one, the
    // caller owns the result and nothing else survives. Sets m_bFailed (and returns null) when
    // a control or tree node finds no place to go; what was built for the level is then freed
    // unless a parent already owns it.
    CControlUI* Parse(const CMarkupNode& parent, CControlUI* pParent, CPaintManagerUI* pManager);

    // The steps of Parse, one per kind of element. `orphan` receives a control that has no
    // parent to own it; the return value is the control the element counts as (null for none).
    // An Include counts only at the top level, with its first copy.
    CControlUI* BuildInclude(const CMarkupNode& node, CControlUI* pParent, CPaintManagerUI* pManager,
                             std::unique_ptr<CControlUI>& orphan);
    void BuildTreeNode(const CMarkupNode& node, CControlUI* pParent, CTreeNodeUI* parentTreeNode,
                       CPaintManagerUI* pManager);
    CControlUI* BuildControl(const CMarkupNode& node, CControlUI* pParent, CTreeNodeUI* parentTreeNode,
                             CPaintManagerUI* pManager, std::unique_ptr<CControlUI>& orphan);

    // Loads an Include's source into `builder`: a resource number when this document came from
    // a program resource, markup text, or a skin file.
    bool LoadInclude(const std::wstring& source, CDialogBuilder& builder) const;
    // A control for an element name: known classes, then plug-in factories, then the callback.
    std::unique_ptr<CControlUI> NewControl(const std::wstring& name) const;
    // Hands the control to its parent: as cover, into a tree node's row, or into the container.
    // False when the parent refuses it (the control is then destroyed) or has no place for it
    // (m_bFailed is set too).
    bool Attach(const CMarkupNode& node, std::unique_ptr<CControlUI> control, CControlUI* pParent,
                CTreeNodeUI* parentTreeNode);
    // Binds the control to the manager (if any), applies the manager's defaults for
    // `defaultsName`, then the element's own attributes in document order.
    static void ApplyAttributes(const CMarkupNode& node, const std::wstring& defaultsName,
                                CControlUI* control, CPaintManagerUI* pManager);

    CMarkup m_xml;
    IDialogBuilderCallback* m_pCallback = nullptr;
    // Set when the document came from a program resource: its type, by name or number.
    bool m_bFromResource = false;
    std::wstring m_sType;
    WORD m_wTypeId = 0;
    bool m_bFailed = false;
};
