#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/DpiApi.h"
#include "uikit/GdiObject.h"
#include "uikit/RenderEngine.h"
#include "uikit/UIDefine.h"

class CZipArchive;
class CControlUI;

// Creates a control for an element name the builder does not know, or returns null.
typedef CControlUI* (*LPCREATECONTROL)(LPCTSTR pstrType);

// A font registered from markup. iSize is in markup units (96 DPI); hFont is made for uDpi (0:
// the system's default font, sized by the system).
struct TFontInfo {
    ScopedFont hFont;
    std::wstring sFontName;
    int iSize = 12;
    UINT uDpi = kDefaultDpi;
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
    TEXTMETRICW tm = {};
};

// The paint manager: one per skinned window, plus the process-wide state of the toolkit
// (module instance, resource path and zip, plug-in factories, shared resources, language
// strings). It turns window messages into control events, keeps the dirty rectangle and
// paints the control tree, layered (per-pixel alpha) or not.
//
// Main thread only. It does not own the window; it owns the attached control tree and
// deletes it when the window goes away or a new root is attached.
//
// Scale: every length of the markup (window size, caption, positions, sizes, paddings, image
// rectangles, font sizes) is in 96-DPI units. The manager owns the one factor that turns them
// into pixels: its DPI, that of the window's monitor (QueryWindowDpi when the window is
// attached, WM_DPICHANGED when it moves to a monitor of another scale). Scale() applies it;
// the getters of lengths below, the controls' layout and the images all go through it. At
// 96 DPI every length is the markup's own and every picture is drawn from its own pixels.
// Pictures are taken at the window's scale: above 96 DPI a skin file's version drawn for 150 % or
// 200 % ("image\bk@1.5x.png", "image\bk@2x.png" beside "image\bk.png") when the skin has one,
// resampled to the exact size unless it has it already.
//
// Sources: PaintManagerUI.cpp (per window: settings, scale, control tree, notifications),
// PaintManagerResources.cpp (the process-wide registry; fonts, default lists),
// PaintManagerImages.cpp (images by name and at scale, drawing of image attributes),
// PaintManagerInput.cpp (the main loop's filters and window messages to control events) and
// PaintManagerPaint.cpp (dirty rectangle, off-screen bitmap, layered frames).
class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // ---- Process-wide settings ----
    // The module whose resources and folder the skins come from.
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();
    // The module instance's folder, with a trailing backslash.
    static std::wstring GetInstancePath();
    // Folder that skin files are read from (type 1) or that is prefixed to names; ends with "\".
    static void SetResourcePath(const std::wstring& path);
    static const std::wstring& GetResourcePath();
    // Zip file on disk (type 2). With cache, the archive stays open for later windows.
    static void SetResourceZip(const std::wstring& zipFile, bool cache = false);
    // Zip archive in memory (type 4); the block must live until the process ends.
    static void SetResourceZipBlock(const void* data, size_t size);
    static bool IsResourceZip();
    static const std::wstring& GetResourceZip();
    // Reads one skin file from the resource zip (case ignored). Gives the failure text of
    // CMarkup on failure.
    static bool ReadZipFile(const std::wstring& name, std::vector<uint8_t>& out, std::wstring* error);
    // Reads a skin file: from the resource zip when one is set, else from the resource path
    // on disk; false when neither is set, so nothing is read from the current folder. Used by
    // images.
    static bool ReadSkinFile(const std::wstring& name, std::vector<uint8_t>& out);
    // The process-wide block that holds the copy of a zip resource; allocated once.
    static bool LoadZipResource(HINSTANCE module, LPCTSTR id);
    // Loads an image by name for a window at `dpi`: "*COLOR*" type, program resource of a type,
    // or a skin file from the resource zip or under the resource path (never from elsewhere on
    // disk). Above 96 DPI a skin file's version for 150 % or 200 % is preferred. The picture is
    // resampled to its markup size at `dpi` unless it already has that size. Null when it
    // cannot be read or decoded.
    static std::shared_ptr<TImageInfo> LoadImage(const std::wstring& name, const std::wstring& type,
                                                 DWORD mask, bool useMask, UINT dpi = kDefaultDpi);

    // Runs GetMessageW until WM_QUIT. Each message is first offered to the pre-message
    // filters of every paint manager; only if none takes it is it translated and dispatched.
    static void MessageLoop();
    static bool TranslateMessage(const LPMSG pMsg);

    // Element factories asked for names the builder does not know, in registration order.
    static void AddPlugin(LPCREATECONTROL factory);
    static const std::vector<LPCREATECONTROL>& GetPlugins();

    // Language strings of MultiLanguage elements.
    static void AddMultiLanguageString(int id, const std::wstring& text);
    static const std::wstring* GetMultiLanguageString(int id);
    static void RemoveAllMultiLanguageStrings();

    // ---- Per window ----
    // Attaches the window and takes its DPI (QueryWindowDpi).
    void Init(HWND hWnd, const DpiApi& dpiApi = DpiApi::System());
    HWND GetPaintWindow() const { return m_hWndPaint; }
    POINT GetMousePos() const { return m_ptLastMousePos; }

    // The scale: lengths of the markup to pixels, rounded like MulDiv.
    UINT GetDpi() const { return m_uDpi; }
    // Draws at `dpi` from now on (48..960; others are ignored): lengths, fonts and images are
    // taken again at the new scale and the tree is laid out anew. The window's size is left to
    // the caller.
    void SetDpi(UINT dpi);
    int Scale(int value) const;
    SIZE Scale(SIZE size) const;
    RECT Scale(const RECT& rc) const;

    SIZE GetClientSize() const;
    // The lengths the `Window` element sets are kept in markup units and given in pixels.
    SIZE GetInitSize() const { return Scale(m_szInitWindowSize); }
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox() const { return Scale(m_rcSizeBox); }
    void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
    RECT GetCaptionRect() const { return Scale(m_rcCaption); }
    void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
    SIZE GetRoundCorner() const { return Scale(m_szRoundCorner); }
    void SetRoundCorner(int cx, int cy) { m_szRoundCorner = {cx, cy}; }
    SIZE GetMinInfo() const { return Scale(m_szMinWindow); }
    void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
    SIZE GetMaxInfo() const { return Scale(m_szMaxWindow); }
    void SetMaxInfo(int cx, int cy) { m_szMaxWindow = {cx, cy}; }
    bool IsShowUpdateRect() const { return m_bShowUpdateRect; }
    void SetShowUpdateRect(bool show) { m_bShowUpdateRect = show; }
    bool IsNoActivate() const { return m_bNoActivate; }
    void SetNoActivate(bool noActivate) { m_bNoActivate = noActivate; }
    void SetOpacity(BYTE opacity);
    BYTE GetOpacity() const { return m_nOpacity; }

    // Layered drawing: needs UpdateLayeredWindow (looked up once in "User32.dll") and a
    // top-level window; otherwise the request does nothing.
    bool IsLayered() const { return m_bLayered; }
    void SetLayered(bool layered);
    RECT GetLayeredInset() const { return Scale(m_rcLayeredInset); }
    void SetLayeredInset(const RECT& rc);
    BYTE GetLayeredOpacity() const { return m_nLayeredOpacity; }
    void SetLayeredOpacity(BYTE opacity);
    const std::wstring& GetLayeredImage() const { return m_diLayered.sDrawString; }
    void SetLayeredImage(const std::wstring& image);
    // Number of frames pushed with UpdateLayeredWindow so far, and of paints.
    unsigned GetLayeredUpdateCount() const { return m_nLayeredUpdates; }
    unsigned GetPaintCount() const { return m_nPaints; }
    // Reads one pixel (blue, green, red, alpha in the low to high bytes) of the last painted
    // frame; false outside the frame or before the first paint. For diagnostics and tests.
    bool GetPaintedPixel(int x, int y, DWORD& bgra) const;

    // The `Window` element's attributes (names as in the markup).
    void SetWindowAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    const std::wstring* GetWindowCustomAttribute(const std::wstring& name) const;

    DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
    DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
    DWORD GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }
    DWORD GetDefaultLinkHoverFontColor() const { return m_dwDefaultLinkHoverFontColor; }
    DWORD GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }

    // Images: loaded once per name and scale, and kept. Shared ones are seen by every paint
    // manager; a window at another scale than the one that registered it loads its own copy.
    std::shared_ptr<TImageInfo> GetImage(const std::wstring& name);
    // The image at this window's scale (loaded now if needed, with the type and mask it was
    // registered with, if it was).
    std::shared_ptr<TImageInfo> GetImageEx(const std::wstring& name, const std::wstring& type, DWORD mask,
                                           bool useMask, bool useHSL = false);
    std::shared_ptr<TImageInfo> AddImage(const std::wstring& name, const std::wstring& type, DWORD mask,
                                         bool useMask, bool useHSL, bool shared);
    bool HasImage(const std::wstring& name) const;
    // The image of a draw record at this window's scale: loaded on first use and again after the
    // scale changed; null when it cannot be loaded.
    std::shared_ptr<TImageInfo> GetDrawImage(TDrawInfo& info);
    // Draws a draw record into rcItem (pixels), cut to rcPaint, its dest, source and corner
    // rectangles (markup units) scaled like the picture. False when there is no image to draw.
    bool DrawImage(HDC hDC, const RECT& rcItem, const RECT& rcPaint, TDrawInfo& info);

    // Fonts: by id; -1 and unknown ids give the default font. Sizes are in markup units; the
    // fonts are made at this window's scale. A shared font is seen by every paint manager. The
    // default font always belongs to this window: `shared` does not apply to it. Both draw with
    // ClearType quality.
    HFONT AddFont(int id, const std::wstring& name, int size, bool bold, bool underline, bool italic,
                  bool shared);
    HFONT GetFont(int id);
    const TFontInfo* GetFontInfo(int id);
    void SetDefaultFont(const std::wstring& name, int size, bool bold, bool underline, bool italic,
                        bool shared);
    const TFontInfo* GetDefaultFontInfo();
    size_t GetFontCount() const { return m_fonts.size(); }

    // Default attribute lists by element name.
    void AddDefaultAttributeList(const std::wstring& controlName, const std::wstring& list, bool shared);
    const std::wstring* GetDefaultAttributeList(const std::wstring& controlName) const;

    // ---- Control tree ----
    // Attaches the root (deleting the former one), binds every control, and sizes it.
    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const { return m_pRoot; }
    // Hands the tree back without deleting it.
    CControlUI* DetachRoot();
    bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
    // Lays the tree out over the client area if something asked for it.
    void EnsureLayout();
    void ReapObjects(CControlUI* pControl);
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt) const;
    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* pControl);
    CControlUI* GetHover() const { return m_pEventHover; }
    CControlUI* GetCapture() const { return m_pEventClick; }
    // Asks to be told again (mouse leave) when the mouse leaves the hovered control.
    void AddMouseLeaveNeeded(CControlUI* pControl);
    // Options of one group select one at a time.
    bool AddOptionGroup(const std::wstring& group, CControlUI* pControl);
    std::vector<CControlUI*>* GetOptionGroup(const std::wstring& group);
    void RemoveOptionGroup(const std::wstring& group, CControlUI* pControl);

    // ---- Painting ----
    void Invalidate(const RECT& rc);
    void NeedUpdate() { m_bUpdateNeeded = true; }
    RECT GetDirtyRect() const { return m_rcDirty; }
    // Paints the dirty part now (layered: pushes the frame with UpdateLayeredWindow).
    void Paint();

    // ---- Notifications and filters ----
    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    // Delivers to every notifier before returning (sync) or posts to do so later.
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* pControl, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);
    bool AddPreMessageFilter(IMessageFilterUI* pFilter);
    bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);
    LRESULT PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    // Turns a window message into control events. True when handled, with the result.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Called by the window base on its final message: drops filters, notifiers and the tree.
    void Detach();

private:
    // MessageHandler's steps, one per message. Those returning bool answer whether the message
    // is handled, with the result in lRes.
    bool RunMessageFilters(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // Routes mouse and key messages to controls; false for other messages (and keys without a
    // focused control).
    bool OnInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool OnAsyncNotify(LRESULT& lRes);
    bool OnCloseMessage();
    void OnShowWindowMessage(WPARAM shown);
    bool OnMouseActivateMessage(LRESULT& lRes);
    void OnPaintMessage();
    void OnSizeMessage();
    bool OnTimerMessage(WPARAM id, LRESULT& lRes);
    bool OnSetCursorMessage(WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // WM_DPICHANGED: the new scale, and the window moved to the suggested place at its own size
    // at that scale.
    void OnDpiChangedMessage(WPARAM wParam, LPARAM lParam);
    void OnMouseLeaveMessage();
    void OnMouseMove(POINT pt, WPARAM wParam);
    void OnButtonDown(POINT pt, WPARAM wParam, int type);
    void OnButtonUp(POINT pt, WPARAM wParam);
    void OnRightButtonDown(POINT pt, WPARAM wParam);
    void OnMouseWheelMessage(POINT screenPt, WPARAM wParam, LPARAM lParam);
    bool OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void SendEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam, LPARAM lParam = 0);
    void OnLayeredTimer();
    void PaintLayered(const RECT& rcDirty);
    // PaintLayered's steps: the layered image (null when none loads), its alpha applied to the
    // dirty rectangle of the off-screen bitmap, and the frame pushed to the screen.
    std::shared_ptr<TImageInfo> LoadLayeredImage();
    void ApplyLayeredAlpha(SIZE size, const RECT& rcDirty);
    void PushLayeredFrame(SIZE size);
    void PaintDirect(HDC hdc, const RECT& rcDirty);
    void RenderTree(HDC hdc, const RECT& rcPaint);
    bool EnsureOffscreen(int cx, int cy);
    void ForgetControl(CControlUI* pControl);

    // Cleared when the manager is destroyed; callbacks that may destroy the window check it.
    std::shared_ptr<bool> m_alive;
    HWND m_hWndPaint = nullptr;
    UINT m_uDpi = kDefaultDpi;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    POINT m_ptLastMousePos = {-1, -1};
    bool m_bMouseTracking = false;
    bool m_bFirstLayout = true;
    bool m_bUpdateNeeded = false;
    bool m_bFocusNeeded = false;
    bool m_bShowUpdateRect = false;
    bool m_bNoActivate = false;
    bool m_bLayered = false;
    BYTE m_nOpacity = 255;
    BYTE m_nLayeredOpacity = 255;
    // The `Window` element's lengths, in markup units.
    SIZE m_szInitWindowSize = {0, 0};
    SIZE m_szMinWindow = {0, 0};
    SIZE m_szMaxWindow = {0, 0};
    SIZE m_szRoundCorner = {0, 0};
    RECT m_rcSizeBox = {0, 0, 0, 0};
    RECT m_rcCaption = {0, 0, 0, 0};
    RECT m_rcLayeredInset = {0, 0, 0, 0};
    RECT m_rcDirty = {0, 0, 0, 0};  // pixels
    TDrawInfo m_diLayered;
    unsigned m_nLayeredUpdates = 0;
    unsigned m_nPaints = 0;

    // Destroyed in reverse order: the DC goes before the bitmap selected into it.
    ScopedBitmap m_offscreenBitmap;
    ScopedMemoryDC m_offscreenDC;
    BYTE* m_pOffscreenBits = nullptr;
    SIZE m_szOffscreen = {0, 0};

    DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
    DWORD m_dwDefaultFontColor = 0xFF000000;
    DWORD m_dwDefaultLinkFontColor = 0xFF0000FF;
    DWORD m_dwDefaultLinkHoverFontColor = 0xFFD3215F;
    DWORD m_dwDefaultSelectedBkColor = 0xFFBAE4FF;

    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_preMessageFilters;
    std::vector<IMessageFilterUI*> m_messageFilters;
    std::vector<CControlUI*> m_mouseLeaveNeeded;
    std::vector<TNotifyUI> m_asyncNotify;
    std::map<std::wstring, std::wstring> m_customAttributes;
    std::map<std::wstring, std::shared_ptr<TImageInfo>> m_images;
    std::map<int, std::unique_ptr<TFontInfo>> m_fonts;
    // Shared fonts made for another scale, at this window's.
    std::map<int, std::unique_ptr<TFontInfo>> m_sharedFontCopies;
    std::unique_ptr<TFontInfo> m_defaultFont;
    std::map<std::wstring, std::wstring> m_defaultAttributes;
    std::map<std::wstring, std::vector<CControlUI*>> m_optionGroups;
};
