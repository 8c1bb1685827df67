/*
 * Turns decoded image bytes into top-down 32-bit DIB sections with premultiplied colours, and
 * draws them onto a DC with GDI alpha blending. LoadImageFromMemory decodes through DecodeImage
 * and hands the pixels to CreateImage, which copies them into a section made by
 * CreateARGB32Bitmap. CreateColorImage builds a one-pixel premultiplied image, which DrawColor
 * stretches over a rectangle; DrawRect is four such fills. DrawImage splits source and destination
 * into up to nine parts by the corner insets, and passes each part to DrawPart. DrawPart blends
 * once or in tiles, and every blend goes through Blend, which skips empty rectangles.
 */
#include "uikit/RenderEngine.h"

#include <cstring>

#include "uikit/ImageDecoder.h"

// Re-parses the attributes and drops the loaded image and the tried flag, so the next use loads
// afresh for the new text.
void TDrawInfo::SetDrawString(const std::wstring& text) {
    sDrawString = text;
    attr = ParseImageString(text);
    bLoadTried = false;
    image.reset();
}

namespace {

// An all-zero corner means no insets, and DrawImage then draws the source as one piece.
bool IsEmptyRect(const RECT& rc) {
    return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

// One AlphaBlend of a part of the image; the image's pixels are premultiplied.
void Blend(HDC hDC, HDC hImageDC, const RECT& dst, const RECT& src, BYTE fade) {
    int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    int sw = src.right - src.left, sh = src.bottom - src.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    // fade is the constant alpha applied on top of the per-pixel alpha, so 255 leaves the image's
    // own alpha alone. AC_SRC_ALPHA reads per-pixel alpha, which is why pixels must be
    // premultiplied.
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, fade, AC_SRC_ALPHA};
    GdiAlphaBlend(hDC, dst.left, dst.top, dw, dh, hImageDC, src.left, src.top, sw, sh, bf);
}

void DrawPart(HDC hDC, HDC hImageDC, const RECT& dst, const RECT& src, BYTE fade, bool tiledX, bool tiledY) {
    int sw = src.right - src.left, sh = src.bottom - src.top;
    if (sw <= 0 || sh <= 0) return;
    if (!tiledX && !tiledY) {
        Blend(hDC, hImageDC, dst, src, fade);
        return;
    }
    // On an untiled axis the step is the whole destination extent, so that axis runs once and the
    // source is stretched. Example: a source 10 wide over a destination 0..25 with tiledX gives
    // tiles at x = 0, 10 and 20.
    int stepX = tiledX ? sw : dst.right - dst.left;
    int stepY = tiledY ? sh : dst.bottom - dst.top;
    // An empty destination on an untiled axis draws nothing.
    if (stepX <= 0 || stepY <= 0) return;
    for (int y = dst.top; y < dst.bottom; y += stepY) {
        for (int x = dst.left; x < dst.right; x += stepX) {
            RECT d = {x, y, x + stepX, y + stepY};
            RECT s = src;
            if (d.right > dst.right) {
                // The last tile is cut to the destination, and when tiled the source is cut by the
                // same amount so it stays 1:1. Example: tile 20..30 against right 25 becomes
                // 20..25 with the source 5 wide.
                if (tiledX) s.right -= d.right - dst.right;
                d.right = dst.right;
            }
            if (d.bottom > dst.bottom) {
                if (tiledY) s.bottom -= d.bottom - dst.bottom;
                d.bottom = dst.bottom;
            }
            Blend(hDC, hImageDC, d, s, fade);
        }
    }
}

}  // namespace

ScopedBitmap CRenderEngine::CreateARGB32Bitmap(HDC hDC, int cx, int cy, BYTE** bits) {
    // bits is cleared first, so callers see null on every failure path.
    if (bits) *bits = nullptr;
    if (cx <= 0 || cy <= 0) return ScopedBitmap();
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = -cy;  // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    ScopedBitmap bitmap(CreateDIBSection(hDC, &bmi, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (bitmap && bits) *bits = static_cast<BYTE*>(pixels);
    return bitmap;
}

// decoded.bgra must hold width * height * 4 bytes, the section's size, because it is copied in
// whole. The logical size equals the pixel size, and uDpi keeps its default.
std::shared_ptr<TImageInfo> CRenderEngine::CreateImage(const DecodedImage& decoded) {
    auto info = std::make_shared<TImageInfo>();
    BYTE* bits = nullptr;
    info->hBitmap = CreateARGB32Bitmap(nullptr, decoded.width, decoded.height, &bits);
    if (!info->hBitmap || bits == nullptr) return nullptr;
    std::memcpy(bits, decoded.bgra.data(), decoded.bgra.size());
    info->pBits = bits;
    info->nX = info->nLogicalX = decoded.width;
    info->nY = info->nLogicalY = decoded.height;
    info->bAlpha = decoded.hasAlpha;
    return info;
}

std::shared_ptr<TImageInfo> CRenderEngine::LoadImageFromMemory(const uint8_t* data, size_t size, DWORD mask,
                                                               bool useMask) {
    DecodedImage decoded;
    // Only the colour bytes of mask go to the decoder; the full mask, alpha byte included, is kept
    // on the record.
    if (!DecodeImage(data, size, useMask, mask & 0x00FFFFFF, decoded)) return nullptr;
    auto info = CreateImage(decoded);
    if (info) {
        info->dwMask = mask;
        info->bUseMask = useMask;
    }
    return info;
}

std::shared_ptr<TImageInfo> CRenderEngine::CreateColorImage(DWORD argb) {
    DecodedImage decoded;
    decoded.width = decoded.height = 1;
    BYTE a = static_cast<BYTE>(argb >> 24), r = static_cast<BYTE>(argb >> 16),
         g = static_cast<BYTE>(argb >> 8), b = static_cast<BYTE>(argb);
    // Premultiplies each channel. Example: 0x80FF0000 gives a = 128 and red 255 * 128 / 255 = 128,
    // so the bytes are {0, 0, 128, 128} and hasAlpha is true.
    decoded.bgra = {static_cast<uint8_t>(b * a / 255), static_cast<uint8_t>(g * a / 255),
                    static_cast<uint8_t>(r * a / 255), a};
    decoded.hasAlpha = a < 255;
    return CreateImage(decoded);
}

void CRenderEngine::DrawImage(HDC hDC, const TImageInfo& image, const RECT& rcDest, const RECT& rcPaint,
                              const RECT& rcSource, const RECT& rcCorner, BYTE fade, bool hole, bool tiledX,
                              bool tiledY) {
    // A source with no width or height draws nothing.
    if (!image.hBitmap || rcSource.right <= rcSource.left || rcSource.bottom <= rcSource.top) return;
    ScopedMemoryDC imageDC(CreateCompatibleDC(hDC));
    if (!imageDC) return;
    ScopedSelectObject select(imageDC.get(), image.hBitmap.get());
    // Restores the clip region when the function returns, so the intersection below does not leak
    // to the caller's DC.
    ScopedSaveDC save(hDC);
    // Clips to the paint rectangle so drawing stays inside the area being repainted.
    IntersectClipRect(hDC, rcPaint.left, rcPaint.top, rcPaint.right, rcPaint.bottom);

    const RECT& d = rcDest;
    const RECT& s = rcSource;
    const RECT& c = rcCorner;
    if (IsEmptyRect(c)) {
        DrawPart(hDC, imageDC.get(), d, s, fade, tiledX, tiledY);
        return;
    }
    // Nine parts: fixed corners and borders, stretched (or tiled) middle.
    const int dx[4] = {d.left, d.left + c.left, d.right - c.right, d.right};
    const int dy[4] = {d.top, d.top + c.top, d.bottom - c.bottom, d.bottom};
    const int sx[4] = {s.left, s.left + c.left, s.right - c.right, s.right};
    const int sy[4] = {s.top, s.top + c.top, s.bottom - c.bottom, s.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // With hole set, the centre part is left undrawn and only the frame is painted.
            if (hole && row == 1 && col == 1) continue;
            RECT pd = {dx[col], dy[row], dx[col + 1], dy[row + 1]};
            RECT ps = {sx[col], sy[row], sx[col + 1], sy[row + 1]};
            bool middle = row == 1 && col == 1;
            // Only the centre part may tile; corners and borders are always stretched.
            DrawPart(hDC, imageDC.get(), pd, ps, fade, middle && tiledX, middle && tiledY);
        }
    }
}

void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, DWORD argb) {
    // A fully transparent colour draws nothing and creates no image.
    if ((argb >> 24) == 0) return;
    auto pixel = CreateColorImage(argb);
    if (!pixel) return;
    ScopedMemoryDC imageDC(CreateCompatibleDC(hDC));
    if (!imageDC) return;
    ScopedSelectObject select(imageDC.get(), pixel->hBitmap.get());
    // Stretches the single pixel over rc. fade is 255, so the pixel's own alpha decides the blend.
    Blend(hDC, imageDC.get(), rc, RECT{0, 0, 1, 1}, 255);
}

void CRenderEngine::DrawRect(HDC hDC, const RECT& rc, int size, DWORD argb) {
    // Top and bottom strips span the full width, while the side strips fit between them. Corner
    // pixels are therefore filled once and not blended twice with a translucent colour.
    if (size <= 0) return;
    DrawColor(hDC, RECT{rc.left, rc.top, rc.right, rc.top + size}, argb);
    DrawColor(hDC, RECT{rc.left, rc.bottom - size, rc.right, rc.bottom}, argb);
    DrawColor(hDC, RECT{rc.left, rc.top + size, rc.left + size, rc.bottom - size}, argb);
    DrawColor(hDC, RECT{rc.right - size, rc.top + size, rc.right, rc.bottom - size}, argb);
}

void CRenderEngine::DrawText(HDC hDC, HFONT font, RECT& rc, const std::wstring& text, DWORD argb,
                             UINT style) {
    if (text.empty()) return;
    // The selection is undone when the function returns.
    ScopedSelectObject select(hDC, font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    int oldMode = SetBkMode(hDC, TRANSPARENT);
    // The alpha byte of argb is ignored; text takes only its red, green and blue.
    COLORREF oldColor = SetTextColor(hDC, RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    ::DrawTextW(hDC, text.c_str(), static_cast<int>(text.size()), &rc, style | DT_NOPREFIX);
    SetTextColor(hDC, oldColor);
    SetBkMode(hDC, oldMode);
}
