#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>

#include "support/CriticalSection.h"

// The hidden window through which other threads run closures on the main thread.
//
// Threads: `Create` and the window's messages belong to the thread that created the window
// (the main thread). `Post` and `RequestExit` may be called from any thread; they never block
// beyond the short critical section around the task table.
// Ownership: the process-wide instance (`Instance`) is created on first use and never destroyed.
// Other instances (tests) destroy their window with them.
// Failure: without a window, `Post` drops the callable and returns 0, and `RequestExit` does
// nothing.
class MainThreadDispatcher {
public:
    using Task = std::function<void()>;

    // The process-wide dispatcher; created without a window on first use.
    static MainThreadDispatcher& Instance();

    MainThreadDispatcher();
    ~MainThreadDispatcher();
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // Creates the hidden window on the calling thread when there is none (or it is gone).
    // Returns whether the dispatcher has a window afterwards.
    bool Create(HINSTANCE instance);
    HWND Window() const;

    // Runs `task` once on the window's thread through a zero-delay one-shot timer, after the
    // lock is released. Returns the task id (never 0), or 0 when there is no window.
    uint32_t Post(Task task);

    // Posts WM_QUIT to the window's thread, ending its message loop. Nothing without a window.
    void RequestExit();

    // The id the next `Post` will use; lets tests reach the wrap-around of the counter.
    void SetNextIdForTest(uint32_t id);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void RunTimer(UINT_PTR id);

    HWND window_ = nullptr;
    mutable CriticalSection lock_;  // guards window_, nextId_ and tasks_
    uint32_t nextId_ = 1;
    std::map<uint32_t, Task> tasks_;
};
