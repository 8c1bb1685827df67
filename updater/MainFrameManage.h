#pragma once
#include <functional>

#include "updater/MainFrameForeground.h"

class MainFrame;

// Owner of the update prompt and holder of the launch callback. One per process: created on
// first use by Instance() and never destroyed.
//
// Threads: main thread only. The launch callback runs on it and blocks the window until it
// returns.
// Ownership: `frame` does not own the window object; the window deletes itself when destroyed.
// The owner lets go of it (sets it to null) as soon as it asks the window to close.
// Failure: none reported. If the window cannot be created, `frame` keeps the object, nothing is
// shown, and the caller decides what to do (it can see the window handle is not valid).
class MainFrameManage {
public:
    static MainFrameManage& Instance();

    virtual ~MainFrameManage() = default;
    MainFrameManage(const MainFrameManage&) = delete;
    MainFrameManage& operator=(const MainFrameManage&) = delete;

    // Creates and centres the prompt, then shows it (taking the focus): it first appears centred.
    // Then brings it to the user's attention through `foreground` (BringToAttention). Call only
    // while `frame` is null.
    void CreateFrame();
    // The window's close handler: closes it and ends the main loop.
    void OnFrameClose();
    // The window's choice handler: on install, runs `launchCallback` first (its result is not
    // looked at); then closes like OnFrameClose.
    void OnFrameChoice(bool install);

    MainFrame* frame = nullptr;
    std::function<bool()> launchCallback;
    // The foreground calls; tests replace them to see refusals Wine never gives.
    const ForegroundApi* foreground = &ForegroundApi::System();

protected:
    MainFrameManage() = default;
};
