#pragma once
#include <windows.h>

#include "support/ScopedHandle.h"

// Owners for GDI resources: the one move-only owner template with GDI traits. Each closes its
// object on every path and keeps the caller's GetLastError value. Main thread only.

template <typename T>
struct GdiObjectTraits {
    using Value = T;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { DeleteObject(v); }
};

// A memory device context from CreateCompatibleDC.
struct MemoryDCTraits {
    using Value = HDC;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { DeleteDC(v); }
};

using ScopedBitmap = ScopedResource<GdiObjectTraits<HBITMAP>>;
using ScopedFont = ScopedResource<GdiObjectTraits<HFONT>>;
using ScopedBrush = ScopedResource<GdiObjectTraits<HBRUSH>>;
using ScopedRegion = ScopedResource<GdiObjectTraits<HRGN>>;
using ScopedMemoryDC = ScopedResource<MemoryDCTraits>;

// Scope objects: they borrow, and give back on leaving the scope.

// A window's device context from GetDC, released with ReleaseDC.
class ScopedWindowDC {
public:
    explicit ScopedWindowDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~ScopedWindowDC() {
        if (dc_) {
            DWORD error = GetLastError();
            ReleaseDC(hwnd_, dc_);
            SetLastError(error);
        }
    }
    ScopedWindowDC(const ScopedWindowDC&) = delete;
    ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;
    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// Selects an object into a device context for the scope and restores the previous one.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object)
        : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
    ~ScopedSelectObject() {
        if (previous_) SelectObject(dc_, previous_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Saves the clip region of a device context for the scope, then restores it.
class ScopedSaveDC {
public:
    explicit ScopedSaveDC(HDC dc) : dc_(dc), saved_(SaveDC(dc)) {}
    ~ScopedSaveDC() {
        if (saved_) RestoreDC(dc_, saved_);
    }
    ScopedSaveDC(const ScopedSaveDC&) = delete;
    ScopedSaveDC& operator=(const ScopedSaveDC&) = delete;

private:
    HDC dc_;
    int saved_;
};
