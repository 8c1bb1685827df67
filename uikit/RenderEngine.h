#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uikit/GdiObject.h"
#include "uikit/ImageAttributes.h"

class CPaintManagerUI;

// A decoded image: a top-down 32-bit DIB section, blue, green, red, alpha, colours
// premultiplied by alpha. Owned by the paint manager's image cache (shared_ptr).
struct TImageInfo {
    ScopedBitmap hBitmap;
    BYTE* pBits = nullptr;  // the DIB section's pixels, nX * nY * 4 bytes
    int nX = 0;
    int nY = 0;
    bool bAlpha = false;  // some pixel is below full alpha: blend per pixel
    std::wstring sResType;
    DWORD dwMask = 0;
};

// One image attribute of a control (or the layered image of a window). Loads its image on
// first use and keeps it; a failed load is not tried again and the record then draws nothing.
struct TDrawInfo {
    TDrawInfo() = default;
    explicit TDrawInfo(const std::wstring& text) { SetDrawString(text); }
    void SetDrawString(const std::wstring& text);
    void Clear() { SetDrawString(L""); }
    bool IsEmpty() const { return sDrawString.empty(); }

    std::wstring sDrawString;
    TImageAttributes attr;
    bool bLoadTried = false;
    std::shared_ptr<TImageInfo> image;
};

// Drawing helpers of the toolkit. Main thread only; every function draws nothing when a
// resource cannot be created.
class CRenderEngine {
public:
    // Decodes image bytes into a DIB section (see TImageInfo). Null for damaged or unknown data.
    static std::shared_ptr<TImageInfo> LoadImageFromMemory(const uint8_t* data, size_t size, DWORD mask,
                                                           bool useMask);
    // A one-pixel image of the colour AARRGGBB.
    static std::shared_ptr<TImageInfo> CreateColorImage(DWORD argb);
    // Loads an image by name: "*COLOR*" type, program resource of a type, or a skin file from
    // the resource zip or under the resource path (never from elsewhere on disk).
    static std::shared_ptr<TImageInfo> LoadImage(const std::wstring& name, const std::wstring& type,
                                                 DWORD mask, bool useMask);

    // Draws a draw record into the control rectangle, cut to the paint rectangle. False when
    // nothing could be drawn (no image).
    static bool DrawImage(HDC hDC, CPaintManagerUI* pm, const RECT& rcItem, const RECT& rcPaint,
                          TDrawInfo& info);
    // Draws part of an image stretched, nine-part (corner), tiled and faded.
    static void DrawImage(HDC hDC, const TImageInfo& image, const RECT& rcDest, const RECT& rcPaint,
                          const RECT& rcSource, const RECT& rcCorner, BYTE fade, bool hole, bool tiledX,
                          bool tiledY);
    // Fills with AARRGGBB, blending when alpha is below 255.
    static void DrawColor(HDC hDC, const RECT& rc, DWORD argb);
    static void DrawRect(HDC hDC, const RECT& rc, int size, DWORD argb);
    static void DrawText(HDC hDC, CPaintManagerUI* pm, RECT& rc, const std::wstring& text, DWORD argb,
                         int font, UINT style);
    // A top-down 32-bit DIB section of the size; bits receives the pixels.
    static ScopedBitmap CreateARGB32Bitmap(HDC hDC, int cx, int cy, BYTE** bits);
};
