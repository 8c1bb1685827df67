#include "updater/MainFrameManage.h"

#include <new>

#include "updater/MainFrame.h"

MainFrameManage& MainFrameManage::Instance() {
    // Never destroyed: the prompt's handlers may still reach the owner while the process ends.
    static MainFrameManage* const instance = new MainFrameManage();
    return *instance;
}

void MainFrameManage::CreateFrame() {
    MainFrame* window = new (std::nothrow) MainFrame();
    if (!window) return;
    frame = window;
    window->closeHandler = [this] { OnFrameClose(); };
    window->choiceHandler = [this](bool install) { OnFrameChoice(install); };
    // The skin resizes the window to its own size while the window is created. It is created
    // hidden and centred before it is shown, so that it first appears where it stays (shown
    // first, it would flash at the corner of the screen and then jump).
    window->Create(nullptr, L"Update", WS_POPUP, 0, 0, 0, 0, CW_USEDEFAULT, nullptr);
    if (!window->GetHWND()) return;
    window->CenterWindow();
    window->ShowWindow(true, true);
    BringToAttention(window->GetHWND(), *foreground);
}

void MainFrameManage::OnFrameClose() {
    if (!frame) return;
    MainFrame* window = frame;
    frame = nullptr;
    window->Close(0);
    // Posted to the window, the quit message lands in the main thread's queue and ends the loop
    // once the close request before it has destroyed the window.
    window->PostMessage(WM_QUIT, 0, 0);
}

void MainFrameManage::OnFrameChoice(bool install) {
    if (install && launchCallback) {
        // Run a copy: should the callback pump messages and a new launch callback be handed over
        // meanwhile, the one running is not destroyed under itself.
        const std::function<bool()> callback = launchCallback;
        callback();
    }
    OnFrameClose();
}
