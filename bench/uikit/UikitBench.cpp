// Times the skinned window toolkit under Wine: from Create of a window built from a small
// markup (layered, a background picture with a transparent band, three floating buttons) to
// its first frame pushed with UpdateLayeredWindow, and one full repaint. Beside it, the peer:
// a bare layered window that decodes the same pictures with stb_image, composes them by hand
// and pushes them with UpdateLayeredWindow.
//
// Usage: uikit_bench.exe SKIN_FOLDER [ROUNDS]   (SKIN_FOLDER holds bk.png and btn.png)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "uikit/UIlib.h"

namespace {

// Must match the size="350,292" in kSkin, since the toolkit window, the bare window, the DIB and
// the repaint rectangle all use these two numbers.
const int kWidth = 350, kHeight = 292;
// The bare path lays btn.png at these origins, the same as the pos of buttons a, b and c in kSkin;
// Blend clips at kWidth, so the one at x 329 keeps at most 21 columns.
const POINT kButtons[] = {{38, 234}, {158, 234}, {329, 40}};

const wchar_t kSkin[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    L"<Window size=\"350,292\" caption=\"0,0,0,292\" layeredimage=\"true\">"
    L"<HorizontalLayout bkimage=\"bk.png\">"
    L"<Button name=\"a\" float=\"true\" pos=\"38,234,148,272\" normalimage=\"btn.png\" hotimage=\"btn.png\"/>"
    L"<Button name=\"b\" float=\"true\" pos=\"158,234,268,272\" normalimage=\"btn.png\" "
    L"hotimage=\"btn.png\"/>"
    L"<Button name=\"c\" float=\"true\" pos=\"329,40,439,78\" normalimage=\"btn.png\"/>"
    L"</HorizontalLayout></Window>";

// Milliseconds from the performance counter; the frequency is read once by the static initializer.
// With a frequency of 10,000,000 and a count of 25,000,000 it returns 2500; only differences are
// used.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Handles one message, or waits up to 2 ms for input when the queue is empty; a message that
// CPaintManagerUI::TranslateMessage takes is not translated or dispatched again.
void PumpOnce() {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
        return;
    }
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Each round adds one firstFrame figure and `repaints` repaint figures.
struct Figures {
    std::vector<double> firstFrame;
    std::vector<double> repaint;
};

// The first figure is printed apart, as it alone pays the process's first uses; the median is
// taken from the rest, and with 5 rounds it is the upper middle of 4 sorted values, rest[2].
void Print(const char* what, const char* who, std::vector<double> v) {
    if (v.empty()) {
        printf("%-32s %-8s no figures\n", what, who);
        return;
    }
    const double first = v.front();
    std::vector<double> rest(v.begin() + (v.size() > 1 ? 1 : 0), v.end());
    std::sort(rest.begin(), rest.end());
    printf("%-32s %-8s first %8.3f ms   median %8.3f ms   min %8.3f ms   (%zu rounds)\n", what, who, first,
           rest[rest.size() / 2], rest.front(), v.size());
}

// Markup comes from kSkin and notifications are ignored.
class BenchWindow : public WindowImplBase {
public:
    LPCTSTR GetWindowClassName() const override { return L"UikitBenchWindow"; }
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return kSkin; }
    void Notify(TNotifyUI&) override {}
};

// Times Create up to the first UpdateLayeredWindow of the toolkit, pumping for up to 10 s; each
// repaint invalidates the whole window and paints at once.
bool RunToolkitRound(Figures& out, int repaints) {
    BenchWindow window;
    const double start = Now();
    if (!window.Create(nullptr, L"Bench", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, CW_USEDEFAULT, nullptr))
        return false;
    window.CenterWindow();
    CPaintManagerUI& pm = window.GetPaintManager();
    while (pm.GetLayeredUpdateCount() == 0 && Now() - start < 10000) PumpOnce();
    if (pm.GetLayeredUpdateCount() == 0) return false;
    // This figure also covers CenterWindow and the message pumping.
    out.firstFrame.push_back(Now() - start);
    for (int i = 0; i < repaints; ++i) {
        const double t0 = Now();
        pm.Invalidate(RECT{0, 0, kWidth, kHeight});
        pm.Paint();
        out.repaint.push_back(Now() - t0);
    }
    // The window object lives on this stack frame, so its HWND is destroyed before the frame
    // returns.
    DestroyWindow(window.GetHWND());
    return true;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> bgra;  // premultiplied
};

// stb_image is asked for 4 channels; R and B swap places and each colour is premultiplied with
// truncation, so red 200 at alpha 128 gives 25600 / 255 = 100.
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

// Premultiplied source-over, d = s + d * (255 - sa) / 255: alpha 0 leaves d, alpha 255 replaces
// it. Only the right and bottom edges are clipped, and every origin used here is non-negative.
void Blend(unsigned char* canvas, const Picture& p, int x0, int y0) {
    for (int y = 0; y < p.h && y0 + y < kHeight; ++y) {
        for (int x = 0; x < p.w && x0 + x < kWidth; ++x) {
            const unsigned char* s = &p.bgra[(static_cast<size_t>(y) * p.w + x) * 4];
            unsigned char* d = canvas + (static_cast<size_t>(y0 + y) * kWidth + x0 + x) * 4;
            const unsigned inv = 255 - s[3];
            for (int c = 0; c < 4; ++c) d[c] = static_cast<unsigned char>(s[c] + d[c] * inv / 255);
        }
    }
}

// A new DIB and memory DC are made on each call, so each bare repaint also pays for them; the
// negative height makes the DIB top-down, as Blend expects.
bool PushBare(HWND hwnd, const Picture& bk, const Picture& button) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    ScopedWindowDC screen(nullptr);
    ScopedMemoryDC mem(CreateCompatibleDC(screen.get()));
    ScopedBitmap bitmap(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!mem || !bitmap) return false;
    ScopedSelectObject select(mem.get(), bitmap.get());
    auto* canvas = static_cast<unsigned char*>(bits);
    // Cleared to transparent black each time, so bk.png is always laid onto an empty canvas.
    std::fill(canvas, canvas + kWidth * kHeight * 4, 0);
    Blend(canvas, bk, 0, 0);
    for (const POINT& at : kButtons) Blend(canvas, button, at.x, at.y);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    POINT dst = {rc.left, rc.top}, src = {0, 0};
    SIZE size = {kWidth, kHeight};
    // AC_SRC_ALPHA takes each pixel's alpha from the canvas, which is why the pictures were
    // premultiplied.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    return UpdateLayeredWindow(hwnd, screen.get(), &dst, &size, mem.get(), &src, 0, &blend, ULW_ALPHA) !=
           FALSE;
}

// The class is registered once per process, before the clock starts; the figure covers window
// creation, both decodes and the first push, and is kept only when all three succeed.
bool RunBareRound(const std::wstring& folder, Figures& out, int repaints) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"UikitBenchBare";
        registered = RegisterClassW(&wc) != 0;
    }
    const double start = Now();
    HWND hwnd = CreateWindowExW(WS_EX_LAYERED, L"UikitBenchBare", L"Bare", WS_POPUP | WS_VISIBLE, 465, 366,
                                kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return false;
    Picture bk, button;
    bool pushed = LoadPicture(folder + L"bk.png", bk) && LoadPicture(folder + L"btn.png", button) &&
                  PushBare(hwnd, bk, button);
    if (pushed) out.firstFrame.push_back(Now() - start);
    for (int i = 0; pushed && i < repaints; ++i) {
        const double t0 = Now();
        PushBare(hwnd, bk, button);
        out.repaint.push_back(Now() - t0);
    }
    DestroyWindow(hwnd);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return pushed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: uikit_bench.exe SKIN_FOLDER [ROUNDS]\n");
        return 2;
    }
    std::wstring folder = argv[1];
    // RunBareRound appends the file names directly to the folder, so it must end with a backslash.
    if (folder.back() != L'\\') folder += L'\\';
    // At least one round, five by default.
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    const int repaints = 20;
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    CPaintManagerUI::SetResourcePath(folder);

    Figures toolkit, bare;
    // Toolkit and bare rounds alternate so both meet the process's windowing at the same warmth.
    for (int i = 0; i < rounds; ++i) {
        if (!RunToolkitRound(toolkit, repaints)) {
            fprintf(stderr, "toolkit round %d failed\n", i);
            return 1;
        }
        if (!RunBareRound(folder, bare, repaints)) {
            fprintf(stderr, "bare round %d failed\n", i);
            return 1;
        }
    }
    Print("Create to first layered frame", "uikit", toolkit.firstFrame);
    Print("", "bare", bare.firstFrame);
    Print("full repaint (350x292)", "uikit", toolkit.repaint);
    Print("", "bare", bare.repaint);
    return 0;
}
