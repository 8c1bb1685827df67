// The process-wide resource registry of the paint manager: module, resource path and zip,
// plug-in factories, language strings, and the fonts and default attribute lists of each window
// and of all windows together (images: PaintManagerImages.cpp).
#include <cwchar>

#include "support/WholeFile.h"
#include "uikit/PaintManagerRegistry.h"

using paint_manager::G;
using paint_manager::Registry;

namespace paint_manager {

Registry& G() {
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace paint_manager

namespace {

// Size limits of what is read from disk whole: a skin zip archive, and one skin file beside it.
constexpr size_t kMaxZipFileBytes = 256u * 1024 * 1024;
constexpr size_t kMaxSkinFileBytes = 64u * 1024 * 1024;

bool ReadFileBytes(const std::wstring& path, std::vector<uint8_t>& out, size_t limit) {
    return ReadWholeFile(path, limit, out) == WholeFileResult::kOk;
}

// A font as the markup describes it, its size (in 96-DPI units) scaled to `dpi`. A font
// registered by id and the same element taken as the default font must draw alike, so both come
// from here. Null when GDI cannot create it.
std::unique_ptr<TFontInfo> MakeFontInfo(const std::wstring& name, int size, bool bold, bool underline,
                                        bool italic, UINT dpi) {
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfHeight = -MulDiv(size, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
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
    info->uDpi = dpi;
    return info;
}

// The same font at another scale.
std::unique_ptr<TFontInfo> RemakeFontInfo(const TFontInfo& font, UINT dpi) {
    return MakeFontInfo(font.sFontName, font.iSize, font.bBold, font.bUnderline, font.bItalic, dpi);
}

bool SameFont(const TFontInfo& a, const TFontInfo& b) {
    return a.sFontName == b.sFontName && a.iSize == b.iSize && a.bBold == b.bBold &&
           a.bUnderline == b.bUnderline && a.bItalic == b.bItalic;
}

// A font of the markup made for another scale is made again for `dpi` (kept as it was when
// GDI cannot); the system's default font (uDpi 0) is sized by the system and stays.
TFontInfo* AtDpi(std::unique_ptr<TFontInfo>& font, UINT dpi) {
    if (font && font->uDpi != 0 && font->uDpi != dpi) {
        if (std::unique_ptr<TFontInfo> again = RemakeFontInfo(*font, dpi)) font = std::move(again);
    }
    return font.get();
}

}  // namespace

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
    Registry& g = G();
    if (g.zipName == zipFile && !g.zipIsMemory && (g.cachedZip || !cache)) return;
    g.zipName = zipFile;
    g.zipIsMemory = false;
    g.zipCached = cache;
    g.cachedZip.reset();
    if (cache) {
        std::vector<uint8_t> bytes;
        auto zip = std::make_unique<CZipArchive>();
        if (ReadFileBytes(g.resourcePath + zipFile, bytes, kMaxZipFileBytes) &&
            zip->OpenCopy(std::move(bytes)))
            g.cachedZip = std::move(zip);
    }
}

void CPaintManagerUI::SetResourceZipBlock(const void* data, size_t size) {
    Registry& g = G();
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
    Registry& g = G();
    out.clear();
    CZipArchive local;
    const CZipArchive* zip = g.cachedZip.get();
    if (zip == nullptr) {
        std::vector<uint8_t> bytes;
        if (g.zipIsMemory || !ReadFileBytes(g.resourcePath + g.zipName, bytes, kMaxZipFileBytes) ||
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
    return ReadFileBytes(G().resourcePath + name, out, kMaxSkinFileBytes);
}

bool CPaintManagerUI::LoadZipResource(HINSTANCE module, LPCTSTR id) {
    Registry& g = G();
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

// ---------------------------------------------------------------- fonts, defaults

HFONT CPaintManagerUI::AddFont(int id, const std::wstring& name, int size, bool bold, bool underline,
                               bool italic, bool shared) {
    std::unique_ptr<TFontInfo> info = MakeFontInfo(name, size, bold, underline, italic, m_uDpi);
    if (!info) return nullptr;
    HFONT font = info->hFont.get();
    (shared ? G().sharedFonts : m_fonts)[id] = std::move(info);
    return font;
}

const TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
    auto it = m_fonts.find(id);
    if (it != m_fonts.end()) return AtDpi(it->second, m_uDpi);
    auto shared = G().sharedFonts.find(id);
    if (shared != G().sharedFonts.end()) {
        const TFontInfo& font = *shared->second;
        if (font.uDpi == m_uDpi) return &font;
        // Made for a window at another scale: this window draws its own copy.
        std::unique_ptr<TFontInfo>& copy = m_sharedFontCopies[id];
        if (!copy || copy->uDpi != m_uDpi || !SameFont(*copy, font)) copy = RemakeFontInfo(font, m_uDpi);
        return copy ? copy.get() : &font;
    }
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
    std::unique_ptr<TFontInfo> info = MakeFontInfo(name, size, bold, underline, italic, m_uDpi);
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
        info->uDpi = 0;  // sized by the system for its own scale
        m_defaultFont = std::move(info);
    }
    return AtDpi(m_defaultFont, m_uDpi);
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
