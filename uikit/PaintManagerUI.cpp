#include "uikit/PaintManagerUI.h"

#include <algorithm>
#include <cstring>

#include "uikit/ControlUI.h"
#include "uikit/ZipArchive.h"

namespace {

// Listener lists hold each listener once; adding a null or present one, or removing an absent
// one, fails.
template <typename T>
bool AddListener(std::vector<T*>& list, T* listener) {
    if (listener == nullptr || std::find(list.begin(), list.end(), listener) != list.end()) return false;
    list.push_back(listener);
    return true;
}

template <typename T>
bool RemoveListener(std::vector<T*>& list, T* listener) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

constexpr UINT_PTR kLayeredTimerId = 8192;
constexpr UINT kLayeredTimerMs = 10;
constexpr UINT WM_UI_ASYNCNOTIFY = WM_APP + 0x2001;

typedef BOOL(WINAPI* UpdateLayeredWindowProc)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*,
                                              DWORD);

// Process-wide state of the toolkit; lives until the process ends.
struct Globals {
    HINSTANCE instance = nullptr;
    std::wstring resourcePath;
    std::wstring zipName;  // type 2
    bool zipCached = false;
    bool zipIsMemory = false;
    std::unique_ptr<CZipArchive> cachedZip;  // memory block or cached file
    std::vector<uint8_t> resourceBlock;      // copy of a ZIPRES resource
    std::vector<LPCREATECONTROL> plugins;
    std::map<int, std::wstring> languages;
    std::vector<CPaintManagerUI*> managers;
    std::map<std::wstring, std::shared_ptr<TImageInfo>> sharedImages;
    std::map<int, std::unique_ptr<TFontInfo>> sharedFonts;
    std::map<std::wstring, std::wstring> sharedDefaults;
    bool updateLayeredLooked = false;
    UpdateLayeredWindowProc updateLayered = nullptr;
};

Globals& G() {
    static Globals* globals = new Globals;
    return *globals;
}

UpdateLayeredWindowProc GetUpdateLayeredWindow() {
    Globals& g = G();
    if (!g.updateLayeredLooked) {
        g.updateLayeredLooked = true;
        HMODULE user32 = GetModuleHandleW(L"User32.dll");
        if (user32) {
            g.updateLayered = reinterpret_cast<UpdateLayeredWindowProc>(
                reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow")));
        }
    }
    return g.updateLayered;
}

bool ReadFileBytes(const std::wstring& path, std::vector<uint8_t>& out, size_t limit) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok =
        GetFileSizeEx(file, &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= limit;
    if (ok) {
        out.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &read, nullptr) && read == out.size();
    }
    CloseHandle(file);
    return ok;
}

// A font as the markup describes it. A font registered by id and the same element taken as the
// default font must draw alike, so both come from here. Null when GDI cannot create it.
std::unique_ptr<TFontInfo> MakeFontInfo(const std::wstring& name, int size, bool bold, bool underline,
                                        bool italic) {
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfHeight = -size;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = underline ? TRUE : FALSE;
    lf.lfItalic = italic ? TRUE : FALSE;
    lf.lfQuality = CLEARTYPE_QUALITY;
    wcsncpy(lf.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    auto info = std::make_unique<TFontInfo>();
    info->hFont.reset(CreateFontIndirectW(&lf));
    if (!info->hFont) return nullptr;
    info->sFontName = name;
    info->iSize = size;
    info->bBold = bold;
    info->bUnderline = underline;
    info->bItalic = italic;
    return info;
}

CControlUI* CALLBACK FindControlFromPoint(CControlUI* pThis, LPVOID pData) {
    const POINT* pt = static_cast<const POINT*>(pData);
    return PtInRect(&pThis->GetPos(), *pt) ? pThis : nullptr;
}

CControlUI* CALLBACK FindControlFromName(CControlUI* pThis, LPVOID pData) {
    const std::wstring* name = static_cast<const std::wstring*>(pData);
    return pThis->GetName() == *name ? pThis : nullptr;
}

bool IsEmpty(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}

// After input events: a handler may have destroyed the window and the object that owns this
// manager. Then the message counts as handled, so the window class touches nothing more.
bool Gone(const std::shared_ptr<bool>& alive, LRESULT& lRes) {
    if (*alive) return false;
    lRes = 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- process-wide settings

CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {}

CPaintManagerUI::~CPaintManagerUI() {
    Detach();
    *m_alive = false;
}

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
    G().instance = instance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
    return G().instance;
}

std::wstring CPaintManagerUI::GetInstancePath() {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(G().instance, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring result(path, n);
    size_t slash = result.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : result.substr(0, slash + 1);
}

void CPaintManagerUI::SetResourcePath(const std::wstring& path) {
    std::wstring p = path;
    if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p += L'\\';
    G().resourcePath = p;
}

const std::wstring& CPaintManagerUI::GetResourcePath() {
    return G().resourcePath;
}

void CPaintManagerUI::SetResourceZip(const std::wstring& zipFile, bool cache) {
    Globals& g = G();
    if (g.zipName == zipFile && !g.zipIsMemory && (g.cachedZip || !cache)) return;
    g.zipName = zipFile;
    g.zipIsMemory = false;
    g.zipCached = cache;
    g.cachedZip.reset();
    if (cache) {
        std::vector<uint8_t> bytes;
        auto zip = std::make_unique<CZipArchive>();
        if (ReadFileBytes(g.resourcePath + zipFile, bytes, 256u * 1024 * 1024) &&
            zip->OpenCopy(std::move(bytes)))
            g.cachedZip = std::move(zip);
    }
}

void CPaintManagerUI::SetResourceZipBlock(const void* data, size_t size) {
    Globals& g = G();
    g.zipName = L"membuffer";
    g.zipIsMemory = true;
    g.zipCached = true;
    g.cachedZip = std::make_unique<CZipArchive>();
    if (!g.cachedZip->Open(static_cast<const uint8_t*>(data), size)) g.cachedZip.reset();
}

bool CPaintManagerUI::IsResourceZip() {
    return !G().zipName.empty();
}

const std::wstring& CPaintManagerUI::GetResourceZip() {
    return G().zipName;
}

bool CPaintManagerUI::ReadZipFile(const std::wstring& name, std::vector<uint8_t>& out, std::wstring* error) {
    Globals& g = G();
    out.clear();
    CZipArchive local;
    const CZipArchive* zip = g.cachedZip.get();
    if (zip == nullptr) {
        std::vector<uint8_t> bytes;
        if (g.zipIsMemory || !ReadFileBytes(g.resourcePath + g.zipName, bytes, 256u * 1024 * 1024) ||
            !local.OpenCopy(std::move(bytes))) {
            if (error) *error = L"Error opening zip file";
            return false;
        }
        zip = &local;
    }
    int index = zip->Find(name);
    if (index < 0) {
        if (error) *error = L"Could not find ziped file";
        return false;
    }
    if (!zip->Extract(index, out)) {
        if (error) *error = L"Could not unzip file";
        return false;
    }
    return true;
}

bool CPaintManagerUI::ReadSkinFile(const std::wstring& name, std::vector<uint8_t>& out) {
    if (IsResourceZip()) return ReadZipFile(name, out, nullptr);
    // Without a resource path the name would be looked up in whatever the current folder is.
    if (G().resourcePath.empty()) return false;
    return ReadFileBytes(G().resourcePath + name, out, 64u * 1024 * 1024);
}

bool CPaintManagerUI::LoadZipResource(HINSTANCE module, LPCTSTR id) {
    Globals& g = G();
    if (g.resourceBlock.empty()) {
        HRSRC res = FindResourceW(module, id, L"ZIPRES");
        if (res == nullptr) return false;
        HGLOBAL global = LoadResource(module, res);
        if (global == nullptr) return false;
        DWORD size = SizeofResource(module, res);
        if (size == 0) return false;
        const void* data = LockResource(global);
        if (data == nullptr) return false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        g.resourceBlock.assign(bytes, bytes + size);
        FreeResource(global);
    }
    SetResourceZipBlock(g.resourceBlock.data(), g.resourceBlock.size());
    return true;
}

void CPaintManagerUI::MessageLoop() {
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool CPaintManagerUI::TranslateMessage(const LPMSG pMsg) {
    if (pMsg == nullptr || pMsg->hwnd == nullptr) return false;
    // A filter may destroy its window (and manager): walk a copy and skip the ones gone.
    std::vector<CPaintManagerUI*> managers = G().managers;
    for (CPaintManagerUI* pm : managers) {
        auto& live = G().managers;
        if (std::find(live.begin(), live.end(), pm) == live.end()) continue;
        HWND hwnd = pm->GetPaintWindow();
        if (hwnd == nullptr || (pMsg->hwnd != hwnd && !IsChild(hwnd, pMsg->hwnd))) continue;
        bool handled = false;
        pm->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, handled);
        if (handled) return true;
    }
    return false;
}

void CPaintManagerUI::AddPlugin(LPCREATECONTROL factory) {
    if (factory) G().plugins.push_back(factory);
}

const std::vector<LPCREATECONTROL>& CPaintManagerUI::GetPlugins() {
    return G().plugins;
}

void CPaintManagerUI::AddMultiLanguageString(int id, const std::wstring& text) {
    G().languages[id] = text;
}

const std::wstring* CPaintManagerUI::GetMultiLanguageString(int id) {
    auto it = G().languages.find(id);
    return it == G().languages.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveAllMultiLanguageStrings() {
    G().languages.clear();
}

// ---------------------------------------------------------------- per window

void CPaintManagerUI::Init(HWND hWnd) {
    m_hWndPaint = hWnd;
    auto& managers = G().managers;
    if (std::find(managers.begin(), managers.end(), this) == managers.end()) managers.push_back(this);
}

void CPaintManagerUI::Detach() {
    if (m_hWndPaint && m_bLayered) KillTimer(m_hWndPaint, kLayeredTimerId);
    auto& managers = G().managers;
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    m_notifiers.clear();
    m_preMessageFilters.clear();
    m_messageFilters.clear();
    m_asyncNotify.clear();
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_mouseLeaveNeeded.clear();
    m_hWndPaint = nullptr;
}

SIZE CPaintManagerUI::GetClientSize() const {
    RECT rc = {0, 0, 0, 0};
    if (m_hWndPaint) GetClientRect(m_hWndPaint, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_szInitWindowSize = {cx, cy};
    if (m_pRoot == nullptr && m_hWndPaint != nullptr) {
        SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
}

void CPaintManagerUI::SetOpacity(BYTE opacity) {
    m_nOpacity = opacity;
    if (m_hWndPaint == nullptr || m_bLayered) return;
    LONG ex = GetWindowLongW(m_hWndPaint, GWL_EXSTYLE);
    if (opacity < 255) {
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        SetLayeredWindowAttributes(m_hWndPaint, 0, opacity, LWA_ALPHA);
    } else if (ex & WS_EX_LAYERED) {
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
    }
}

void CPaintManagerUI::SetLayered(bool layered) {
    if (m_hWndPaint == nullptr || layered == m_bLayered) return;
    if (GetUpdateLayeredWindow() == nullptr) return;
    LONG style = GetWindowLongW(m_hWndPaint, GWL_STYLE);
    if (style & WS_CHILD) return;
    LONG ex = GetWindowLongW(m_hWndPaint, GWL_EXSTYLE);
    m_bLayered = layered;
    if (layered) {
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        SetTimer(m_hWndPaint, kLayeredTimerId, kLayeredTimerMs, nullptr);
        SIZE size = GetClientSize();
        Invalidate(RECT{0, 0, size.cx, size.cy});
    } else {
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
        KillTimer(m_hWndPaint, kLayeredTimerId);
        ::InvalidateRect(m_hWndPaint, nullptr, FALSE);
    }
}

void CPaintManagerUI::SetLayeredInset(const RECT& rc) {
    m_rcLayeredInset = rc;
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

void CPaintManagerUI::SetLayeredOpacity(BYTE opacity) {
    m_nLayeredOpacity = opacity;
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

void CPaintManagerUI::SetLayeredImage(const std::wstring& image) {
    m_diLayered.SetDrawString(image);
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

void CPaintManagerUI::SetWindowAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (pstrName == nullptr || pstrValue == nullptr) return;
    const std::wstring value = pstrValue;
    auto is = [pstrName](const wchar_t* name) { return _wcsicmp(pstrName, name) == 0; };
    RECT rc;
    SIZE sz;
    DWORD color;
    if (is(L"size")) {
        if (ParseSize(value, sz)) SetInitSize(sz.cx, sz.cy);
    } else if (is(L"sizebox")) {
        if (ParseRect(value, rc)) SetSizeBox(rc);
    } else if (is(L"caption")) {
        if (ParseRect(value, rc)) SetCaptionRect(rc);
    } else if (is(L"roundcorner")) {
        if (ParseSize(value, sz)) SetRoundCorner(sz.cx, sz.cy);
    } else if (is(L"mininfo")) {
        if (ParseSize(value, sz)) SetMinInfo(sz.cx, sz.cy);
    } else if (is(L"maxinfo")) {
        if (ParseSize(value, sz)) SetMaxInfo(sz.cx, sz.cy);
    } else if (is(L"showdirty")) {
        SetShowUpdateRect(value == L"true");
    } else if (IsText(pstrName, L"noactivate")) {
        SetNoActivate(value == L"true");
    } else if (is(L"opacity")) {
        SetOpacity(static_cast<BYTE>(std::min(255L, std::max(0L, std::wcstol(pstrValue, nullptr, 10)))));
    } else if (IsText(pstrName, L"layeredopacity")) {
        SetLayeredOpacity(
            static_cast<BYTE>(std::min(255L, std::max(0L, std::wcstol(pstrValue, nullptr, 10)))));
    } else if (IsText(pstrName, L"layeredimage")) {
        SetLayered(true);
        SetLayeredImage(value);
    } else if (is(L"disabledfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultDisabledColor = color;
    } else if (is(L"defaultfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultFontColor = color;
    } else if (is(L"linkfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultLinkFontColor = color;
    } else if (is(L"linkhoverfontcolor")) {
        if (ParseColor(value, color)) m_dwDefaultLinkHoverFontColor = color;
    } else if (is(L"selectedcolor")) {
        if (ParseColor(value, color)) m_dwDefaultSelectedBkColor = color;
    } else {
        m_customAttributes[pstrName] = value;
    }
}

const std::wstring* CPaintManagerUI::GetWindowCustomAttribute(const std::wstring& name) const {
    auto it = m_customAttributes.find(name);
    return it == m_customAttributes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- resources

std::shared_ptr<TImageInfo> CPaintManagerUI::GetImage(const std::wstring& name) {
    auto it = m_images.find(name);
    if (it != m_images.end()) return it->second;
    auto shared = G().sharedImages.find(name);
    if (shared != G().sharedImages.end()) return shared->second;
    return nullptr;
}

bool CPaintManagerUI::HasImage(const std::wstring& name) const {
    return m_images.count(name) != 0 || G().sharedImages.count(name) != 0;
}

std::shared_ptr<TImageInfo> CPaintManagerUI::GetImageEx(const std::wstring& name, const std::wstring& type,
                                                        DWORD mask, bool useMask, bool useHSL) {
    // An image string with its own mask gets its own copy; without one, the image registered
    // under the name (by an Image element, with that element's mask) is shared.
    std::wstring key = name;
    if (useMask) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L"|%06lX", static_cast<unsigned long>(mask & 0x00FFFFFF));
        key += suffix;
    }
    if (HasImage(key)) return GetImage(key);
    auto image = CRenderEngine::LoadImage(name, type, mask, useMask);
    m_images[key] = image;  // a failed load is remembered too, so it is not tried again
    return image;
}

std::shared_ptr<TImageInfo> CPaintManagerUI::AddImage(const std::wstring& name, const std::wstring& type,
                                                      DWORD mask, bool useMask, bool useHSL, bool shared) {
    if (name.empty()) return nullptr;
    auto& map = shared ? G().sharedImages : m_images;
    // A failed load is remembered too (null), so it is not tried again.
    auto image = CRenderEngine::LoadImage(name, type, mask, useMask);
    map[name] = image;
    return image;
}

HFONT CPaintManagerUI::AddFont(int id, const std::wstring& name, int size, bool bold, bool underline,
                               bool italic, bool shared) {
    std::unique_ptr<TFontInfo> info = MakeFontInfo(name, size, bold, underline, italic);
    if (!info) return nullptr;
    HFONT font = info->hFont.get();
    (shared ? G().sharedFonts : m_fonts)[id] = std::move(info);
    return font;
}

const TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
    auto it = m_fonts.find(id);
    if (it != m_fonts.end()) return it->second.get();
    auto shared = G().sharedFonts.find(id);
    if (shared != G().sharedFonts.end()) return shared->second.get();
    return GetDefaultFontInfo();
}

HFONT CPaintManagerUI::GetFont(int id) {
    const TFontInfo* info = GetFontInfo(id);
    return info ? info->hFont.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void CPaintManagerUI::SetDefaultFont(const std::wstring& name, int size, bool bold, bool underline,
                                     bool italic, bool /*shared*/) {
    // The default font is the window's own fallback; fonts meant for every window are shared
    // by id through AddFont.
    std::unique_ptr<TFontInfo> info = MakeFontInfo(name, size, bold, underline, italic);
    if (info) m_defaultFont = std::move(info);
}

const TFontInfo* CPaintManagerUI::GetDefaultFontInfo() {
    if (!m_defaultFont) {
        LOGFONTW lf = {};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
        auto info = std::make_unique<TFontInfo>();
        info->hFont.reset(CreateFontIndirectW(&lf));
        info->sFontName = lf.lfFaceName;
        info->iSize = -lf.lfHeight;
        m_defaultFont = std::move(info);
    }
    return m_defaultFont.get();
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlName, const std::wstring& list,
                                              bool shared) {
    (shared ? G().sharedDefaults : m_defaultAttributes)[controlName] = list;
}

const std::wstring* CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlName) const {
    auto it = m_defaultAttributes.find(controlName);
    if (it != m_defaultAttributes.end()) return &it->second;
    auto shared = G().sharedDefaults.find(controlName);
    if (shared != G().sharedDefaults.end()) return &shared->second;
    return nullptr;
}

// ---------------------------------------------------------------- control tree

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    if (pControl == nullptr) return false;
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_mouseLeaveNeeded.clear();
    delete old;
    m_pRoot = pControl;
    m_bUpdateNeeded = true;
    m_bFirstLayout = true;
    InitControls(pControl);
    EnsureLayout();
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
    return true;
}

CControlUI* CPaintManagerUI::DetachRoot() {
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    return root;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (pControl == nullptr) return false;
    pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    ForgetControl(pControl);
}

void CPaintManagerUI::ForgetControl(CControlUI* pControl) {
    if (pControl == nullptr) return;
    if (m_pFocus == pControl) m_pFocus = nullptr;
    if (m_pEventHover == pControl) m_pEventHover = nullptr;
    if (m_pEventClick == pControl) {
        m_pEventClick = nullptr;
        if (m_hWndPaint && ::GetCapture() == m_hWndPaint) ReleaseCapture();
    }
    m_mouseLeaveNeeded.erase(std::remove(m_mouseLeaveNeeded.begin(), m_mouseLeaveNeeded.end(), pControl),
                             m_mouseLeaveNeeded.end());
    m_asyncNotify.erase(std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                                       [pControl](const TNotifyUI& n) { return n.pSender == pControl; }),
                        m_asyncNotify.end());
    for (auto& group : m_optionGroups) {
        group.second.erase(std::remove(group.second.begin(), group.second.end(), pControl),
                           group.second.end());
    }
}

void CPaintManagerUI::EnsureLayout() {
    if (m_pRoot == nullptr || m_hWndPaint == nullptr) return;
    if (!m_bUpdateNeeded && !m_pRoot->IsUpdateNeeded()) return;
    m_bUpdateNeeded = false;
    SIZE size = GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) {
        m_bUpdateNeeded = true;
        return;
    }
    m_pRoot->SetPos(RECT{0, 0, size.cx, size.cy}, true);
    m_bFirstLayout = false;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (m_pRoot == nullptr) return nullptr;
    const_cast<CPaintManagerUI*>(this)->EnsureLayout();
    CControlUI* found =
        m_pRoot->FindControl(FindControlFromPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
    return found && found->GetManager() == this ? found : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    if (m_pRoot == nullptr) return nullptr;
    std::wstring wanted = name;
    return m_pRoot->FindControl(FindControlFromName, &wanted, UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const {
    if (pParent == nullptr) pParent = m_pRoot;
    if (pParent == nullptr) return nullptr;
    return pParent->FindControl(FindControlFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    if (pControl == m_pFocus) return;
    if (m_pFocus != nullptr) {
        CControlUI* old = m_pFocus;
        m_pFocus = nullptr;
        SendEvent(old, UIEVENT_KILLFOCUS, m_ptLastMousePos, 0);
    }
    if (pControl != nullptr && pControl->GetManager() == this && pControl->IsVisible() &&
        pControl->IsEnabled()) {
        m_pFocus = pControl;
        SendEvent(pControl, UIEVENT_SETFOCUS, m_ptLastMousePos, 0);
    }
}

void CPaintManagerUI::AddMouseLeaveNeeded(CControlUI* pControl) {
    if (std::find(m_mouseLeaveNeeded.begin(), m_mouseLeaveNeeded.end(), pControl) == m_mouseLeaveNeeded.end())
        m_mouseLeaveNeeded.push_back(pControl);
}

bool CPaintManagerUI::AddOptionGroup(const std::wstring& group, CControlUI* pControl) {
    auto& list = m_optionGroups[group];
    if (std::find(list.begin(), list.end(), pControl) != list.end()) return false;
    list.push_back(pControl);
    return true;
}

std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::wstring& group) {
    auto it = m_optionGroups.find(group);
    return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& group, CControlUI* pControl) {
    auto it = m_optionGroups.find(group);
    if (it == m_optionGroups.end()) return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), pControl), it->second.end());
}

// ---------------------------------------------------------------- notifications

bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
    return AddListener(m_notifiers, pControl);
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
    return RemoveListener(m_notifiers, pControl);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    msg.ptMouse = m_ptLastMousePos;
    msg.dwTimestamp = GetTickCount();
    if (async) {
        m_asyncNotify.push_back(msg);
        if (m_hWndPaint) ::PostMessageW(m_hWndPaint, WM_UI_ASYNCNOTIFY, 0, 0);
        return;
    }
    // A notifier may destroy the window, and with it this manager: stop as soon as that happens.
    std::shared_ptr<bool> alive = m_alive;
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* notifier : notifiers) {
        if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) continue;
        notifier->Notify(msg);
        if (!*alive) return;
    }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, const std::wstring& type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.pSender = pControl;
    msg.sType = type;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) {
    return AddListener(m_preMessageFilters, pFilter);
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveListener(m_preMessageFilters, pFilter);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    return AddListener(m_messageFilters, pFilter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    return RemoveListener(m_messageFilters, pFilter);
}

LRESULT CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    std::shared_ptr<bool> alive = m_alive;
    std::vector<IMessageFilterUI*> filters = m_preMessageFilters;
    for (IMessageFilterUI* filter : filters) {
        bHandled = false;
        LRESULT lResult = filter->MessageHandler(uMsg, wParam, lParam, bHandled);
        if (bHandled || !*alive) {
            bHandled = true;
            return lResult;
        }
    }
    bHandled = false;
    return 0;
}

// ---------------------------------------------------------------- input

void CPaintManagerUI::SendEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam, LPARAM lParam) {
    if (pControl == nullptr || pControl->GetManager() != this) return;
    TEventUI event;
    event.Type = type;
    event.pSender = pControl;
    event.ptMouse = pt;
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = static_cast<WORD>(wParam);
    event.dwTimestamp = GetTickCount();
    if (type == UIEVENT_KEYDOWN || type == UIEVENT_KEYUP || type == UIEVENT_CHAR || type == UIEVENT_SYSKEY) {
        event.chKey = static_cast<wchar_t>(wParam);
        event.wKeyState = 0;
    }
    pControl->Event(event);
}

void CPaintManagerUI::OnMouseMove(POINT pt, WPARAM wParam) {
    if (!m_bMouseTracking && m_hWndPaint) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE | TME_HOVER, m_hWndPaint, HOVER_DEFAULT};
        TrackMouseEvent(&tme);
        m_bMouseTracking = true;
    }
    m_ptLastMousePos = pt;
    std::shared_ptr<bool> alive = m_alive;
    CControlUI* pNew = FindControl(pt);
    if (m_pEventClick == nullptr && pNew != m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = nullptr;
        if (old) SendEvent(old, UIEVENT_MOUSELEAVE, pt, wParam);
        if (!*alive) return;
        std::vector<CControlUI*> waiting;
        waiting.swap(m_mouseLeaveNeeded);
        for (CControlUI* c : waiting) {
            if (c != old && c != pNew) SendEvent(c, UIEVENT_MOUSELEAVE, pt, wParam);
            if (!*alive) return;
        }
        // The leave handlers may have removed controls: look again.
        pNew = FindControl(pt);
        if (pNew) {
            SendEvent(pNew, UIEVENT_MOUSEENTER, pt, wParam);
            if (!*alive) return;
            m_pEventHover = pNew;
        }
    }
    CControlUI* target = m_pEventClick ? m_pEventClick : pNew;
    if (target) SendEvent(target, UIEVENT_MOUSEMOVE, pt, wParam);
}

void CPaintManagerUI::OnButtonDown(POINT pt, WPARAM wParam, int type) {
    if (type == UIEVENT_BUTTONDOWN && !m_bNoActivate && m_hWndPaint) ::SetFocus(m_hWndPaint);
    m_ptLastMousePos = pt;
    CControlUI* c = FindControl(pt);
    if (c == nullptr) return;
    std::shared_ptr<bool> alive = m_alive;
    if (type == UIEVENT_BUTTONDOWN) {
        SetFocus(c);
        if (!*alive || c->GetManager() != this) return;
    }
    m_pEventClick = c;
    if (m_hWndPaint) SetCapture(m_hWndPaint);
    SendEvent(c, type, pt, wParam);
}

void CPaintManagerUI::OnButtonUp(POINT pt, WPARAM wParam) {
    m_ptLastMousePos = pt;
    if (m_pEventClick == nullptr) return;
    CControlUI* c = m_pEventClick;
    m_pEventClick = nullptr;
    if (m_hWndPaint && ::GetCapture() == m_hWndPaint) ReleaseCapture();
    SendEvent(c, UIEVENT_BUTTONUP, pt, wParam);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (m_hWndPaint == nullptr) return false;
    std::shared_ptr<bool> alive = m_alive;
    if (RunMessageFilters(uMsg, wParam, lParam, lRes)) return true;
    switch (uMsg) {
        case WM_UI_ASYNCNOTIFY:
            return OnAsyncNotify(lRes);
        case WM_CLOSE:
            return OnCloseMessage();
        case WM_ERASEBKGND:
            lRes = 1;  // painting covers the whole dirty rectangle
            return true;
        case WM_SHOWWINDOW:
            OnShowWindowMessage(wParam);
            return false;
        case WM_MOUSEACTIVATE:
            return OnMouseActivateMessage(lRes);
        case WM_PAINT:
            OnPaintMessage();
            lRes = 0;
            return true;
        case WM_SIZE:
            OnSizeMessage();
            return false;
        case WM_TIMER:
            return OnTimerMessage(wParam, lRes);
        case WM_SETCURSOR:
            return OnSetCursorMessage(wParam, lParam, lRes);
        default:
            // Input still gets the default handling, unless a handler destroyed the window.
            return OnInputMessage(uMsg, wParam, lParam) && Gone(alive, lRes);
    }
}

bool CPaintManagerUI::OnInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (uMsg) {
        case WM_MOUSELEAVE:
            OnMouseLeaveMessage();
            return true;
        case WM_MOUSEHOVER:
            m_bMouseTracking = false;
            return true;
        case WM_MOUSEMOVE:
            OnMouseMove(pt, wParam);
            return true;
        case WM_LBUTTONDOWN:
            OnButtonDown(pt, wParam, UIEVENT_BUTTONDOWN);
            return true;
        case WM_LBUTTONDBLCLK:
            OnButtonDown(pt, wParam, UIEVENT_DBLCLICK);
            return true;
        case WM_LBUTTONUP:
            OnButtonUp(pt, wParam);
            return true;
        case WM_RBUTTONDOWN:
            OnRightButtonDown(pt, wParam);
            return true;
        case WM_MOUSEWHEEL:
            OnMouseWheelMessage(pt, wParam, lParam);
            return true;
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_KEYUP:
            return OnKeyMessage(uMsg, wParam, lParam);
        default:
            return false;
    }
}

bool CPaintManagerUI::RunMessageFilters(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    std::vector<IMessageFilterUI*> filters = m_messageFilters;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        LRESULT r = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled || !*alive) {
            lRes = r;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::OnAsyncNotify(LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    std::vector<TNotifyUI> pending;
    pending.swap(m_asyncNotify);
    for (TNotifyUI& msg : pending) {
        std::vector<INotifyUI*> notifiers = m_notifiers;
        for (INotifyUI* n : notifiers) {
            n->Notify(msg);
            if (!*alive) return true;
        }
    }
    lRes = 0;
    return true;
}

bool CPaintManagerUI::OnCloseMessage() {
    // Let go of hover and capture before the window goes. Handled only when that destroyed it.
    std::shared_ptr<bool> alive = m_alive;
    if (m_pEventHover) {
        CControlUI* hover = m_pEventHover;
        m_pEventHover = nullptr;
        SendEvent(hover, UIEVENT_MOUSELEAVE, m_ptLastMousePos, 0);
        if (!*alive) return true;
    }
    if (m_pEventClick) {
        CControlUI* click = m_pEventClick;
        m_pEventClick = nullptr;
        SendEvent(click, UIEVENT_BUTTONUP, POINT{-1, -1}, 0);
        if (!*alive) return true;
    }
    return false;
}

void CPaintManagerUI::OnShowWindowMessage(WPARAM shown) {
    // A layered window shows nothing until its first frame: push it now rather than on the next
    // timer tick.
    if (shown && m_bLayered && !IsEmpty(m_rcDirty)) Paint();
}

bool CPaintManagerUI::OnMouseActivateMessage(LRESULT& lRes) {
    if (!m_bNoActivate) return false;
    lRes = MA_NOACTIVATE;
    return true;
}

void CPaintManagerUI::OnPaintMessage() {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWndPaint, &ps);
    if (m_bLayered) {
        // Layered frames are pushed by the timer, never drawn into the window's DC.
        Invalidate(ps.rcPaint);
    } else {
        RECT rc = ps.rcPaint;
        UnionRect(&rc, &rc, &m_rcDirty);
        m_rcDirty = {0, 0, 0, 0};
        PaintDirect(hdc, rc);
    }
    EndPaint(m_hWndPaint, &ps);
}

void CPaintManagerUI::OnSizeMessage() {
    m_bUpdateNeeded = true;
    if (m_pRoot) m_pRoot->NeedUpdate();
    EnsureLayout();
    SIZE size = GetClientSize();
    Invalidate(RECT{0, 0, size.cx, size.cy});
}

bool CPaintManagerUI::OnTimerMessage(WPARAM id, LRESULT& lRes) {
    if (id != kLayeredTimerId) return false;
    OnLayeredTimer();
    lRes = 0;
    return true;
}

bool CPaintManagerUI::OnSetCursorMessage(WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (LOWORD(lParam) != HTCLIENT) return false;
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(m_hWndPaint, &cursor);
    CControlUI* c = FindControl(cursor);
    if (c == nullptr) return false;
    SendEvent(c, UIEVENT_SETCURSOR, cursor, wParam, lParam);
    lRes = TRUE;
    return true;
}

void CPaintManagerUI::OnMouseLeaveMessage() {
    m_bMouseTracking = false;
    if (m_pEventClick == nullptr) OnMouseMove(POINT{-1, -1}, 0);
}

void CPaintManagerUI::OnRightButtonDown(POINT pt, WPARAM wParam) {
    m_ptLastMousePos = pt;
    CControlUI* c = FindControl(pt);
    if (c) SendEvent(c, UIEVENT_RBUTTONDOWN, pt, wParam);
}

void CPaintManagerUI::OnMouseWheelMessage(POINT screenPt, WPARAM wParam, LPARAM lParam) {
    POINT pt = screenPt;  // the wheel reports screen coordinates
    ScreenToClient(m_hWndPaint, &pt);
    CControlUI* c = FindControl(pt);
    if (c) SendEvent(c, UIEVENT_SCROLLWHEEL, pt, wParam, lParam);
}

bool CPaintManagerUI::OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Keys go to the focused control only; without one the window handles them.
    if (m_pFocus == nullptr) return false;
    int type = uMsg == WM_CHAR ? UIEVENT_CHAR : (uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_KEYUP);
    SendEvent(m_pFocus, type, m_ptLastMousePos, wParam, lParam);
    return true;
}

// ---------------------------------------------------------------- painting

void CPaintManagerUI::Invalidate(const RECT& rc) {
    if (m_hWndPaint == nullptr || IsEmpty(rc)) return;
    SIZE size = GetClientSize();
    RECT client = {0, 0, size.cx, size.cy};
    RECT cut;
    if (!IntersectRect(&cut, &rc, &client)) return;
    if (IsEmpty(m_rcDirty)) {
        m_rcDirty = cut;
    } else {
        UnionRect(&m_rcDirty, &m_rcDirty, &cut);
    }
    if (!m_bLayered) ::InvalidateRect(m_hWndPaint, &cut, FALSE);
}

bool CPaintManagerUI::EnsureOffscreen(int cx, int cy) {
    if (m_offscreenBitmap && m_szOffscreen.cx == cx && m_szOffscreen.cy == cy) return true;
    m_offscreenDC.reset();
    m_offscreenBitmap.reset();
    m_pOffscreenBits = nullptr;
    m_szOffscreen = {0, 0};
    ScopedWindowDC windowDC(m_hWndPaint);
    ScopedMemoryDC dc(CreateCompatibleDC(windowDC.get()));
    if (!dc) return false;
    BYTE* bits = nullptr;
    ScopedBitmap bitmap = CRenderEngine::CreateARGB32Bitmap(windowDC.get(), cx, cy, &bits);
    if (!bitmap || bits == nullptr) return false;
    std::memset(bits, 0, static_cast<size_t>(cx) * cy * 4);
    SelectObject(dc.get(), bitmap.get());  // the DC is deleted before the bitmap (member order)
    m_offscreenBitmap = std::move(bitmap);
    m_offscreenDC = std::move(dc);
    m_pOffscreenBits = bits;
    m_szOffscreen = {cx, cy};
    return true;
}

void CPaintManagerUI::RenderTree(HDC hdc, const RECT& rcPaint) {
    if (m_pRoot == nullptr) return;
    ScopedSaveDC save(hdc);
    IntersectClipRect(hdc, rcPaint.left, rcPaint.top, rcPaint.right, rcPaint.bottom);
    m_pRoot->DoPaint(hdc, rcPaint);
}

void CPaintManagerUI::Paint() {
    if (m_hWndPaint == nullptr) return;
    EnsureLayout();
    if (m_bLayered) {
        RECT rc = m_rcDirty;
        m_rcDirty = {0, 0, 0, 0};
        PaintLayered(rc);
    } else {
        ::UpdateWindow(m_hWndPaint);
    }
}

void CPaintManagerUI::OnLayeredTimer() {
    if (!m_bLayered || IsIconic(m_hWndPaint) || IsEmpty(m_rcDirty)) return;
    Paint();
}

void CPaintManagerUI::PaintLayered(const RECT& rcDirtyIn) {
    SIZE size = GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) return;
    bool fresh = !(m_offscreenBitmap && m_szOffscreen.cx == size.cx && m_szOffscreen.cy == size.cy);
    if (!EnsureOffscreen(size.cx, size.cy)) return;
    RECT client = {0, 0, size.cx, size.cy};
    RECT rcDirty = fresh ? client : rcDirtyIn;
    if (!IntersectRect(&rcDirty, &rcDirty, &client)) return;
    ++m_nPaints;

    // The layered image's alpha decides the window's alpha where one is loaded.
    std::shared_ptr<TImageInfo> layered;
    if (!m_diLayered.IsEmpty()) {
        if (!m_diLayered.bLoadTried) {
            m_diLayered.bLoadTried = true;
            m_diLayered.image = GetImageEx(m_diLayered.attr.sFile, m_diLayered.attr.sResType,
                                           m_diLayered.attr.dwMask, m_diLayered.attr.bMask);
        }
        layered = m_diLayered.image;
    }
    const int stride = size.cx * 4;
    if (!layered) {
        for (int y = rcDirty.top; y < rcDirty.bottom; ++y) {
            std::memset(m_pOffscreenBits + y * stride + rcDirty.left * 4, 0,
                        (rcDirty.right - rcDirty.left) * 4);
        }
    }
    RenderTree(m_offscreenDC.get(), rcDirty);
    if (layered) {
        ScopedMemoryDC maskDC(CreateCompatibleDC(m_offscreenDC.get()));
        BYTE* maskBits = nullptr;
        ScopedBitmap mask =
            CRenderEngine::CreateARGB32Bitmap(m_offscreenDC.get(), size.cx, size.cy, &maskBits);
        if (maskDC && mask && maskBits) {
            std::memset(maskBits, 0, static_cast<size_t>(stride) * size.cy);
            {
                ScopedSelectObject select(maskDC.get(), mask.get());
                RECT inset = {m_rcLayeredInset.left, m_rcLayeredInset.top, size.cx - m_rcLayeredInset.right,
                              size.cy - m_rcLayeredInset.bottom};
                CRenderEngine::DrawImage(maskDC.get(), this, inset, rcDirty, m_diLayered);
                GdiFlush();
            }
            for (int y = rcDirty.top; y < rcDirty.bottom; ++y) {
                BYTE* row = m_pOffscreenBits + y * stride;
                const BYTE* maskRow = maskBits + y * stride;
                for (int x = rcDirty.left; x < rcDirty.right; ++x) {
                    BYTE a = maskRow[x * 4 + 3];
                    BYTE* p = row + x * 4;
                    p[0] = static_cast<BYTE>(p[0] * a / 255);
                    p[1] = static_cast<BYTE>(p[1] * a / 255);
                    p[2] = static_cast<BYTE>(p[2] * a / 255);
                    p[3] = a;
                }
            }
        }
    }
    GdiFlush();
    UpdateLayeredWindowProc update = GetUpdateLayeredWindow();
    if (update == nullptr) return;
    RECT window;
    GetWindowRect(m_hWndPaint, &window);
    POINT ptDst = {window.left, window.top};
    SIZE szDst = size;
    POINT ptSrc = {0, 0};
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, m_nLayeredOpacity, AC_SRC_ALPHA};
    ScopedWindowDC windowDC(m_hWndPaint);
    if (update(m_hWndPaint, windowDC.get(), &ptDst, &szDst, m_offscreenDC.get(), &ptSrc, 0, &bf, ULW_ALPHA))
        ++m_nLayeredUpdates;
}

void CPaintManagerUI::PaintDirect(HDC hdc, const RECT& rcDirtyIn) {
    SIZE size = GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) return;
    EnsureLayout();
    if (!EnsureOffscreen(size.cx, size.cy)) return;
    RECT client = {0, 0, size.cx, size.cy};
    RECT rc;
    if (!IntersectRect(&rc, &rcDirtyIn, &client)) return;
    ++m_nPaints;
    RenderTree(m_offscreenDC.get(), rc);
    if (m_bShowUpdateRect) CRenderEngine::DrawRect(m_offscreenDC.get(), rc, 1, 0xFFFF0000);
    GdiFlush();
    BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_offscreenDC.get(), rc.left, rc.top,
           SRCCOPY);
}

bool CPaintManagerUI::GetPaintedPixel(int x, int y, DWORD& bgra) const {
    if (m_pOffscreenBits == nullptr || x < 0 || y < 0 || x >= m_szOffscreen.cx || y >= m_szOffscreen.cy)
        return false;
    GdiFlush();
    std::memcpy(&bgra, m_pOffscreenBits + (static_cast<size_t>(y) * m_szOffscreen.cx + x) * 4, 4);
    return true;
}
