// The Win32 shell with real windows and threads (runs under wine): the
// window procedure's events, tick coalescing, the wheel's release at the next
// tick, the frame buffer's DIB rows, and the job and worker flags.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>

#include "host/drivers/drivers.h"
#include "host/kernel.h"
#include "platform/win32/shell/win32.h"

namespace {

// Drives the shell's window procedure, video driver and thread helpers with a real window that is
// not shown. SetUp points the shell's globals at that window before it constructs the kernel, and
// TearDown takes them down again. A message sent to the window leaves its event in the single slot
// gPendingSysEvent, from which Take removes it for checking. The thread test uses no window and
// counts finished jobs in gRan.
class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HOST_WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "VelmoraTest";
    // From the second test in one process on, the class name is already registered and this call
    // fails; the earlier registration still serves CreateWindowExA.
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, "VelmoraTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    gMainWindow = window_;
    gWindowDC = GetDC(window_);
    // Set by hand after creation, so every test starts from 800 x 480 whatever the 400 x 300
    // window recorded.
    gClientWidth = 800;
    gClientHeight = 480;
    gPendingSysEvent = HOST_SysEvent{};
    gWheel = HOST_Win32_Wheel{};
    HOST_Kernel_SetDriverSet(&HOST_Win32_DriverSet);
    HOST_Kernel_Construct([](HOST_AppEvent*) -> intptr_t { return 0; });
    // Messages and events caused by the setup itself must not turn up in a test's first Take.
    Drain();
  }
  void TearDown() override {
    // The kernel goes first, while the window and its DC still exist. The DC is then released
    // before the window it belongs to is destroyed.
    HOST_Kernel_Destruct();
    gMainWindow = nullptr;
    ReleaseDC(window_, gWindowDC);
    gWindowDC = nullptr;
    DestroyWindow(window_);
  }
  // Takes every message and event waiting now.
  void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // Dispatching may itself fill the slot, so it is cleared after the loop.
    gPendingSysEvent = HOST_SysEvent{};
  }
  HOST_SysEvent Take() {
    HOST_SysEvent event = gPendingSysEvent;
    // Emptying the slot keeps a later Take from returning the same event twice.
    gPendingSysEvent = HOST_SysEvent{};
    return event;
  }
  HWND window_ = nullptr;
};

TEST_F(Win32Window, TimersPiledUpCountAsOneTick) {
  ghHOSTGlobals->ticks.store(0);
  // Posted messages each take a place in the queue, unlike those of a real timer, so ten are
  // waiting. Handling the first must count one tick and remove the other nine.
  for (int i = 0; i < 10; ++i) PostMessageA(window_, WM_TIMER, 0, 0);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, window_, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageA(&message);
  EXPECT_EQ(ghHOSTGlobals->ticks.load(), 1);
  EXPECT_FALSE(PeekMessageA(&message, window_, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

TEST_F(Win32Window, WheelNotchThenReleaseAtTheTick) {
  // WM_MOUSEWHEEL carries screen coordinates. Adding 17 and 9 to the client origin on screen must
  // therefore come back as client position 17, 9.
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  SendMessageA(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(origin.x + 17, origin.y + 9));
  HOST_SysEvent event = Take();
  ASSERT_EQ(event.kind, HOST_SysEvent_Input);
  EXPECT_EQ(event.input.pointer.button, 4);
  EXPECT_EQ(event.input.pointer.x, 17);
  EXPECT_EQ(event.input.pointer.y, 9);
  SendMessageA(window_, WM_TIMER, 0, 0);
  event = Take();
  EXPECT_EQ(event.input.pointer.button, -4);
  EXPECT_EQ(event.input.pointer.x, 17);
  // As a WORD, -120 is 0xFF88; the window procedure has to read it as signed again to get button
  // 5.
  SendMessageA(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(origin.x, origin.y));
  EXPECT_EQ(Take().input.pointer.button, 5);
  SendMessageA(window_, WM_TIMER, 0, 0);
  EXPECT_EQ(Take().input.pointer.button, -5);
}

TEST_F(Win32Window, CloseCharacterAndButtonsReachTheSlot) {
  SendMessageA(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(Take().kind, HOST_SysEvent_Close);
  // Windows' default handling of WM_CLOSE would destroy the window, so this shows that the
  // procedure only records the event.
  EXPECT_TRUE(IsWindow(window_));  // the window stays
  SendMessageA(window_, WM_CHAR, 13, 0);
  HOST_SysEvent event = Take();
  EXPECT_EQ(event.input.keyboard.keyCode, 13);
  SendMessageA(window_, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(5, 6));
  EXPECT_EQ(Take().input.pointer.button, 0);
  SendMessageA(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
  EXPECT_EQ(Take().input.pointer.button, -3);
}

TEST_F(Win32Window, ResizeMakesARoundedDibForTheClientSize) {
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);  // any new size records
  // AdjustWindowRect widens the wanted client area by borders and caption. Its left and top turn
  // negative, so the outer size is the difference of the edges.
  RECT frame{0, 0, 801, 479};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(window_, &client);
  if (client.right != 801 || client.bottom != 479) GTEST_SKIP() << "window manager changed the size";
  // Two size changes ran without a Take between them; the slot holds the later one.
  HOST_SysEvent event = Take();
  ASSERT_EQ(event.kind, HOST_SysEvent_Resize);
  EXPECT_EQ(event.resize.width, 801);
  EXPECT_EQ(event.resize.height, 479);
  ASSERT_EQ(event.resize.target, HOST_Driver_GetHandle("video"));
  // The event only announces the size. The buffer changes when the event is passed on to the video
  // driver, as done here.
  HOST_Driver_Do("video", "Video_Resize", &event.resize);
  int32_t width = 0, height = 0, perRow = 0;
  uint32_t* frameBuffer = nullptr;
  HOST_Driver_Do("video", "Video_GetWidth", &width);
  HOST_Driver_Do("video", "Video_GetHeight", &height);
  HOST_Driver_Do("video", "Video_GetPixelsPerRow", &perRow);
  HOST_Driver_Do("video", "Video_GetFramebuffer", &frameBuffer);
  EXPECT_EQ(width, 801);
  EXPECT_EQ(height, 479);
  EXPECT_EQ(perRow, 804);
  ASSERT_NE(frameBuffer, nullptr);
  // Rows are rounded as well as columns: 479 becomes 480, so the last index is 804 * 480 - 1 =
  // 385919.
  frameBuffer[804 * 480 - 1] = 0x00FF00;  // the last pixel of the rounded buffer is ours
  HOST_Driver_Do("video", "Video_Blit", nullptr);
}

// Global because the jobs are plain function pointers and cannot capture, atomic because several
// threads add to it.
std::atomic<int> gRan{0};

TEST(Win32Threads, JobFlagsAndWorkers) {
  gRan = 0;
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();  // no workers: back at once
  for (int i = 0; i < 8; ++i) HOST_Kernel_Thread_Do([](void*) { ++gRan; }, nullptr);
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  EXPECT_EQ(gRan.load(), 8);
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);

  // A manual-reset event, not yet signalled, holds the job below so that it is certainly still
  // running when the flag is checked.
  static HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HOST_Kernel_NonUIThread_Do(
      [](void*) {
        WaitForSingleObject(release, INFINITE);
        ++gRan;
      },
      nullptr);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadRunning(), 1);
  HOST_Kernel_NonUIThread_Do([](void*) { gRan += 100; }, nullptr);  // ignored while one runs
  SetEvent(release);
  while (!HOST_Kernel_IsNonUIThreadFinished()) Sleep(1);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadRunning(), 0);
  // Eight workers plus the held job. Had the ignored job run, the count would be 109.
  EXPECT_EQ(gRan.load(), 9);
  HOST_Kernel_NonUIThread_Do([](void*) { ++gRan; }, nullptr);  // the next one starts
  while (!HOST_Kernel_IsNonUIThreadFinished()) Sleep(1);
  EXPECT_EQ(gRan.load(), 10);
}

}  // namespace
#endif
