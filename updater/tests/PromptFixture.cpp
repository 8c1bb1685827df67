// A small GUI program that runs the update prompt the way the updater's workflow does, for the
// real-window tests driven from outside (xdotool, screenshots under Xvfb).
//
// Usage: PromptFixture.exe EVENTS_FILE [--size=W,H] [--twice]
//   EVENTS_FILE   every event is appended to it as one line, the moment it happens:
//                   "shown <hwnd> windows=<n>"   the prompt is open; n prompt windows exist
//                   "launch <k>"                the k-th launch callback ran
//                   "sc_close begin" / "sc_close end"   the system close command was handled
//                   "destroy"                   the prompt's window was destroyed
//                   "loop_end frame=<null|set> window=<gone|alive>"   the message loop returned
//   --size=W,H    create the window at this size instead of the prompt's own creation size
//   --twice       once the loop runs, repeat the workflow's call: replace the launch callback
//                 (the second one writes "launch 2") and create a window only if there is none
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "uikit/UIlib.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameManage.h"

namespace {

const wchar_t kClassName[] = L"{C60E1EEA-ACD8-4E2B-840A-F985E22A99B8}";

std::wstring g_events;
HWND g_prompt = nullptr;

class File {
public:
    explicit File(FILE* f) : f_(f) {}
    ~File() {
        if (f_) fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }

private:
    FILE* f_;
};

void Event(const char* text) {
    File f(_wfopen(g_events.c_str(), L"ab"));
    if (!f.get()) return;
    fprintf(f.get(), "%s\n", text);
}

bool IsPromptWindow(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return wcscmp(name, kClassName) == 0;
}

BOOL CALLBACK CountPrompt(HWND hwnd, LPARAM count) {
    if (IsPromptWindow(hwnd) && IsWindowVisible(hwnd)) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// Wraps the prompt's window procedure to see the system close command (posted by Alt+F4, so no
// send hook sees it) and the window's destruction, in the order they happen.
WNDPROC g_promptProc = nullptr;

LRESULT CALLBACK Watch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const WNDPROC proc = g_promptProc;
    const bool scClose = msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE;
    if (scClose) Event("sc_close begin");
    if (msg == WM_DESTROY) Event("destroy");
    const LRESULT result = CallWindowProcW(proc, hwnd, msg, wParam, lParam);
    if (scClose) Event("sc_close end");
    return result;
}

void Shown() {
    MainFrameManage& manage = MainFrameManage::Instance();
    if (manage.frame && !g_prompt) {
        g_prompt = manage.frame->GetHWND();
        g_promptProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(g_prompt, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Watch)));
    }
    int windows = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountPrompt, reinterpret_cast<LPARAM>(&windows));
    char line[96];
    snprintf(line, sizeof line, "shown %p windows=%d", static_cast<void*>(g_prompt), windows);
    Event(line);
}

// What the workflow's ShowUpdateUI does with the owner.
void ShowLikeWorkflow(int k) {
    MainFrameManage& manage = MainFrameManage::Instance();
    manage.launchCallback = [k] {
        char line[32];
        snprintf(line, sizeof line, "launch %d", k);
        Event(line);
        return true;
    };
    if (!manage.frame) manage.CreateFrame();
}

// The prompt's own creation, but at a chosen size.
void ShowAtSize(int width, int height) {
    MainFrameManage& manage = MainFrameManage::Instance();
    manage.launchCallback = [] {
        Event("launch 1");
        return true;
    };
    MainFrame* window = new MainFrame();
    manage.frame = window;
    window->closeHandler = [&manage] { manage.OnFrameClose(); };
    window->choiceHandler = [&manage](bool install) { manage.OnFrameChoice(install); };
    window->Create(nullptr, L"Update", WS_POPUP | WS_VISIBLE, 0, 0, 0, width, height, nullptr);
    window->ShowWindow(true, true);
    window->CenterWindow();
}

void CALLBACK SecondCall(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    ShowLikeWorkflow(2);
    Shown();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    g_events = argv[1];
    int width = 0, height = 0;
    bool twice = false;
    for (int i = 2; i < argc; ++i) {
        if (swscanf(argv[i], L"--size=%d,%d", &width, &height) == 2) continue;
        if (wcscmp(argv[i], L"--twice") == 0) twice = true;
    }
    LocalFree(argv);

    CPaintManagerUI::SetInstance(instance);
    if (width > 0)
        ShowAtSize(width, height);
    else
        ShowLikeWorkflow(1);
    Shown();
    if (twice) SetTimer(nullptr, 0, 0, SecondCall);

    CPaintManagerUI::MessageLoop();

    char line[96];
    snprintf(line, sizeof line, "loop_end frame=%s window=%s",
             MainFrameManage::Instance().frame ? "set" : "null",
             g_prompt && IsWindow(g_prompt) ? "alive" : "gone");
    Event(line);
    return 0;
}
