// The "event" driver's Win32 half: the 100 ms multimedia timer, one message
// per fetch, and the loop's idle wait.
#include <windows.h>

#include <mmsystem.h>

#include <cstring>

#include "host/drivers/drivers.h"
#include "host/kernel.h"
#include "platform/win32/shell/win32.h"

namespace {

UINT gTimerId = 0;
UINT gTimerResolution = 0;

void CALLBACK HOST_TimerCallback(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (HWND window = gMainWindow) PostMessageA(window, WM_TIMER, 0, 0);
}

}  // namespace

void HOST_Driver_Implementation_Event_Construct_Platform(HOST_Driver*) {
  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return;
  UINT resolution = caps.wPeriodMin > 100 ? caps.wPeriodMin : 100;
  if (resolution > caps.wPeriodMax) resolution = caps.wPeriodMax;
  timeBeginPeriod(resolution);
  gTimerResolution = resolution;
  gTimerId = timeSetEvent(100, resolution, HOST_TimerCallback, 0, TIME_PERIODIC);
}

void HOST_Driver_Implementation_Event_Destruct_Platform(HOST_Driver*) {
  if (gTimerId) timeKillEvent(gTimerId);
  if (gTimerResolution) timeEndPeriod(gTimerResolution);
  gTimerId = 0;
  gTimerResolution = 0;
}

void HOST_Driver_Implementation_Event_Resume_Platform(HOST_Driver*) {}

void HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(HOST_Driver*, int32_t* count) {
  MSG message;
  *count = PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) ? 1 : 0;
}

void HOST_Driver_Implementation_Event_SysEventGetNext_Platform(HOST_Driver*, HOST_SysEvent* event) {
  MSG message;
  if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  *event = gPendingSysEvent;
  std::memset(&gPendingSysEvent, 0, sizeof gPendingSysEvent);
}

// The loop's idle step: back at once when input or a posted message waits,
// else when one arrives, else after 500 ms.
void HOST_Driver_Implementation_Video_Sleep_Platform(HOST_Driver*) {
  static HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MsgWaitForMultipleObjectsEx(never ? 1 : 0, never ? &never : nullptr, 500, QS_ALLEVENTS,
                              MWMO_INPUTAVAILABLE | MWMO_ALERTABLE);
}
