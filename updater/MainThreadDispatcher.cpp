/*
 * Runs closures from any thread on the thread that owns a hidden popup window. Post stores each
 * closure under a fresh id and arms a zero-delay timer with that id. The window procedure finds
 * the dispatcher through the window's user data and hands each WM_TIMER to RunTimer. RunTimer
 * removes the closure under the lock, kills its timer and runs it after the lock is released.
 * RequestExit posts WM_QUIT to that same thread. Create must run on the thread whose message loop
 * is to dispatch the timers.
 */
#include "updater/MainThreadDispatcher.h"

namespace {
const wchar_t kClassName[] = L"3D742337_C5A9_46CF_A228_D785B56F7124";

}  // namespace

MainThreadDispatcher& MainThreadDispatcher::Instance() {
    static MainThreadDispatcher* instance = new MainThreadDispatcher();
    return *instance;
}

MainThreadDispatcher::MainThreadDispatcher() = default;

MainThreadDispatcher::~MainThreadDispatcher() {
    // The user data is cleared before the window goes, so a timer message still in the queue finds
    // no dispatcher and runs nothing.
    if (window_ && IsWindow(window_)) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

bool MainThreadDispatcher::Create(HINSTANCE instance) {
    if (window_ && IsWindow(window_)) return true;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &MainThreadDispatcher::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);  // already registered by an earlier window: fine
    HWND window = CreateWindowExW(0, kClassName, L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // No timer can fire before the message loop runs, so the link is in place in time.
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    CriticalSectionLock locked(lock_);
    window_ = window;
    return window_ != nullptr;
}

HWND MainThreadDispatcher::Window() const {
    CriticalSectionLock locked(lock_);
    return window_;
}

uint32_t MainThreadDispatcher::Post(Task task) {
    CriticalSectionLock locked(lock_);
    if (!window_) return 0;
    // When the counter wraps past 0xFFFFFFFF it reaches 0, and 0 is the failure result, so it is
    // skipped: from 0 the next id is 1.
    if (nextId_ == 0) nextId_ = 1;
    uint32_t id = nextId_;
    SetTimer(window_, id, 0, nullptr);
    tasks_[id] = std::move(task);
    ++nextId_;
    return id;
}

void MainThreadDispatcher::RequestExit() {
    HWND window = Window();
    if (!window) return;
    PostMessageW(window, WM_QUIT, 0, 0);
}

void MainThreadDispatcher::SetNextIdForTest(uint32_t id) {
    CriticalSectionLock locked(lock_);
    nextId_ = id;
}

void MainThreadDispatcher::RunTimer(UINT_PTR id) {
    Task task;
    {
        CriticalSectionLock locked(lock_);
        auto found = tasks_.find(static_cast<uint32_t>(id));
        if (found == tasks_.end()) return;
        // A timer fires repeatedly until it is killed, so killing it here is what makes each task
        // run once.
        KillTimer(window_, id);
        task = std::move(found->second);
        tasks_.erase(found);
    }
    if (!task) return;
    // Nothing may unwind through the system's message dispatch.
    try {
        task();
    } catch (...) {
    }
}

LRESULT CALLBACK MainThreadDispatcher::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) {
        auto* self = reinterpret_cast<MainThreadDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->RunTimer(wparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
