// The Windows host layer's decisions in portable C++: how a window message
// becomes a platform event, the wheel's press and pending release, the frame
// buffer's row rounding, the file dialogs' buffer and result, and the data
// folder from the module path. The Win32 shell (the other files of this
// folder) gathers what the system tells it and calls these, so the tables
// are tested natively as well as under wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/driver.h"

// The window messages and key-state bits the translation reads (the values
// of <windows.h>, repeated so that the core builds anywhere).
enum : uint32_t {
  HOST_Win32_WM_CLOSE = 0x0010,
  HOST_Win32_WM_CHAR = 0x0102,
  HOST_Win32_WM_MOUSEMOVE = 0x0200,
  HOST_Win32_WM_LBUTTONDOWN = 0x0201,
  HOST_Win32_WM_LBUTTONUP = 0x0202,
  HOST_Win32_WM_RBUTTONDOWN = 0x0204,
  HOST_Win32_WM_RBUTTONUP = 0x0205,
  HOST_Win32_WM_MBUTTONDOWN = 0x0207,
  HOST_Win32_WM_MBUTTONUP = 0x0208,
  HOST_Win32_MK_LBUTTON = 0x0001,
  HOST_Win32_MK_RBUTTON = 0x0002,
  HOST_Win32_MK_MBUTTON = 0x0010,
};

// The wheel release that waits for the next tick.
struct HOST_Win32_Wheel {
  int16_t release = 0;  // -4 or -5; 0 = none pending
  int16_t x = 0;
  int16_t y = 0;
};

// An input record from the pointer: device 1, position and button code.
HOST_SysEvent HOST_Win32_PointerEvent(int32_t x, int32_t y, int32_t button);

// The event a message of the main window writes into the event slot: close,
// character, pointer move and the three buttons. False (and *event left
// alone) for any other message, which goes to the default procedure.
bool HOST_Win32_TranslateMessage(uint32_t message, uint64_t wParam, int64_t lParam, HOST_SysEvent* event);

// One wheel notch at a client position: delta > 0 presses 4 and leaves -4
// pending, delta < 0 presses 5 and leaves -5, delta 0 reports motion only.
HOST_SysEvent HOST_Win32_WheelStep(HOST_Win32_Wheel* wheel, int16_t delta, int16_t x, int16_t y);

// At a tick: the pending wheel release, if any, as a pointer event (true),
// and nothing pending afterwards.
bool HOST_Win32_WheelTick(HOST_Win32_Wheel* wheel, HOST_SysEvent* event);

// A new client size: false (no event) for a zero side or the recorded size;
// else it is recorded and a resize event for `video` is written.
bool HOST_Win32_ClientSize(uint32_t width, uint32_t height, int32_t* recordedWidth, int32_t* recordedHeight,
                           HOST_Driver* video, HOST_SysEvent* event);

// A frame-buffer side rounded up to a multiple of 4.
int32_t HOST_Win32_RoundUp4(int32_t value);

// The file dialogs' name buffer: 4096 bytes of room plus a terminator.
inline constexpr size_t HOST_Win32_DialogBufferSize = 4096;

// Fills buffer (HOST_Win32_DialogBufferSize + 1 bytes) with zeros and the
// first 4095 bytes of the stored name (none when name is NULL).
void HOST_Win32_DialogPrefill(const char* name, char* buffer);

// The dialog's outcome in the driver's data: a zero result (cancelled or
// failed) sets canceled and keeps the name; otherwise the buffer's path
// replaces the name and canceled is cleared.
void HOST_Win32_DialogResult(HOST_Driver* driver, int result, const char* buffer);

// The data folder from the module's wide path: the UTF-8 text up to and with
// its last backslash. False, with an empty folder, when the path has no
// backslash or is not valid UTF-16; nothing is ever cut.
bool HOST_Win32_DataFolder(const char16_t* modulePath, size_t length, std::string* folder);
