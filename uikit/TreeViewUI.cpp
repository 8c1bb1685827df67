/*
 * Builds a tree view whose direct items may only be nodes. Each node is a vertical layout whose
 * first item is its own horizontal row of controls, followed by child nodes. Those children are
 * also kept in m_childNodes, with back pointers to their parent node. AddChildNode refuses nodes
 * that already have a parent and nodes that would close a cycle. RemoveAt and RemoveAll keep
 * m_childNodes in step with the container's items and keep the row in place.
 */
#include "uikit/TreeViewUI.h"

#include <algorithm>
#include <cwchar>

LPCTSTR CTreeViewUI::GetClass() const {
    return L"TreeView";
}

LPVOID CTreeViewUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"TreeView")) return static_cast<ITreeViewUI*>(this);
    return CVerticalLayoutUI::GetInterface(pstrName);
}

bool CTreeViewUI::AddNode(CTreeNodeUI* pNode) {
    // Only nodes without a parent node are accepted as top-level items.
    if (pNode == nullptr || pNode->GetParentNode() != nullptr) return false;
    return CVerticalLayoutUI::Add(pNode);
}

bool CTreeViewUI::Add(CControlUI* pControl) {
    if (pControl == nullptr) return false;
    // Only nodes live directly in a tree view.
    if (pControl->GetInterface(L"TreeNode") == nullptr) return false;
    return AddNode(static_cast<CTreeNodeUI*>(pControl->GetInterface(L"TreeNode")));
}

CTreeNodeUI::CTreeNodeUI() : m_pHoriz(new CHorizontalLayoutUI) {
    // The row starts at height zero and is the container's first item.
    m_pHoriz->SetFixedHeight(0);
    CVerticalLayoutUI::Add(m_pHoriz);
}

LPCTSTR CTreeNodeUI::GetClass() const {
    return L"TreeNode";
}

LPVOID CTreeNodeUI::GetInterface(LPCTSTR pstrName) {
    if (IsText(pstrName, L"TreeNode")) return this;
    return CVerticalLayoutUI::GetInterface(pstrName);
}

bool CTreeNodeUI::AddChildNode(CTreeNodeUI* pNode) {
    if (pNode == nullptr || pNode->m_pParentNode != nullptr) return false;
    // Walks up from this node through its ancestors. Example: with A the parent of B,
    // B.AddChildNode(A) finds A on the walk and fails.
    for (CTreeNodeUI* n = this; n != nullptr; n = n->m_pParentNode) {
        if (n == pNode) return false;
    }
    // The back pointer and list entry are set only after the container accepts the node.
    if (!CVerticalLayoutUI::Add(pNode)) return false;
    pNode->m_pParentNode = this;
    m_childNodes.push_back(pNode);
    return true;
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_childNodes.size()) return nullptr;
    return m_childNodes[index];
}

bool CTreeNodeUI::RemoveAt(int iIndex) {
    CControlUI* item = GetItemAt(iIndex);
    if (item == nullptr || item == m_pHoriz) return false;  // the node's own row stays
    // Removing a non-node item leaves the child list unchanged.
    m_childNodes.erase(std::remove(m_childNodes.begin(), m_childNodes.end(), item), m_childNodes.end());
    return CVerticalLayoutUI::RemoveAt(iIndex);
}

void CTreeNodeUI::RemoveAll() {
    m_childNodes.clear();
    CVerticalLayoutUI::RemoveAll();
    // A node always has its own row.
    m_pHoriz = new CHorizontalLayoutUI;
    m_pHoriz->SetFixedHeight(0);
    CVerticalLayoutUI::Add(m_pHoriz);
}
