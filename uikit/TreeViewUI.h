#pragma once
#include "uikit/Layouts.h"

class CTreeNodeUI;

// The tree view interface ("TreeView"): a tree view takes top-level nodes.
class ITreeViewUI {
public:
    // Takes ownership on success; on failure the caller keeps the node.
    virtual bool AddNode(CTreeNodeUI* pNode) = 0;

protected:
    ~ITreeViewUI() = default;
};

// A list of nodes shown one below the other.
class CTreeViewUI : public CVerticalLayoutUI, public ITreeViewUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    bool AddNode(CTreeNodeUI* pNode) override;
    bool Add(CControlUI* pControl) override;
};

// A node of a tree view: child nodes below it and its own container of other controls.
class CTreeNodeUI : public CVerticalLayoutUI {
public:
    CTreeNodeUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    // Adds a child node; the node must not be this node or one of its ancestors.
    bool AddChildNode(CTreeNodeUI* pNode);
    // Removing an item that is a child node also drops it from the child nodes.
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;
    int GetCountChild() const { return static_cast<int>(m_childNodes.size()); }
    CTreeNodeUI* GetChildNode(int index) const;
    CTreeNodeUI* GetParentNode() const { return m_pParentNode; }
    // The node's own row of controls (non-node children go here).
    CHorizontalLayoutUI* GetTreeNodeHorizontal() const { return m_pHoriz; }

private:
    CHorizontalLayoutUI* m_pHoriz;  // owned as this container's first item
    std::vector<CTreeNodeUI*> m_childNodes;
    CTreeNodeUI* m_pParentNode = nullptr;
};
