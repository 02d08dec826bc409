// The Linux platform half of the drivers (host/drivers/drivers.h): X11 for
// the window, its events and cursors; zenity, wmctrl and xdg-open through the
// one process launcher for dialogs and web addresses. The program entry
// installs the set before it builds the kernel:
//     HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
//
// Notes on the X11 halves:
// - Construction opens the display and shows the maximised window; a display
//   that is not true colour at 24 or 32 bits per pixel is refused with a
//   message and exit status 1.
// - A resize replaces the frame buffer with a black one and rebuilds the X
//   image; a blit copies the frame buffer to the window at (0, 0).
// - The idle wait returns on X input, on a timer tick, when application events
//   are already waiting, or after at most 100 ms.
// - Resuming "event" selects the window's events, registers WM_DELETE_WINDOW
//   and starts the 100 ms tick (nothing without a "video" that has a window);
//   destroying it stops the tick.
// - The dialogs run zenity (helped by wmctrl when present) and block until it
//   has closed; without zenity the user gets a message and the dialog counts
//   as canceled. xdg-open gets the URL as its one argument.
#pragma once

#include <cstdint>

#include "host/drivers/drivers.h"

extern const HOST_DriverSet HOST_X11_DriverSet;

// The X11 record behind HOST_VideoData::platform. The image buffer is the X
// image's pixel memory, a private copy of the frame buffer made by each blit.
struct HOST_X11Video {
  void* display;  // Display*
  unsigned long window;
  int32_t screenNumber;
  void* imageBuffer;
  void* image;   // XImage*, NULL until the first resize
  void* screen;  // Screen*
};

// The X11 record behind HOST_EventData::platform.
struct HOST_X11Event {
  void* display;  // Display*, copied from "video" on resume
  unsigned long window;
  int32_t screenNumber;
  unsigned long deleteWindowAtom;                 // "WM_DELETE_WINDOW"
  unsigned long protocolsAtom;                    // "WM_PROTOCOLS"
  int32_t intervalSeconds, intervalMicroseconds;  // the timer setting
  int32_t firstSeconds, firstMicroseconds;
};

// The SIGALRM handler: raises the kernel's tick counter, nothing else.
extern "C" void HOST_Driver_Implementation_Event_NilEventHandler_Linux(int signal);
