// The six drivers every platform gives the kernel: "video", "event",
// "keyboard", "pointer", "filedialog" and "os".
//
// Each driver has a portable half (its constructor and methods, in this
// folder) and a platform half, the functions ending in _Platform, which each
// platform library defines (host/x11 on Linux, platform/win32, platform/macos).
// A platform library also defines its HOST_DriverSet from the constructors
// below and its idle wait, and the program entry installs it:
//     HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
#pragma once

#include <cstdint>

#include "host/driver.h"

// ---- Constructors (name, data record, methods in catalogue order) ---------

HOST_Driver* HOST_Driver_Implementation_Video_Construct();
HOST_Driver* HOST_Driver_Implementation_Event_Construct();
HOST_Driver* HOST_Driver_Implementation_Keyboard_Construct();
HOST_Driver* HOST_Driver_Implementation_Pointer_Construct();
HOST_Driver* HOST_Driver_Implementation_FileDialog_Construct();
HOST_Driver* HOST_Driver_Implementation_OS_Construct();

// ---- "video" platform half ---------------------------------------------------

// Creates the window and the frame buffer and sets width and height.
void HOST_Driver_Implementation_Video_Construct_Platform(HOST_Driver* driver);
// Replaces the frame buffer with one of the data's width and height (the
// portable half stored them) and shows it.
void HOST_Driver_Implementation_Video_Resize_Platform(HOST_Driver* driver, HOST_VideoResizeRequest* request);
// Shows the frame buffer in the window.
void HOST_Driver_Implementation_Video_Blit_Platform(HOST_Driver* driver, HOST_Driver** cell);
void HOST_Driver_Implementation_Video_SetCursorArrow_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_SetCursorWait_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_SetCursorDrag_Platform(HOST_Driver* driver);
// The event loop's idle wait: never blocks long.
void HOST_Driver_Implementation_Video_Sleep_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Video_Destruct_Platform(HOST_Driver* driver);

// ---- "event" platform half ---------------------------------------------------

void HOST_Driver_Implementation_Event_Construct_Platform(HOST_Driver* driver);
// Starts the platform's events and the 100 ms tick.
void HOST_Driver_Implementation_Event_Resume_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(HOST_Driver* driver, int32_t* count);
// Fills the next platform event; kind 0 when there is none.
void HOST_Driver_Implementation_Event_SysEventGetNext_Platform(HOST_Driver* driver, HOST_SysEvent* event);
void HOST_Driver_Implementation_Event_Destruct_Platform(HOST_Driver* driver);

// ---- "filedialog" and "os" -----------------------------------------------------

// The dialogs: each returns once the dialog has closed, with the name and the
// canceled flag stored in the driver's HOST_FileDialogData.
void HOST_Driver_Implementation_FileDialog_FileOpen_Platform(HOST_Driver* driver);
void HOST_Driver_Implementation_FileDialog_FileSave_Platform(HOST_Driver* driver);
// The application's proposal for the next dialog's name (never NULL).
void HOST_Driver_Implementation_FileDialog_FileSetName_Platform(HOST_Driver* driver, const char* name);
// Opens the URL in the user's browser.
void HOST_Driver_Implementation_OS_ShowURL_Platform(const char* url);
