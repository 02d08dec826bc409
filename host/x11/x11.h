// The Linux drivers: "video", "event", "keyboard", "pointer", "filedialog" and
// "os" on X11 and POSIX. The program entry installs them before it builds the
// kernel:
//     HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
//
// Each driver has a portable half (its constructor and methods, *_driver.cpp)
// and a platform half, the functions ending in _Platform (*_x11.cpp).
#pragma once

#include <cstdint>

#include "host/driver.h"

extern const HOST_DriverSet HOST_X11_DriverSet;

// ---- Constructors (name, data record, methods in catalogue order) ---------

HOST_Driver* HOST_Driver_Implementation_Video_Construct();
HOST_Driver* HOST_Driver_Implementation_Event_Construct();
HOST_Driver* HOST_Driver_Implementation_Keyboard_Construct();
HOST_Driver* HOST_Driver_Implementation_Pointer_Construct();
HOST_Driver* HOST_Driver_Implementation_FileDialog_Construct();
HOST_Driver* HOST_Driver_Implementation_OS_Construct();

// ---- "video" ----------------------------------------------------------------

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

// Opens the display, creates and shows the maximised window and sets width and
// height to the display's size. A display that is not true colour at 24 or 32
// bits per pixel is refused with a message and exit status 1.
void HOST_Driver_Implementation_Video_Construct_Platform(HOST_Driver* driver);
// Replaces the frame buffer with a black one of the data's width and height,
// rebuilds the X image and shows it once.
void HOST_Driver_Implementation_Video_Resize_Platform(HOST_Driver* driver, HOST_VideoResizeRequest* request);
// Copies the frame buffer to the window at (0, 0).
void HOST_Driver_Implementation_Video_Blit_Platform(HOST_Driver* driver, HOST_Driver** cell);
void HOST_Driver_Implementation_Video_SetCursorArrow_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_SetCursorWait_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_SetCursorDrag_Platform(HOST_Driver* driver);
// The event loop's idle wait: returns on X input, on a timer tick, when
// application events are already waiting, or after at most 100 ms.
void HOST_Driver_Implementation_Video_Sleep_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_Destruct_Platform(HOST_Driver* driver);

// ---- "event" ----------------------------------------------------------------

// The X11 record behind HOST_EventData::platform.
struct HOST_X11Event {
  void* display;  // Display*, copied from "video" on resume
  unsigned long window;
  int32_t screenNumber;
  unsigned long deleteWindowAtom;  // "WM_DELETE_WINDOW"
  unsigned long protocolsAtom;     // "WM_PROTOCOLS"
  int32_t intervalSeconds, intervalMicroseconds;  // the timer setting
  int32_t firstSeconds, firstMicroseconds;
};

void HOST_Driver_Implementation_Event_Construct_Platform(HOST_Driver* driver);
// Selects the window's events, registers WM_DELETE_WINDOW and starts the
// 100 ms tick. Nothing without a "video" dependency that has a window.
void HOST_Driver_Implementation_Event_Resume_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(HOST_Driver* driver, int32_t* count);
void HOST_Driver_Implementation_Event_SysEventGetNext_Platform(HOST_Driver* driver, HOST_SysEvent* event);
// Stops the tick.
void HOST_Driver_Implementation_Event_Destruct_Platform(HOST_Driver* driver);
// The SIGALRM handler: raises the kernel's tick counter, nothing else.
extern "C" void HOST_Driver_Implementation_Event_NilEventHandler_Linux(int signal);

// ---- "filedialog" and "os" ----------------------------------------------------

// Stores a copy of name as the dialog's file name, releasing the old one.
void HOST_FileDialog_StoreName(HOST_Driver* driver, const char* name);
// Run zenity (helped by wmctrl when present) and block until it has closed.
// Without zenity the user gets a message and the dialog counts as canceled.
void HOST_Driver_Implementation_FileDialog_FileOpen_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_FileDialog_FileSave_Platform(HOST_Driver* driver);
// Runs xdg-open with the URL as its one argument and waits for it.
void HOST_Driver_Implementation_OS_ShowURL_Platform(const char* url);
