// Images of the paint manager: loading by name at a window's scale, the image caches of each
// window and of all windows together, and the drawing of image attributes.
#include <cwchar>
#include <utility>

#include "uikit/ImageDecoder.h"
#include "uikit/PaintManagerRegistry.h"

using paint_manager::G;

namespace {

bool IsEmptyRect(const RECT& rc) {
    return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

bool ReadResource(HINSTANCE module, LPCWSTR name, LPCWSTR type, std::vector<uint8_t>& out) {
    HRSRC res = FindResourceW(module, name, type);
    if (res == nullptr) return false;
    HGLOBAL global = LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    const void* data = global ? LockResource(global) : nullptr;
    if (data == nullptr || size == 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.assign(bytes, bytes + size);
    return true;
}

// A skin's pictures drawn for displays scaled above 100 %, beside NAME.png: NAME@1.5x.png and
// NAME@2x.png, each at its scale of the picture's size (sides rounded half up).
struct ScaledPicture {
    const wchar_t* suffix;
    int percent;
};
constexpr ScaledPicture kScaledPictures[] = {{L"@1.5x", 150}, {L"@2x", 200}};

// "image\bk.png" with "@2x" -> "image\bk@2x.png".
std::wstring ScaledPictureName(const std::wstring& name, const wchar_t* suffix) {
    const size_t slash = name.find_last_of(L"\\/");
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// The bytes of a named image: a program resource of `type`, or a skin file. Above 96 DPI the
// skin's picture made for the nearest scale at or above the window's comes first (the largest
// one above 200 %), then the other, then the picture itself; `percent` says which was read.
bool ReadImageBytes(const std::wstring& name, const std::wstring& type, UINT dpi, std::vector<uint8_t>& bytes,
                    int& percent) {
    percent = 100;
    if (!type.empty()) {
        LPCWSTR resName = name.c_str();
        bool numeric = name.find_first_not_of(L"0123456789") == std::wstring::npos && name.size() < 6;
        if (numeric) {
            unsigned long id = std::wcstoul(name.c_str(), nullptr, 10);
            if (id == 0 || id > 0xFFFF) return false;
            resName = MAKEINTRESOURCEW(id);
        }
        return ReadResource(CPaintManagerUI::GetInstance(), resName, type.c_str(), bytes);
    }
    if (dpi > kDefaultDpi) {
        const int wanted = MulDiv(static_cast<int>(dpi), 100, static_cast<int>(kDefaultDpi));
        const ScaledPicture* order[2] = {&kScaledPictures[0], &kScaledPictures[1]};
        if (wanted > kScaledPictures[0].percent) std::swap(order[0], order[1]);
        for (const ScaledPicture* scaled : order) {
            if (CPaintManagerUI::ReadSkinFile(ScaledPictureName(name, scaled->suffix), bytes)) {
                percent = scaled->percent;
                return true;
            }
        }
    }
    // A name missing from the archive or the resource path is not looked for anywhere else.
    return CPaintManagerUI::ReadSkinFile(name, bytes);
}

}  // namespace

std::shared_ptr<TImageInfo> CPaintManagerUI::LoadImage(const std::wstring& name, const std::wstring& type,
                                                       DWORD mask, bool useMask, UINT dpi) {
    if (name.empty()) return nullptr;
    if (type == L"*COLOR*") {
        DWORD color = 0;
        if (!ParseColor(name, color)) return nullptr;
        return CRenderEngine::CreateColorImage(color);
    }
    if (!IsPlausibleDpi(dpi)) dpi = kDefaultDpi;
    std::vector<uint8_t> bytes;
    int percent = 100;
    if (!ReadImageBytes(name, type, dpi, bytes, percent)) return nullptr;
    DecodedImage decoded;
    if (!DecodeImage(bytes.data(), bytes.size(), useMask, mask & 0x00FFFFFF, decoded)) return nullptr;
    const int logicalX = MulDiv(decoded.width, 100, percent);
    const int logicalY = MulDiv(decoded.height, 100, percent);
    const int width = MulDiv(logicalX, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
    const int height = MulDiv(logicalY, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
    std::shared_ptr<TImageInfo> info;
    if (width == decoded.width && height == decoded.height) {
        info = CRenderEngine::CreateImage(decoded);
    } else {
        DecodedImage scaled;
        if (!ScaleImage(decoded, width, height, scaled)) return nullptr;
        info = CRenderEngine::CreateImage(scaled);
    }
    if (!info) return nullptr;
    info->nLogicalX = logicalX;
    info->nLogicalY = logicalY;
    info->uDpi = dpi;
    info->sResType = type;
    info->dwMask = mask;
    info->bUseMask = useMask;
    return info;
}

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
                                                        DWORD mask, bool useMask, bool /*useHSL*/) {
    // An image string with its own mask gets its own copy; without one, the image registered
    // under the name (by an Image element, with that element's type and mask) is used.
    std::wstring key = name;
    if (useMask) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L"|%06lX", static_cast<unsigned long>(mask & 0x00FFFFFF));
        key += suffix;
    }
    auto atThisScale = [this](const std::shared_ptr<TImageInfo>& image) {
        return !image || image->uDpi == m_uDpi;  // a failed load is not tried again
    };
    const auto own = m_images.find(key);
    if (own != m_images.end() && atThisScale(own->second)) return own->second;
    const auto shared = G().sharedImages.find(key);
    if (own == m_images.end() && shared != G().sharedImages.end() && atThisScale(shared->second))
        return shared->second;
    // Not loaded yet, or loaded for another scale: load it at this window's.
    const TImageInfo* known = own != m_images.end()              ? own->second.get()
                              : shared != G().sharedImages.end() ? shared->second.get()
                                                                 : nullptr;
    auto image = known ? LoadImage(name, known->sResType, known->dwMask, known->bUseMask, m_uDpi)
                       : LoadImage(name, type, mask, useMask, m_uDpi);
    m_images[key] = image;
    return image;
}

std::shared_ptr<TImageInfo> CPaintManagerUI::AddImage(const std::wstring& name, const std::wstring& type,
                                                      DWORD mask, bool useMask, bool /*useHSL*/,
                                                      bool shared) {
    if (name.empty()) return nullptr;
    auto& map = shared ? G().sharedImages : m_images;
    // A failed load is remembered too (null), so it is not tried again.
    auto image = LoadImage(name, type, mask, useMask, m_uDpi);
    map[name] = image;
    return image;
}

std::shared_ptr<TImageInfo> CPaintManagerUI::GetDrawImage(TDrawInfo& info) {
    if (info.sDrawString.empty()) return nullptr;
    if (info.bLoadTried && info.uDpi == m_uDpi) return info.image;
    info.bLoadTried = true;
    info.uDpi = m_uDpi;
    const TImageAttributes& a = info.attr;
    info.image = a.bColor ? CRenderEngine::CreateColorImage(a.dwColor)
                          : GetImageEx(a.sFile, a.sResType, a.dwMask, a.bMask, a.bHSL);
    return info.image;
}

bool CPaintManagerUI::DrawImage(HDC hDC, const RECT& rcItem, const RECT& rcPaint, TDrawInfo& info) {
    const std::shared_ptr<TImageInfo> image = GetDrawImage(info);
    if (!image) return false;
    const TImageAttributes& a = info.attr;
    RECT rcDest = rcItem;
    if (!IsEmptyRect(a.rcDest)) {
        const RECT d = Scale(a.rcDest);
        rcDest = {rcItem.left + d.left, rcItem.top + d.top, rcItem.left + d.right, rcItem.top + d.bottom};
        if (rcDest.right > rcItem.right) rcDest.right = rcItem.right;
        if (rcDest.bottom > rcItem.bottom) rcDest.bottom = rcItem.bottom;
    }
    // Source and corner count in the picture's markup size; the picture is held at this scale
    // (a one-pixel colour has no size to scale).
    const bool scaled = !a.bColor;
    RECT rcSource = IsEmptyRect(a.rcSource) ? RECT{0, 0, image->nX, image->nY}
                                            : (scaled ? Scale(a.rcSource) : a.rcSource);
    if (rcSource.right > image->nX) rcSource.right = image->nX;
    if (rcSource.bottom > image->nY) rcSource.bottom = image->nY;
    if (rcSource.left < 0) rcSource.left = 0;
    if (rcSource.top < 0) rcSource.top = 0;
    const RECT rcCorner = scaled ? Scale(a.rcCorner) : a.rcCorner;
    RECT rcTemp;
    if (!IntersectRect(&rcTemp, &rcDest, &rcPaint)) return true;
    CRenderEngine::DrawImage(hDC, *image, rcDest, rcPaint, rcSource, rcCorner, a.uFade, a.bHole, a.bTiledX,
                             a.bTiledY);
    return true;
}
