// The window procedure: window messages become the kernel's platform events
// through the one event slot.
#include <cstring>

#include "host/kernel.h"
#include "platform/win32/shell/win32.h"

HINSTANCE gInstance = nullptr;
int32_t gClientWidth = 800;
int32_t gClientHeight = 480;
// Filled by the window procedure during dispatch; the event driver's fetch then copies it out and
// zeroes it.
HOST_SysEvent gPendingSysEvent{};
HOST_Win32_Wheel gWheel;

namespace {

// The slot is no queue: a second write before the next fetch replaces the first event.
void Write(const HOST_SysEvent& event) { gPendingSysEvent = event; }

void SizeChanged(HWND window) {
  RECT client;
  if (!GetClientRect(window, &client)) return;
  HOST_SysEvent event;
  // WinMain moves the window before it constructs the kernel, so a size change can arrive with no
  // video driver to look up.
  HOST_Driver* video = ghHOSTGlobals ? HOST_Driver_GetHandle("video") : nullptr;
  if (HOST_Win32_ClientSize(static_cast<uint32_t>(client.right - client.left),
                            static_cast<uint32_t>(client.bottom - client.top), &gClientWidth, &gClientHeight, video,
                            &event))
    Write(event);
}

void Timer(HWND window) {
  // Ticks that piled up while the UI thread was busy count as one.
  MSG extra;
  while (PeekMessageA(&extra, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
  }
  HOST_Kernel_AddTick();
  HOST_SysEvent event;
  if (HOST_Win32_WheelTick(&gWheel, &event)) Write(event);
}

void Wheel(HWND window, WPARAM wParam, LPARAM lParam) {
  // Wheel messages carry screen coordinates, which can be negative on a monitor left of the
  // primary one: the cast turns 0xFFF6 into -10 rather than 65526.
  POINT point{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  ScreenToClient(window, &point);
  Write(HOST_Win32_WheelStep(&gWheel, static_cast<int16_t>(HIWORD(wParam)), static_cast<int16_t>(point.x),
                             static_cast<int16_t>(point.y)));
}

}  // namespace

LRESULT CALLBACK HOST_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while CreateWindowExA is still running take this path, as WinMain stores the
  // handle only afterwards.
  if (!gMainWindow || window != gMainWindow) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      // From here on the timer callback stops posting, and later messages for this window get
      // default handling.
      gMainWindow = nullptr;
      return 0;
    case WM_SIZE:
      SizeChanged(window);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        SetFocus(nullptr);
        break;
      }
      if (LOWORD(wParam) == WA_ACTIVE) {
        SetFocus(window);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      SetFocus(window);
      return 0;
    case WM_KILLFOCUS:
      SetFocus(nullptr);
      break;
    case WM_PAINT: {
      // BeginPaint validates the update region, without which WM_PAINT would keep coming; the blit
      // itself draws through gWindowDC, not the paint context.
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      if (ghHOSTGlobals) HOST_Driver_Do("*", "Video_Blit", nullptr);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_TIMER:
      Timer(window);
      break;
    case WM_MOUSEWHEEL:
      Wheel(window, wParam, lParam);
      return 0;
    default: {
      HOST_SysEvent event;
      // The event is stored only when the translation reports one; other messages leave the slot
      // alone and get default handling.
      if (HOST_Win32_TranslateMessage(message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam), &event)) {
        Write(event);
        return 0;
      }
      break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
