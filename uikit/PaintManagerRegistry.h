#pragma once
// Shared by the paint manager's own source files (the registry, input, painting and per-window
// parts); not part of the toolkit's interface. Main thread only, like the whole toolkit.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/PaintManagerUI.h"
#include "uikit/ZipArchive.h"

namespace paint_manager {

// Timer of layered windows: each tick pushes a frame when something is dirty.
constexpr UINT_PTR kLayeredTimerId = 8192;
constexpr UINT kLayeredTimerMs = 10;
// Posted to the window when asynchronous notifications wait.
constexpr UINT WM_UI_ASYNCNOTIFY = WM_APP + 0x2001;

// The process-wide registry: module, resource path and zip, plug-in factories, language strings,
// the live paint managers and the resources shared by all of them. Created on first use and
// never destroyed: windows may still use it while the process runs its exit clean-up.
struct Registry {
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
};

Registry& G();

inline bool IsEmpty(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}

}  // namespace paint_manager
