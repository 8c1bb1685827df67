#pragma once
#include <functional>
#include <string>

#include "uikit/UIlib.h"

// The update prompt: a borderless layered 350 x 292 popup built from the skin "UpdateUI.xml" in
// the program's zip resource ("ZIPRES", 102). It offers two choices and a close button and turns
// them into calls of its two handlers; it decides nothing itself.
//
// Threads: main thread only, like the whole toolkit; the handlers run on it, inside the
// toolkit's message handling.
// Ownership: allocated with new by its owner (MainFrameManage); the object deletes itself on its
// window's final message, so nobody deletes it from outside once the window exists.
// Failure: none reported; a skin that cannot be read leaves the window without controls, a skin
// without a root control ends the process (the toolkit's rule).
class MainFrame : public WindowImplBase {
public:
    MainFrame() = default;
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    // Run when the user closes the window (close button, or the system close command as Alt+F4
    // sends it). May be empty.
    std::function<void()> closeHandler;
    // Run when the user picks a button: true for "install now", false for "install on restart".
    // May be empty.
    std::function<void(bool)> choiceHandler;

    LPCTSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    ~MainFrame() override;

    std::wstring GetSkinFolder() override;
    std::wstring GetSkinFile() override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    UILIB_RESOURCETYPE GetResourceType() const override;
    std::wstring GetZIPFileName() const override;
    LPCTSTR GetResourceID() const override;

    void Notify(TNotifyUI& msg) override;
};
