// The Win32 shell's shared state: the window, its recorded client size, the
// one event slot and the pending wheel release (all on the UI thread), and
// the window procedure the tests drive.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/driver.h"
#include "platform/win32/core.h"
#include "platform/win32/host/win32_globals.h"

extern HINSTANCE gInstance;
extern int32_t gClientWidth;
extern int32_t gClientHeight;
extern HOST_SysEvent gPendingSysEvent;
extern HOST_Win32_Wheel gWheel;

extern const HOST_DriverSet HOST_Win32_DriverSet;

LRESULT CALLBACK HOST_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The class name and title the single-instance check looks for.
inline constexpr char HOST_Win32_ClassName[] = "APPL";
inline constexpr char HOST_Win32_Title[] = "Velmora";
