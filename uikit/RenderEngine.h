#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uikit/GdiObject.h"
#include "uikit/ImageAttributes.h"

struct DecodedImage;

// A decoded image: a top-down 32-bit DIB section, blue, green, red, alpha, colours
// premultiplied by alpha. Owned by the paint manager's image cache (shared_ptr).
struct TImageInfo {
    ScopedBitmap hBitmap;
    BYTE* pBits = nullptr;  // the DIB section's pixels, nX * nY * 4 bytes
    int nX = 0;
    int nY = 0;
    // The picture's size in markup units (at 96 DPI); nX by nY is that at uDpi.
    int nLogicalX = 0;
    int nLogicalY = 0;
    UINT uDpi = 96;
    bool bAlpha = false;  // some pixel is below full alpha: blend per pixel
    std::wstring sResType;
    DWORD dwMask = 0;
    bool bUseMask = false;
};

// One image attribute of a control (or the layered image of a window). The paint manager
// loads its image on first use, at the window's scale, and keeps it; a failed load is not
// tried again at that scale and the record then draws nothing.
struct TDrawInfo {
    TDrawInfo() = default;
    explicit TDrawInfo(const std::wstring& text) { SetDrawString(text); }
    void SetDrawString(const std::wstring& text);
    void Clear() { SetDrawString(L""); }
    bool IsEmpty() const { return sDrawString.empty(); }

    std::wstring sDrawString;
    TImageAttributes attr;
    bool bLoadTried = false;
    UINT uDpi = 0;  // the scale `image` was loaded for
    std::shared_ptr<TImageInfo> image;
};

// Drawing helpers of the toolkit: images from bytes, and drawing with GDI. They know nothing of
// windows, skins or scales: the paint manager hands them what to draw. Main thread only; every
// function draws nothing when a resource cannot be created.
class CRenderEngine {
public:
    // Decodes image bytes into a DIB section (see TImageInfo), at its own size. Null for
    // damaged or unknown data.
    static std::shared_ptr<TImageInfo> LoadImageFromMemory(const uint8_t* data, size_t size, DWORD mask,
                                                           bool useMask);
    // A DIB section holding a decoded image (nLogicalX and nLogicalY set to its size). Null
    // when GDI cannot make one.
    static std::shared_ptr<TImageInfo> CreateImage(const DecodedImage& decoded);
    // A one-pixel image of the colour AARRGGBB.
    static std::shared_ptr<TImageInfo> CreateColorImage(DWORD argb);

    // Draws part of an image stretched, nine-part (corner), tiled and faded.
    static void DrawImage(HDC hDC, const TImageInfo& image, const RECT& rcDest, const RECT& rcPaint,
                          const RECT& rcSource, const RECT& rcCorner, BYTE fade, bool hole, bool tiledX,
                          bool tiledY);
    // Fills with AARRGGBB, blending when alpha is below 255.
    static void DrawColor(HDC hDC, const RECT& rc, DWORD argb);
    static void DrawRect(HDC hDC, const RECT& rc, int size, DWORD argb);
    // Draws text with `font` (the stock GUI font when null) in the colour RRGGBB of argb.
    static void DrawText(HDC hDC, HFONT font, RECT& rc, const std::wstring& text, DWORD argb, UINT style);
    // A top-down 32-bit DIB section of the size; bits receives the pixels.
    static ScopedBitmap CreateARGB32Bitmap(HDC hDC, int cx, int cy, BYTE** bits);
};
