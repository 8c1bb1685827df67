/*
 * Turns skin markup into a tree of controls for an optional paint manager. A Create overload loads
 * the document from a program resource, inline text or a file, then the shared Create registers
 * the root's Image, Font, Default and MultiLanguage children and applies a Window root's
 * attributes. Parse walks each level and hands each element to BuildInclude, BuildTreeNode or
 * BuildControl; these recurse through Parse for children and through a fresh builder for Includes.
 * m_bFailed is shared by all the steps: once set, every level returns at once and the whole call
 * yields null. The include counters at file scope are shared by all builders, nested or not.
 */
#include "uikit/DialogBuilder.h"

#include <cwchar>
#include <vector>

#include "uikit/ButtonUI.h"
#include "uikit/ContainerUI.h"
#include "uikit/Layouts.h"
#include "uikit/ListUI.h"
#include "uikit/MiscControls.h"
#include "uikit/OptionUI.h"
#include "uikit/PaintManagerUI.h"
#include "uikit/TreeViewUI.h"

namespace {

// Includes deeper than this (a file including itself) and counts above this are cut off, so a
// damaged skin cannot recurse without end or build without end.
constexpr int kMaxIncludeDepth = 16;
constexpr long kMaxIncludeCount = 1000;
// Total builds of included files in one build of a window, every Include and every level of
// nesting together (nesting multiplies counts, and a skin may hold many Includes side by side).
constexpr long kMaxIncludeBuilds = 10000;
// Current Include nesting: BuildInclude raises it around its builds and lowers it after them, and
// the shared Create reads it to tell the outermost call from a nested one.
int g_includeDepth = 0;
// Included documents built so far for the current window; only the outermost Create resets it, so
// nested builds all add to one total.
long g_includeBuilds = 0;

// Case-insensitive, so "button" and "BUTTON" both match "Button".
bool Same(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

bool IsTrue(const std::wstring& v) {
    // Exact and case-sensitive: "TRUE", "1" or "yes" all count as false.
    return v == L"true";
}

// Elements that register resources; they build no control.
bool IsResourceElement(const std::wstring& name) {
    return Same(name, L"Image") || Same(name, L"Font") || Same(name, L"Default") ||
           Same(name, L"MultiLanguage");
}

// Each instantiation is a plain function with no captures, so it fits the table's create pointer.
template <typename T>
CControlUI* Make() {
    return new T;
}

struct KnownElement {
    const wchar_t* name;
    CControlUI* (*create)();
};

// Searched front to back by CreateKnownControl with a case-insensitive match; aliases such as VBox
// and VerticalLayout share a class.
const KnownElement kKnownElements[] = {
    {L"Control", Make<CControlUI>},
    {L"Container", Make<CContainerUI>},
    {L"VerticalLayout", Make<CVerticalLayoutUI>},
    {L"VBox", Make<CVerticalLayoutUI>},
    {L"HorizontalLayout", Make<CHorizontalLayoutUI>},
    {L"HBox", Make<CHorizontalLayoutUI>},
    {L"TileLayout", Make<CTileLayoutUI>},
    {L"TabLayout", Make<CTabLayoutUI>},
    {L"ChildLayout", Make<CChildLayoutUI>},
    {L"Label", Make<CLabelUI>},
    {L"Text", Make<CTextUI>},
    {L"Button", Make<CButtonUI>},
    {L"Option", Make<COptionUI>},
    {L"CheckBox", Make<CCheckBoxUI>},
    {L"Edit", Make<CEditUI>},
    {L"RichEdit", Make<CRichEditUI>},
    {L"Combo", Make<CComboUI>},
    {L"ComboBox", Make<CComboUI>},
    {L"DateTime", Make<CDateTimeUI>},
    {L"Progress", Make<CProgressUI>},
    {L"Slider", Make<CSliderUI>},
    {L"ScrollBar", Make<CScrollBarUI>},
    {L"List", Make<CListUI>},
    {L"ListHeader", Make<CListHeaderUI>},
    {L"ListHeaderItem", Make<CListHeaderItemUI>},
    {L"ListLabelElement", Make<CListLabelElementUI>},
    {L"ListTextElement", Make<CListTextElementUI>},
    {L"ListHBoxElement", Make<CListHBoxElementUI>},
    {L"ListContainerElement", Make<CListContainerElementUI>},
    {L"Tree", Make<CTreeViewUI>},
    {L"TreeView", Make<CTreeViewUI>},
    {L"ActiveX", Make<CActiveXUI>},
    {L"WebBrowser", Make<CWebBrowserUI>},
};

// wcstol skips leading whitespace and stops at the first non-digit, so "12px" gives 12 while "" or
// "abc" give the fallback; out-of-range text clamps to LONG_MAX or LONG_MIN.
long ToLong(const std::wstring& text, long fallback) {
    if (text.empty()) return fallback;
    wchar_t* end = nullptr;
    long v = std::wcstol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : v;
}

}  // namespace

CControlUI* CDialogBuilder::CreateKnownControl(const std::wstring& name) {
    // Checked before the table with exact equality, so "gifanim" matches nothing here.
    if (name == L"GifAnim") return new CGifAnimUI;
    for (const KnownElement& e : kKnownElements) {
        if (Same(name, e.name)) return e.create();
    }
    return nullptr;
}

CControlUI* CDialogBuilder::Create(LPCTSTR skin, LPCTSTR type, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    if (skin == nullptr) return nullptr;
    // IS_INTRESOURCE holds when only the low word of the pointer is set, as MAKEINTRESOURCE
    // produces; real strings go to the text or file overload.
    if (IS_INTRESOURCE(skin)) {
        if (!LoadResource(skin, type)) return nullptr;
        return Create(pCallback, pManager, pParent);
    }
    return Create(std::wstring(skin), type, pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(const std::wstring& skin, LPCTSTR, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    // A leading '<' marks inline markup; an empty string falls through to LoadFromFile.
    if (!skin.empty() && skin[0] == L'<') {
        if (!m_xml.Load(skin)) return nullptr;
    } else if (!m_xml.LoadFromFile(skin)) {
        return nullptr;
    }
    return Create(pCallback, pManager, pParent);
}

bool CDialogBuilder::LoadResource(LPCTSTR id, LPCTSTR type) {
    HINSTANCE module = CPaintManagerUI::GetInstance();
    // A null type cannot be searched, so it reports the same error as a missing resource.
    HRSRC res = type ? FindResourceW(module, id, type) : nullptr;
    if (res == nullptr) {
        m_xml.SetError(L"Error opening file");
        return false;
    }
    HGLOBAL global = ::LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    const void* data = global ? LockResource(global) : nullptr;
    if (data == nullptr) {
        m_xml.SetError(L"Could not read file");
        return false;
    }
    // The type is remembered so that LoadInclude can read numeric Include sources as resources of
    // this same type.
    m_bFromResource = true;
    if (IS_INTRESOURCE(type)) {
        // A numeric type is kept as its WORD and rebuilt with MAKEINTRESOURCEW later; a named type
        // is copied into m_sType.
        m_wTypeId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type));
        m_sType.clear();
    } else {
        m_wTypeId = 0;
        m_sType = type;
    }
    return m_xml.LoadFromMem(static_cast<const uint8_t*>(data), size);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
    m_pCallback = pCallback;
    // Cleared on every call, so a builder reused after a failure starts clean.
    m_bFailed = false;
    // Included documents are built through this same call one level deeper; only the outermost
    // call starts a window's build and its include budget.
    if (g_includeDepth == 0) g_includeBuilds = 0;
    CMarkupNode root = m_xml.GetRoot();
    if (!root.IsValid()) return nullptr;
    if (pManager != nullptr) {
        // Registration comes before Parse, so the default attribute lists exist when
        // ApplyAttributes looks them up.
        RegisterResources(root, pManager);
        // Window attributes apply only when the root is named exactly "Window" and the manager
        // already has a paint window.
        if (root.GetName() == L"Window" && pManager->GetPaintWindow() != nullptr) {
            for (int i = 0; i < root.GetAttributeCount(); ++i) {
                pManager->SetWindowAttribute(root.GetAttributeName(i).c_str(),
                                             root.GetAttributeValue(i).c_str());
            }
        }
    }
    CControlUI* result = Parse(root, pParent, pManager);
    // A failure anywhere in the tree discards the result; what the caller would have owned is
    // already freed by Parse.
    if (m_bFailed) return nullptr;
    return result;
}

void CDialogBuilder::RegisterResources(const CMarkupNode& root, CPaintManagerUI* pManager) {
    // Only the root's direct children are registered; resource elements deeper in the tree are
    // skipped by Parse without registration.
    for (CMarkupNode node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
        const std::wstring& name = node.GetName();
        if (Same(name, L"Image")) {
            const std::wstring& imageName = node.GetAttributeValue(std::wstring(L"name"));
            if (imageName.empty()) continue;
            DWORD mask = 0;
            bool useMask =
                node.HasAttribute(L"mask") && ParseColor(node.GetAttributeValue(std::wstring(L"mask")), mask);
            pManager->AddImage(imageName, node.GetAttributeValue(std::wstring(L"restype")), mask & 0x00FFFFFF,
                               useMask, false, IsTrue(node.GetAttributeValue(std::wstring(L"shared"))));
        } else if (Same(name, L"Font")) {
            // A missing or non-numeric id becomes -1, so the font is skipped; size defaults to 12.
            long id = ToLong(node.GetAttributeValue(std::wstring(L"id")), -1);
            const std::wstring& fontName = node.GetAttributeValue(std::wstring(L"name"));
            if (id < 0 || fontName.empty()) continue;
            long size = ToLong(node.GetAttributeValue(std::wstring(L"size")), 12);
            bool bold = IsTrue(node.GetAttributeValue(std::wstring(L"bold")));
            bool underline = IsTrue(node.GetAttributeValue(std::wstring(L"underline")));
            bool italic = IsTrue(node.GetAttributeValue(std::wstring(L"italic")));
            bool shared = IsTrue(node.GetAttributeValue(std::wstring(L"shared")));
            pManager->AddFont(static_cast<int>(id), fontName, static_cast<int>(size), bold, underline, italic,
                              shared);
            // A default font is also added by id above, so it can be referenced both ways.
            if (IsTrue(node.GetAttributeValue(std::wstring(L"default"))))
                pManager->SetDefaultFont(fontName, static_cast<int>(size), bold, underline, italic, shared);
        } else if (Same(name, L"Default")) {
            const std::wstring& controlName = node.GetAttributeValue(std::wstring(L"name"));
            if (controlName.empty()) continue;
            pManager->AddDefaultAttributeList(controlName, node.GetAttributeValue(std::wstring(L"value")),
                                              IsTrue(node.GetAttributeValue(std::wstring(L"shared"))));
        } else if (Same(name, L"MultiLanguage")) {
            long id = ToLong(node.GetAttributeValue(std::wstring(L"id")), -1);
            const std::wstring& value = node.GetAttributeValue(std::wstring(L"value"));
            // Skipped when the id is negative or missing, or the value is empty.
            if (id >= 0 && !value.empty())
                CPaintManagerUI::AddMultiLanguageString(static_cast<int>(id), value);
        }
    }
}

CControlUI* CDialogBuilder::Parse(const CMarkupNode& parentNode, CControlUI* pParent,
                                  CPaintManagerUI* pManager) {
    // Non-null when building the children of a tree node: nested TreeNode elements then become its
    // child nodes and other controls go into its row.
    auto* parentTreeNode = pParent ? static_cast<CTreeNodeUI*>(pParent->GetInterface(L"TreeNode")) : nullptr;
    CControlUI* first = nullptr;
    // Without a parent the first control is the caller's; a later top-level control has no
    // owner and is dropped at the end of its turn.
    std::unique_ptr<CControlUI> unparented;
    for (CMarkupNode node = parentNode.GetChild(); node.IsValid(); node = node.GetSibling()) {
        const std::wstring& name = node.GetName();
        // Skipped at every level, not only at the root.
        if (IsResourceElement(name)) continue;
        std::unique_ptr<CControlUI> orphan;
        CControlUI* built = nullptr;
        if (Same(name, L"Include")) {
            built = BuildInclude(node, pParent, pManager, orphan);
        } else if (Same(name, L"TreeNode")) {
            BuildTreeNode(node, pParent, parentTreeNode, pManager);
        } else {
            built = BuildControl(node, pParent, parentTreeNode, pManager, orphan);
        }
        // Stops at the first failure; the remaining siblings are not built and the unique_ptrs
        // free any unowned control.
        if (m_bFailed) return nullptr;
        // Tree nodes never count as first because BuildTreeNode returns nothing; a later element's
        // orphan is freed when the iteration ends.
        if (first == nullptr && built != nullptr) {
            first = built;
            unparented = std::move(orphan);
        }
    }
    // With a parent, first is owned by it; without one, ownership of the first control passes to
    // the caller.
    return pParent != nullptr ? first : unparented.release();
}

bool CDialogBuilder::LoadInclude(const std::wstring& source, CDialogBuilder& builder) const {
    // Digits only, and only for resource-built documents: "101" loads resource 101 of the same
    // type; "0" or values from 65536 up fail, including a wcstoul overflow to ULONG_MAX.
    if (m_bFromResource && source.find_first_not_of(L"0123456789") == std::wstring::npos) {
        unsigned long id = std::wcstoul(source.c_str(), nullptr, 10);
        LPCTSTR type = m_wTypeId ? MAKEINTRESOURCEW(m_wTypeId) : m_sType.c_str();
        return id > 0 && id < 65536 && builder.LoadResource(MAKEINTRESOURCEW(id), type);
    }
    // Otherwise the same rule as Create: markup text when it starts with '<', else a file name,
    // even when it is all digits. BuildInclude has already rejected an empty source.
    return source[0] == L'<' ? builder.m_xml.Load(source) : builder.m_xml.LoadFromFile(source);
}

CControlUI* CDialogBuilder::BuildInclude(const CMarkupNode& node, CControlUI* pParent,
                                         CPaintManagerUI* pManager, std::unique_ptr<CControlUI>& orphan) {
    const std::wstring& source = node.GetAttributeValue(std::wstring(L"source"));
    // Count defaults to 1; zero, negative or unreadable values skip the Include; e.g. 5000 is cut
    // to 1000.
    long count = ToLong(node.GetAttributeValue(std::wstring(L"count")), 1);
    if (source.empty() || count <= 0) return nullptr;
    if (count > kMaxIncludeCount) count = kMaxIncludeCount;
    // Reaching either limit skips the Include quietly; it is not a failure.
    if (g_includeDepth >= kMaxIncludeDepth || g_includeBuilds >= kMaxIncludeBuilds) return nullptr;
    // One builder loads the source once and builds every copy from the same markup.
    CDialogBuilder builder;
    if (!LoadInclude(source, builder)) return nullptr;
    ++g_includeDepth;
    // The counter rises before each build. E.g. at 9998 with count 5, two copies are built, then
    // 10001 ends the loop; the counter stays above the limit, so every later Include in this
    // window is skipped.
    for (long i = 0; i < count && ++g_includeBuilds <= kMaxIncludeBuilds; ++i) {
        // The nested Create sees a depth above zero, so it keeps the shared total; it also
        // registers the included root's resources with pManager.
        CControlUI* built = builder.Create(m_pCallback, pManager, pParent);
        if (builder.m_bFailed) {
            m_bFailed = true;
            break;
        }
        // With a parent, the parent owns every copy already. Without one, only the first copy
        // can have an owner; the others are dropped at once.
        if (pParent != nullptr) continue;
        std::unique_ptr<CControlUI> copy(built);
        if (orphan == nullptr) orphan = std::move(copy);
    }
    // Reached after a break as well, so the depth is always restored.
    --g_includeDepth;
    return pParent == nullptr ? orphan.get() : nullptr;
}

void CDialogBuilder::BuildTreeNode(const CMarkupNode& node, CControlUI* pParent, CTreeNodeUI* parentTreeNode,
                                   CPaintManagerUI* pManager) {
    // owned keeps the node until its parent node or the tree view accepts it; a refused node is
    // freed on return.
    auto owned = std::make_unique<CTreeNodeUI>();
    CTreeNodeUI* treeNode = owned.get();
    // Inside a tree node the new node joins its parent node before its own attributes and
    // children are applied.
    if (parentTreeNode != nullptr) {
        // A refusal drops this element and its children but does not fail the build.
        if (!parentTreeNode->AddChildNode(treeNode)) return;
        owned.release();
    }
    ApplyAttributes(node, L"TreeNode", treeNode, pManager);
    if (node.HasChildren()) {
        // treeNode is the parent here, so Parse finds its TreeNode interface: nested TreeNode
        // elements join it as child nodes and other controls go into its row.
        Parse(node, treeNode, pManager);
        if (m_bFailed) return;
    }
    if (parentTreeNode != nullptr) return;
    // A top-level tree node must sit directly in a tree view; under anything else, or with no
    // parent, the whole build fails.
    auto* treeView = pParent ? static_cast<ITreeViewUI*>(pParent->GetInterface(L"TreeView")) : nullptr;
    if (treeView == nullptr) {
        m_bFailed = true;
        return;
    }
    // If the tree view refuses the node it is freed, without failing the build.
    if (treeView->AddNode(treeNode)) owned.release();
}

std::unique_ptr<CControlUI> CDialogBuilder::NewControl(const std::wstring& name) const {
    std::unique_ptr<CControlUI> control(CreateKnownControl(name));
    // control is checked before each factory is called, so the first factory to return a control
    // wins and later ones are not asked.
    for (LPCREATECONTROL factory : CPaintManagerUI::GetPlugins()) {
        if (control != nullptr) break;
        control.reset(factory(name.c_str()));
    }
    if (control == nullptr && m_pCallback != nullptr) control.reset(m_pCallback->CreateControl(name.c_str()));
    return control;
}

CControlUI* CDialogBuilder::BuildControl(const CMarkupNode& node, CControlUI* pParent,
                                         CTreeNodeUI* parentTreeNode, CPaintManagerUI* pManager,
                                         std::unique_ptr<CControlUI>& orphan) {
    const std::wstring& name = node.GetName();
    std::unique_ptr<CControlUI> control = NewControl(name);
    // An element no creator knows is skipped with its whole subtree; that is not a failure.
    if (control == nullptr) return nullptr;
    if (node.HasChildren()) {
        // Children are built into the control before it joins its parent and before its own
        // attributes are applied.
        Parse(node, control.get(), pManager);
        if (m_bFailed) return nullptr;
    }
    CControlUI* built = control.get();
    if (pParent == nullptr) {
        orphan = std::move(control);
    } else if (!Attach(node, std::move(control), pParent, parentTreeNode)) {
        return nullptr;
    }
    // The defaults are looked up by the element name as written, so "VBox" and "VerticalLayout"
    // can have different defaults.
    ApplyAttributes(node, name, built, pManager);
    // Bound again, and initialised, when the root is attached to the paint manager.
    if (pManager != nullptr) built->SetManager(nullptr, built->GetParent(), false);
    return built;
}

bool CDialogBuilder::Attach(const CMarkupNode& node, std::unique_ptr<CControlUI> control, CControlUI* pParent,
                            CTreeNodeUI* parentTreeNode) {
    if (IsTrue(node.GetAttributeValue(std::wstring(L"cover")))) {
        // A cover needs a parent with the Container interface; otherwise the whole build fails.
        auto* container = static_cast<CContainerUI*>(pParent->GetInterface(L"Container"));
        if (container == nullptr) {
            m_bFailed = true;
            return false;
        }
        // SetCover receives the raw pointer and the cover counts as attached whatever SetCover
        // does with it.
        container->SetCover(control.release());
        return true;
    }
    IContainerUI* container = nullptr;
    if (parentTreeNode != nullptr) {
        // Controls inside a tree node go into the node's horizontal row, not into the node itself.
        container = parentTreeNode->GetTreeNodeHorizontal();
    } else {
        container = static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer"));
        if (container == nullptr) {
            m_bFailed = true;
            return false;
        }
    }
    // A refused control is dropped here and its element skipped.
    if (!container->Add(control.get())) return false;
    control.release();
    return true;
}

void CDialogBuilder::ApplyAttributes(const CMarkupNode& node, const std::wstring& defaultsName,
                                     CControlUI* control, CPaintManagerUI* pManager) {
    if (pManager != nullptr) {
        // The manager is bound first, and the control keeps its current parent.
        control->SetManager(pManager, control->GetParent(), false);
        if (const std::wstring* defaults = pManager->GetDefaultAttributeList(defaultsName))
            control->ApplyAttributeList(defaults->c_str());
    }
    // After the defaults, so that the element's own attributes win.
    for (int i = 0; i < node.GetAttributeCount(); ++i)
        control->SetAttribute(node.GetAttributeName(i).c_str(), node.GetAttributeValue(i).c_str());
}
