#pragma once
#include <windows.h>

// The platform window. Registers its window class on first use and routes every message of
// the window to HandleMessage; after WM_NCDESTROY it calls OnFinalMessage, where a
// heap-allocated subclass may delete itself.
//
// Main thread only. The object does not own its own lifetime; the window handle is destroyed
// by the system on WM_CLOSE (default handling) or by DestroyWindow.
class CWindowWnd {
public:
    CWindowWnd() = default;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    // The window class name; first slot.
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd);
    virtual ~CWindowWnd();
    // Class style of the registered class (default CS_DBLCLKS).
    virtual UINT GetClassStyle() const;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Registers the class if needed and creates the window. Null on failure.
    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                HMENU hMenu = nullptr);
    // SW_SHOWNORMAL when taking the focus, SW_SHOWNOACTIVATE when not, SW_HIDE when hiding.
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Centres on the owner, or on the monitor's work area without one (or when it is minimised),
    // then keeps the window inside that work area.
    void CenterWindow();
    // Posts WM_CLOSE with the result as first parameter, if the window exists.
    void Close(UINT nRet = IDOK);
    void PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    void ResizeClient(int cx = -1, int cy = -1);

protected:
    bool RegisterWindowClass();
    static LRESULT CALLBACK __WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
};
