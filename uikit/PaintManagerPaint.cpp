// Painting of the paint manager: the dirty rectangle, the off-screen bitmap, and layered windows
// (per-pixel alpha pushed with UpdateLayeredWindow).
#include <cstring>

#include "uikit/ControlUI.h"
#include "uikit/PaintManagerRegistry.h"

using paint_manager::IsEmpty;
using paint_manager::kLayeredTimerId;
using paint_manager::kLayeredTimerMs;

namespace {

// This has the signature of user32's UpdateLayeredWindow, which is called through a pointer found
// at run time.
typedef BOOL(WINAPI* UpdateLayeredWindowProc)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*,
                                              DWORD);

// Looked up once by name: without it no window can be layered.
UpdateLayeredWindowProc GetUpdateLayeredWindow() {
    // The static local is initialised once, on the first call. It stays null when user32 or the
    // export is missing, and then SetLayered refuses and PushLayeredFrame does nothing.
    static const UpdateLayeredWindowProc update = [] {
        HMODULE user32 = GetModuleHandleW(L"User32.dll");
        return user32 ? reinterpret_cast<UpdateLayeredWindowProc>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow")))
                      : nullptr;
    }();
    return update;
}

}  // namespace

void CPaintManagerUI::SetOpacity(BYTE opacity) {
    m_nOpacity = opacity;
    // A window in per-pixel layered mode keeps its own alpha, m_nLayeredOpacity, so whole-window
    // opacity is applied only outside that mode.
    if (m_hWndPaint == nullptr || m_bLayered) return;
    LONG ex = GetWindowLongW(m_hWndPaint, GWL_EXSTYLE);
    // Below 255 the window gets the layered style with one constant alpha. At 255 the style is
    // removed, which restores normal painting.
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
    // Child windows are never made layered here.
    if (style & WS_CHILD) return;
    LONG ex = GetWindowLongW(m_hWndPaint, GWL_EXSTYLE);
    m_bLayered = layered;
    if (layered) {
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        // The timer pushes frames from now on. Invalidating the whole client area makes the first
        // frame complete.
        SetTimer(m_hWndPaint, kLayeredTimerId, kLayeredTimerMs, nullptr);
        SIZE size = GetClientSize();
        Invalidate(RECT{0, 0, size.cx, size.cy});
    } else {
        // Back in normal mode, the timer stops and the system is asked to repaint the whole window
        // through WM_PAINT.
        SetWindowLongW(m_hWndPaint, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
        KillTimer(m_hWndPaint, kLayeredTimerId);
        ::InvalidateRect(m_hWndPaint, nullptr, FALSE);
    }
}

void CPaintManagerUI::SetLayeredInset(const RECT& rc) {
    // A new inset changes where the layered image's alpha falls, so the whole client area is
    // redrawn.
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

void CPaintManagerUI::OnShowWindowMessage(WPARAM shown) {
    // A layered window shows nothing until its first frame: push it now rather than on the next
    // timer tick.
    if (shown && m_bLayered && !IsEmpty(m_rcDirty)) Paint();
}

void CPaintManagerUI::OnPaintMessage() {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWndPaint, &ps);
    // BeginPaint validates the region either way. A layered window only adds that region to the
    // dirty rectangle for the next timer push.
    if (m_bLayered) {
        // Layered frames are pushed by the timer, never drawn into the window's DC.
        Invalidate(ps.rcPaint);
    } else {
        RECT rc = ps.rcPaint;
        // Areas passed to Invalidate were also handed to the system, so they are painted here
        // together and the dirty rectangle is cleared.
        UnionRect(&rc, &rc, &m_rcDirty);
        m_rcDirty = {0, 0, 0, 0};
        PaintDirect(hdc, rc);
    }
    EndPaint(m_hWndPaint, &ps);
}

bool CPaintManagerUI::OnTimerMessage(WPARAM id, LRESULT& lRes) {
    // Timers other than the layered one get the default handling.
    if (id != kLayeredTimerId) return false;
    OnLayeredTimer();
    lRes = 0;
    return true;
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
    if (m_hWndPaint == nullptr || IsEmpty(rc)) return;
    SIZE size = GetClientSize();
    RECT client = {0, 0, size.cx, size.cy};
    RECT cut;
    // The rectangle is clipped to the client area first. For example, {-10,-10,50,50} in a 100x80
    // client becomes {0,0,50,50}, and a rectangle fully outside is dropped.
    if (!IntersectRect(&cut, &rc, &client)) return;
    // An empty dirty rectangle is replaced rather than unioned, so repeated calls grow one
    // bounding box.
    if (IsEmpty(m_rcDirty)) {
        m_rcDirty = cut;
    } else {
        UnionRect(&m_rcDirty, &m_rcDirty, &cut);
    }
    // A layered window leaves the dirty area for the timer; any other window also has it queued
    // for WM_PAINT.
    if (!m_bLayered) ::InvalidateRect(m_hWndPaint, &cut, FALSE);
}

bool CPaintManagerUI::EnsureOffscreen(int cx, int cy) {
    // The buffer is reused when the size matches. Otherwise it is freed first, so any failure
    // below leaves no buffer, null bits and a zero size.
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
    // A new buffer starts fully transparent black: 4 bytes per pixel, 480000 bytes at 300x400.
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
    // Saving the DC makes the clip below last only for this render.
    ScopedSaveDC save(hdc);
    IntersectClipRect(hdc, rcPaint.left, rcPaint.top, rcPaint.right, rcPaint.bottom);
    m_pRoot->DoPaint(hdc, rcPaint);
}

void CPaintManagerUI::Paint() {
    if (m_hWndPaint == nullptr) return;
    EnsureLayout();
    // A layered window draws its pending dirty area now and clears it. Otherwise UpdateWindow
    // makes the system deliver any pending WM_PAINT at once.
    if (m_bLayered) {
        RECT rc = m_rcDirty;
        m_rcDirty = {0, 0, 0, 0};
        PaintLayered(rc);
    } else {
        ::UpdateWindow(m_hWndPaint);
    }
}

void CPaintManagerUI::OnLayeredTimer() {
    // Nothing is pushed while the window is minimised or nothing is dirty.
    if (!m_bLayered || IsIconic(m_hWndPaint) || IsEmpty(m_rcDirty)) return;
    Paint();
}

void CPaintManagerUI::PaintLayered(const RECT& rcDirtyIn) {
    SIZE size = GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) return;
    // A buffer that is new or resized holds no earlier frame. The whole client is then drawn, so
    // after a resize to 300x200 the dirty area is {0,0,300,200}.
    bool fresh = !(m_offscreenBitmap && m_szOffscreen.cx == size.cx && m_szOffscreen.cy == size.cy);
    if (!EnsureOffscreen(size.cx, size.cy)) return;
    RECT client = {0, 0, size.cx, size.cy};
    RECT rcDirty = fresh ? client : rcDirtyIn;
    if (!IntersectRect(&rcDirty, &rcDirty, &client)) return;
    ++m_nPaints;

    // The layered image's alpha decides the window's alpha where one is loaded; elsewhere the
    // controls' own alpha does, over a transparent start.
    std::shared_ptr<TImageInfo> layered = LoadLayeredImage();
    if (!layered) {
        const int stride = size.cx * 4;
        // The dirty area covers only part of each row, so it is cleared row by row. At cx 300, the
        // stride is 1200 bytes and row y starts at y*1200 + left*4.
        for (int y = rcDirty.top; y < rcDirty.bottom; ++y) {
            std::memset(m_pOffscreenBits + y * stride + rcDirty.left * 4, 0,
                        (rcDirty.right - rcDirty.left) * 4);
        }
    }
    RenderTree(m_offscreenDC.get(), rcDirty);
    if (layered) ApplyLayeredAlpha(size, rcDirty);
    // GdiFlush finishes batched GDI drawing before the bits are read or pushed.
    GdiFlush();
    // The whole buffer is pushed, not only the dirty part.
    PushLayeredFrame(size);
}

std::shared_ptr<TImageInfo> CPaintManagerUI::LoadLayeredImage() {
    // Loaded once per scale; a failed load is not tried again.
    return GetDrawImage(m_diLayered);
}

void CPaintManagerUI::ApplyLayeredAlpha(SIZE size, const RECT& rcDirty) {
    const int stride = size.cx * 4;
    ScopedMemoryDC maskDC(CreateCompatibleDC(m_offscreenDC.get()));
    BYTE* maskBits = nullptr;
    ScopedBitmap mask = CRenderEngine::CreateARGB32Bitmap(m_offscreenDC.get(), size.cx, size.cy, &maskBits);
    // If the mask cannot be made, the frame keeps the alpha the controls drew.
    if (!maskDC || !mask || !maskBits) return;
    std::memset(maskBits, 0, static_cast<size_t>(stride) * size.cy);
    {
        ScopedSelectObject select(maskDC.get(), mask.get());
        const RECT margin = GetLayeredInset();
        RECT inset = {margin.left, margin.top, size.cx - margin.right, size.cy - margin.bottom};
        // The image is stretched into the client area less the inset, drawn only where it meets
        // the dirty area.
        DrawImage(maskDC.get(), inset, rcDirty, m_diLayered);
        GdiFlush();
    }
    // Each pixel takes the image's alpha, its colour premultiplied by it.
    for (int y = rcDirty.top; y < rcDirty.bottom; ++y) {
        BYTE* row = m_pOffscreenBits + y * stride;
        const BYTE* maskRow = maskBits + y * stride;
        for (int x = rcDirty.left; x < rcDirty.right; ++x) {
            BYTE a = maskRow[x * 4 + 3];
            BYTE* p = row + x * 4;
            // Integer scaling by the mask alpha: a blue of 200 under alpha 128 gives 200*128/255 =
            // 100.
            p[0] = static_cast<BYTE>(p[0] * a / 255);
            p[1] = static_cast<BYTE>(p[1] * a / 255);
            p[2] = static_cast<BYTE>(p[2] * a / 255);
            p[3] = a;
        }
    }
}

void CPaintManagerUI::PushLayeredFrame(SIZE size) {
    UpdateLayeredWindowProc update = GetUpdateLayeredWindow();
    if (update == nullptr) return;
    RECT window;
    GetWindowRect(m_hWndPaint, &window);
    POINT ptDst = {window.left, window.top};
    SIZE szDst = size;
    POINT ptSrc = {0, 0};
    // m_nLayeredOpacity scales the whole frame on top of each pixel's own alpha. AC_SRC_ALPHA
    // requires the premultiplied colours made above.
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, m_nLayeredOpacity, AC_SRC_ALPHA};
    ScopedWindowDC windowDC(m_hWndPaint);
    // Only successful pushes are counted.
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
    // Nothing is painted when the dirty area lies outside the client area.
    if (!IntersectRect(&rc, &rcDirtyIn, &client)) return;
    ++m_nPaints;
    RenderTree(m_offscreenDC.get(), rc);
    // With m_bShowUpdateRect set, each repainted area is outlined in red so repaints can be seen.
    if (m_bShowUpdateRect) CRenderEngine::DrawRect(m_offscreenDC.get(), rc, 1, 0xFFFF0000);
    GdiFlush();
    // Only the repainted part is copied to the window; the rest of the buffer stays from earlier
    // frames.
    BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_offscreenDC.get(), rc.left, rc.top,
           SRCCOPY);
}

bool CPaintManagerUI::GetPaintedPixel(int x, int y, DWORD& bgra) const {
    // Reads come from the last painted buffer. Without one, or outside its size, the result is
    // false.
    if (m_pOffscreenBits == nullptr || x < 0 || y < 0 || x >= m_szOffscreen.cx || y >= m_szOffscreen.cy)
        return false;
    GdiFlush();
    // The bytes are in blue, green, red, alpha order. At width 300, pixel (2,1) starts at byte
    // (300+2)*4 = 1208.
    std::memcpy(&bgra, m_pOffscreenBits + (static_cast<size_t>(y) * m_szOffscreen.cx + x) * 4, 4);
    return true;
}
