// Start-up outcomes of WinMainImplement::Run that end before the main loop.
#include <windows.h>

#include <gtest/gtest.h>

#include "testing/TestSupport.h"
#include "uikit/PaintManagerUI.h"

#include "updater/MainThreadDispatcher.h"
#include "updater/WinMainImplement.h"

namespace {

const wchar_t kInstanceEventName[] = L"Global\\417325F6_D4B4_4B02_9619_4617016008D5";
const wchar_t kDispatcherClass[] = L"3D742337_C5A9_46CF_A228_D785B56F7124";
const wchar_t kPromptClass[] = L"{C60E1EEA-ACD8-4E2B-840A-F985E22A99B8}";

// A window class whose windows refuse to be created, registered under another window's name.
LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) return FALSE;
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(WinMainImplement, RunEndsWith3WhileAnotherInstanceHoldsTheEvent) {
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, kInstanceEventName);
    ASSERT_NE(nullptr, other);
    WinMainImplement application(GetModuleHandleW(nullptr));
    EXPECT_EQ(3, application.Run());
    EXPECT_EQ(nullptr, MainThreadDispatcher::Instance().Window()) << "a window was created";
    CloseHandle(other);
}

// Without its window nothing could ever end the main loop: start-up must fail instead.
TEST(WinMainImplement, RunEndsWith1WhenTheDispatcherWindowCannotBeCreated) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &RefuseCreation;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kDispatcherClass;
    ASSERT_NE(0, RegisterClassW(&windowClass));
    WinMainImplement application(GetModuleHandleW(nullptr));
    EXPECT_EQ(1, application.Run());
    EXPECT_EQ(nullptr, MainThreadDispatcher::Instance().Window());
    UnregisterClassW(kDispatcherClass, GetModuleHandleW(nullptr));
}

// A prompt that cannot open would leave the loop waiting for a choice nobody can make.
TEST(WinMainImplement, ShowUpdateUIEndsTheLoopWhenThePromptCannotOpen) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &RefuseCreation;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kPromptClass;
    ASSERT_NE(0, RegisterClassW(&windowClass));
    ASSERT_TRUE(MainThreadDispatcher::Instance().Create(GetModuleHandleW(nullptr)));
    WinMainImplement application(GetModuleHandleW(nullptr));
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));

    testing_support::LoopWatchdog watchdog(GetCurrentThreadId(), 10000);
    MainThreadDispatcher::Instance().Post([&] { application.ShowUpdateUI(); });
    CPaintManagerUI::MessageLoop();
    EXPECT_FALSE(watchdog.Stop()) << "the main loop went on without a prompt";
}

}  // namespace
