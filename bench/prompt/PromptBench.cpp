// Times the update prompt under Wine: from CreateFrame to the first frame pushed with
// UpdateLayeredWindow, and one full repaint of the open prompt. Beside it, the same pictures
// shown by a bare layered window (decode, compose, UpdateLayeredWindow), as the floor that any
// skinned window pays.
//
// Usage: prompt_bench.exe SKIN_IMAGE_FOLDER MODE [ROUNDS]
//   warm     ROUNDS rounds (default 10) of the prompt, then the bare window, in this process:
//            first frame and full repaint of each. After the first round both find the
//            process's windowing warmed up, so these are the steady-state figures.
//   cold     the prompt's first frame in this fresh process: prints "cold prompt MS"
//   bare     the bare window's first frame in this fresh process: prints "cold bare MS"
//   profile  the prompt's cold first frame cut into its steps, in this fresh process
// run.sh starts one fresh process per cold figure, alternating, so both pay the same first
// uses of Wine's windowing and GDI.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "uikit/UIlib.h"
#include "updater/MainFrame.h"
#include "updater/MainFrameForeground.h"
#include "updater/MainFrameManage.h"

namespace {

// Runs one pending message, if any. False once WM_QUIT was retrieved.
bool PumpOne() {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        return true;
    }
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

struct Figures {
    std::vector<double> firstFrame;
    std::vector<double> repaint;
};

// Median, and the first round apart: it also pays for the process-wide first uses.
void Print(const char* what, const char* who, std::vector<double> v) {
    if (v.empty()) {
        printf("%-34s %-9s no figures\n", what, who);
        return;
    }
    const double first = v.front();
    std::vector<double> rest(v.begin() + (v.size() > 1 ? 1 : 0), v.end());
    std::sort(rest.begin(), rest.end());
    printf("%-34s %-9s first %8.3f ms   median %8.3f ms   min %8.3f ms   (%zu rounds)\n", what, who, first,
           rest[rest.size() / 2], rest.front(), v.size());
}

// Opens the prompt and pumps until its first layered frame; the time from CreateFrame, or a
// negative value when none came within 10 s.
double OpenPrompt(MainFrame*& frame) {
    MainFrameManage& manage = MainFrameManage::Instance();
    manage.launchCallback = [] { return true; };
    const double start = NowMs();
    manage.CreateFrame();
    frame = manage.frame;
    if (!frame || !frame->GetHWND()) return -1;
    CPaintManagerUI& pm = frame->GetPaintManager();
    const double deadline = start + 10000;
    while (pm.GetLayeredUpdateCount() == 0 && NowMs() < deadline) PumpOne();
    if (pm.GetLayeredUpdateCount() == 0) return -1;
    return NowMs() - start;
}

void ClosePrompt() {
    MainFrameManage::Instance().OnFrameClose();
    while (PumpOne()) {
    }
}

bool RunPromptRound(Figures& out, int repaints) {
    MainFrame* frame = nullptr;
    const double first = OpenPrompt(frame);
    if (first < 0) return false;
    out.firstFrame.push_back(first);
    CPaintManagerUI& pm = frame->GetPaintManager();
    RECT all;
    GetClientRect(frame->GetHWND(), &all);
    for (int i = 0; i < repaints; ++i) {
        const unsigned before = pm.GetLayeredUpdateCount();
        const double t0 = NowMs();
        pm.Invalidate(all);
        pm.Paint();
        const double t1 = NowMs();
        if (pm.GetLayeredUpdateCount() != before + 1) return false;
        out.repaint.push_back(t1 - t0);
    }
    ClosePrompt();
    return true;
}

// ---- the bare layered window ----

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> bgra;  // premultiplied
};

bool LoadPicture(const std::wstring& path, Picture& p) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return false;
    int n = 0;
    unsigned char* rgba = stbi_load_from_file(f, &p.w, &p.h, &n, 4);
    fclose(f);
    if (!rgba) return false;
    p.bgra.resize(static_cast<size_t>(p.w) * p.h * 4);
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        p.bgra[i + 0] = static_cast<unsigned char>(rgba[i + 2] * a / 255);
        p.bgra[i + 1] = static_cast<unsigned char>(rgba[i + 1] * a / 255);
        p.bgra[i + 2] = static_cast<unsigned char>(rgba[i + 0] * a / 255);
        p.bgra[i + 3] = static_cast<unsigned char>(a);
    }
    stbi_image_free(rgba);
    return true;
}

// Source-over of a premultiplied picture into a premultiplied top-down canvas.
void Blend(unsigned char* canvas, int cw, int ch, const Picture& p, int x0, int y0) {
    for (int y = 0; y < p.h && y0 + y < ch; ++y)
        for (int x = 0; x < p.w && x0 + x < cw; ++x) {
            const unsigned char* s = &p.bgra[(static_cast<size_t>(y) * p.w + x) * 4];
            unsigned char* d = canvas + (static_cast<size_t>(y0 + y) * cw + x0 + x) * 4;
            const unsigned inv = 255 - s[3];
            for (int c = 0; c < 4; ++c) d[c] = static_cast<unsigned char>(s[c] + d[c] * inv / 255);
        }
}

bool PushBare(HWND hwnd, const std::vector<Picture>& pics) {
    const int w = 350, h = 292;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (mem && bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        auto* canvas = static_cast<unsigned char*>(bits);
        std::fill(canvas, canvas + w * h * 4, 0);
        static const POINT at[] = {{0, 0}, {329, 40}, {38, 234}, {158, 234}};
        for (size_t i = 0; i < pics.size() && i < 4; ++i) Blend(canvas, w, h, pics[i], at[i].x, at[i].y);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        POINT dst = {rc.left, rc.top}, src = {0, 0};
        SIZE size = {w, h};
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ok = UpdateLayeredWindow(hwnd, screen, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA) != FALSE;
        SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

bool RunBareRound(const std::wstring& folder, Figures& out, int repaints) {
    static const wchar_t* const names[] = {L"bk.png", L"close_default.png", L"no_default.png",
                                           L"yes_default.png"};
    // Timed from the class registration, as the prompt is (CreateFrame registers its class): in a
    // fresh process the first registration also brings up the display driver.
    const double start = NowMs();
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PromptBenchBare";
        registered = RegisterClassW(&wc) != 0;
    }
    HWND hwnd = CreateWindowExW(WS_EX_LAYERED, L"PromptBenchBare", L"Bare", WS_POPUP, 465, 366, 350, 292,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return false;
    std::vector<Picture> pics(4);
    for (int i = 0; i < 4; ++i)
        if (!LoadPicture(folder + L"\\" + names[i], pics[i])) return false;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    const bool pushed = PushBare(hwnd, pics);
    out.firstFrame.push_back(NowMs() - start);
    for (int i = 0; pushed && i < repaints; ++i) {
        const double t0 = NowMs();
        PushBare(hwnd, pics);
        out.repaint.push_back(NowMs() - t0);
    }
    DestroyWindow(hwnd);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return pushed;
}

int Warm(const std::wstring& folder, int rounds) {
    const int repaints = 20;
    Figures ours, bare;
    for (int i = 0; i < rounds; ++i) {
        if (!RunPromptRound(ours, repaints)) {
            fprintf(stderr, "prompt round %d failed (no window or no layered frame)\n", i);
            return 1;
        }
        if (!RunBareRound(folder, bare, repaints)) {
            fprintf(stderr, "bare round %d failed (pictures not found in the folder?)\n", i);
            return 1;
        }
    }
    Print("CreateFrame to first layered frame", "prompt", ours.firstFrame);
    Print("", "bare", bare.firstFrame);
    Print("full repaint (350x292 at 96 DPI)", "prompt", ours.repaint);
    Print("", "bare", bare.repaint);
    return 0;
}

// The prompt window with its creation and first paint timed.
class TimedFrame : public MainFrame {
public:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        const double t0 = NowMs();
        if (firstMessageAt == 0) firstMessageAt = t0;
        const LRESULT result = MainFrame::HandleMessage(uMsg, wParam, lParam);
        const double spent = NowMs() - t0;
        if (uMsg == WM_CREATE) createMs += spent;
        if (uMsg == WM_SHOWWINDOW) showMs += spent;
        handledMs += spent;
        if (spent > 0.3) {
            char line[96];
            snprintf(line, sizeof line, "      message 0x%04X took %.3f ms\n", uMsg, spent);
            log += line;
        }
        return result;
    }
    std::string log;  // the messages that took above 0.3 ms, in order
    double firstMessageAt = 0;
    double createMs = 0;   // the skin read, the controls built, the window sized and layered
    double showMs = 0;     // the first frame painted and pushed
    double handledMs = 0;  // in every message the window handled
};

// The prompt's cold first frame cut into its steps, in this fresh process: first the skin's
// pieces each on their own, then CreateFrame's steps (mirrored here to time each).
int Profile() {
    HDC screen = GetDC(nullptr);
    const UINT dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    printf("profile at %u DPI\n", dpi);
    double t = NowMs();
    auto step = [&t](const char* what) {
        const double now = NowMs();
        printf("  %-60s %8.3f ms\n", what, now - t);
        t = NowMs();
    };
    if (!CPaintManagerUI::LoadZipResource(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(102))) return 1;
    step("skin resource copied, zip directory read");
    std::vector<uint8_t> raw;
    if (!CPaintManagerUI::ReadZipFile(L"UpdateUI.xml", raw, nullptr)) return 1;
    step("UpdateUI.xml read from the zip");
    for (const wchar_t* name : {L"image\\bk.png", L"image\\close_default.png", L"image\\no_default.png",
                                L"image\\yes_default.png"}) {
        char what[96];
        if (!CPaintManagerUI::LoadImage(name, L"", 0, false, dpi)) return 1;
        snprintf(what, sizeof what, "%ls read, decoded for %u DPI, made a DIB", name, dpi);
        step(what);
    }
    printf("  CreateFrame's steps (which read and decode all of it again):\n");
    MainFrameManage& manage = MainFrameManage::Instance();
    TimedFrame* window = new TimedFrame();
    manage.frame = window;
    window->closeHandler = [&manage] { manage.OnFrameClose(); };
    window->choiceHandler = [&manage](bool install) { manage.OnFrameChoice(install); };
    const double start = NowMs();
    t = start;
    window->Create(nullptr, L"Update", WS_POPUP, 0, 0, 0, 0, CW_USEDEFAULT, nullptr);
    if (!window->GetHWND()) return 1;
    const double created = NowMs() - t;
    const double createdHandledMs = window->handledMs;
    printf("  %-60s %8.3f ms\n", "Create (hidden)", created);
    printf("  %-60s %8.3f ms\n", "  of which WM_CREATE: skin, controls, size, layered", window->createMs);
    printf("  %-60s %8.3f ms\n", "  of which the window's other messages",
           window->handledMs - window->createMs);
    printf("  %-60s %8.3f ms\n", "  before the window's first message (class, system)",
           window->firstMessageAt - start);
    printf("%s", window->log.c_str());
    t = NowMs();
    window->CenterWindow();
    step("CenterWindow");
    window->ShowWindow(true, true);
    step("ShowWindow, taking the focus");
    printf("  %-60s %8.3f ms\n", "  of which WM_SHOWWINDOW: first frame painted and pushed", window->showMs);
    printf("  %-60s %8.3f ms\n", "  of which the window's other messages",
           window->handledMs - createdHandledMs - window->showMs);
    BringToAttention(window->GetHWND());
    step("BringToAttention");
    printf("  %-60s %8.3f ms\n", "CreateFrame in all", NowMs() - start);
    ClosePrompt();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: prompt_bench SKIN_IMAGE_FOLDER warm|cold|bare|profile [ROUNDS]\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    const std::wstring mode = argv[2];
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    if (mode == L"warm") return Warm(folder, argc > 3 ? std::max(1, _wtoi(argv[3])) : 10);
    if (mode == L"profile") return Profile();
    Figures figures;
    if (mode == L"cold") {
        if (!RunPromptRound(figures, 0)) return 1;
        printf("cold prompt %.3f\n", figures.firstFrame[0]);
        return 0;
    }
    if (mode == L"bare") {
        if (!RunBareRound(folder, figures, 0)) return 1;
        printf("cold bare %.3f\n", figures.firstFrame[0]);
        return 0;
    }
    fprintf(stderr, "unknown mode\n");
    return 2;
}
