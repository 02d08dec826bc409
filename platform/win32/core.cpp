/*
 * Turns raw message numbers, sizes, names and paths into event records and plain results, without
 * calling the system. Pointer input from the message translation and both wheel functions ends in
 * one builder that zeroes the record before filling it. Wheel input needs two calls in order: the
 * step returns the press and stores the matching release in the caller's wheel state, and a later
 * tick hands that release out once. Everything remembered between calls lives in objects the
 * caller passes in.
 */
#include "platform/win32/core.h"

#include <cstring>

HOST_SysEvent HOST_Win32_PointerEvent(int32_t x, int32_t y, int32_t button) {
  HOST_SysEvent event;
  std::memset(&event, 0, sizeof event);
  event.kind = HOST_SysEvent_Input;
  event.input.device = HOST_Input_Pointer;
  event.input.pointer.x = x;
  event.input.pointer.y = y;
  event.input.pointer.button = button;
  return event;
}

namespace {

// Motion reports a button only when it alone is held (no second button, no
// Shift or Ctrl).
int32_t MotionButton(uint64_t keys) {
  // The whole key mask is compared, not single bits, so 0x0003 (left and right held) matches no
  // case and gives 0.
  switch (keys) {
    case HOST_Win32_MK_LBUTTON:
      return 1;
    case HOST_Win32_MK_MBUTTON:
      return 2;
    case HOST_Win32_MK_RBUTTON:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

// A press gives a positive button code and its release the same number negated. Close and
// character messages return from inside the switch; pointer messages only choose the code there
// and share the build at the end.
bool HOST_Win32_TranslateMessage(uint32_t message, uint64_t wParam, int64_t lParam, HOST_SysEvent* event) {
  const int32_t x = static_cast<uint16_t>(lParam & 0xFFFF);
  const int32_t y = static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
  int32_t button = 0;
  switch (message) {
    case HOST_Win32_WM_CLOSE:
      std::memset(event, 0, sizeof *event);
      event->kind = HOST_SysEvent_Close;
      return true;
    case HOST_Win32_WM_CHAR:
      std::memset(event, 0, sizeof *event);
      event->kind = HOST_SysEvent_Input;
      event->input.device = HOST_Input_Keyboard;
      event->input.keyboard.keyCode = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      event->input.keyboard.keyState = HOST_Key_Pressed;
      return true;
    case HOST_Win32_WM_MOUSEMOVE:
      button = MotionButton(wParam);
      break;
    case HOST_Win32_WM_LBUTTONDOWN:
      button = 1;
      break;
    case HOST_Win32_WM_LBUTTONUP:
      button = -1;
      break;
    case HOST_Win32_WM_MBUTTONDOWN:
      button = 2;
      break;
    case HOST_Win32_WM_MBUTTONUP:
      button = -2;
      break;
    case HOST_Win32_WM_RBUTTONDOWN:
      button = 3;
      break;
    case HOST_Win32_WM_RBUTTONUP:
      button = -3;
      break;
    default:
      // Returns before any write, so the caller's event keeps its old content.
      return false;
  }
  *event = HOST_Win32_PointerEvent(x, y, button);
  return true;
}

HOST_SysEvent HOST_Win32_WheelStep(HOST_Win32_Wheel* wheel, int16_t delta, int16_t x, int16_t y) {
  int32_t button = 0;
  wheel->release = 0;
  if (delta > 0) {
    button = 4;
    wheel->release = -4;
  } else if (delta < 0) {
    button = 5;
    wheel->release = -5;
  }
  wheel->x = x;
  wheel->y = y;
  return HOST_Win32_PointerEvent(x, y, button);
}

bool HOST_Win32_WheelTick(HOST_Win32_Wheel* wheel, HOST_SysEvent* event) {
  // Zero doubles as the "nothing pending" mark, so a second tick after one step reports nothing.
  if (wheel->release == 0) return false;
  *event = HOST_Win32_PointerEvent(wheel->x, wheel->y, wheel->release);
  wheel->release = 0;
  return true;
}

bool HOST_Win32_ClientSize(uint32_t width, uint32_t height, int32_t* recordedWidth, int32_t* recordedHeight,
                           HOST_Driver* video, HOST_SysEvent* event) {
  const int32_t w = static_cast<uint16_t>(width);
  const int32_t h = static_cast<uint16_t>(height);
  // A zero side returns before the recorded size is touched, so coming back to that same size
  // afterwards makes no event.
  if (w == 0 || h == 0) return false;
  if (w == *recordedWidth && h == *recordedHeight) return false;
  *recordedWidth = w;
  *recordedHeight = h;
  std::memset(event, 0, sizeof *event);
  event->kind = HOST_SysEvent_Resize;
  event->resize.width = w;
  event->resize.height = h;
  event->resize.target = video;
  return true;
}

// Works on four times the value, rounded up to a multiple of 16: 5 gives 20 + 12 = 32, then 8; 8
// gives 44, masked to 32, then 8 again.
int32_t HOST_Win32_RoundUp4(int32_t value) { return ((4 * value + 12) & ~15) / 4; }

void HOST_Win32_DialogPrefill(const char* name, char* buffer) {
  std::memset(buffer, 0, HOST_Win32_DialogBufferSize + 1);
  if (!name) return;
  size_t length = std::strlen(name);
  // With at most 4095 bytes copied over the zeroed buffer, the name is always terminated.
  if (length > HOST_Win32_DialogBufferSize - 1) length = HOST_Win32_DialogBufferSize - 1;
  std::memcpy(buffer, name, length);
}

void HOST_Win32_DialogResult(HOST_Driver* driver, int result, const char* buffer) {
  HOST_FileDialogData* data = static_cast<HOST_FileDialogData*>(driver->data);
  if (result == 0) {
    data->canceled = 1;
    return;
  }
  HOST_FileDialog_StoreName(driver, buffer);
  data->canceled = 0;
}

bool HOST_Win32_DataFolder(const char16_t* modulePath, size_t length, std::string* folder) {
  folder->clear();
  std::string text;
  // Three bytes per unit is enough: a single unit needs at most 3, and a surrogate pair needs 4
  // for its two units.
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = modulePath[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length) return false;
      const uint32_t low = modulePath[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra increment below skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // A byte search is enough, because every byte of a multi-byte UTF-8 sequence is 0x80 or above
  // and cannot equal a backslash.
  const size_t slash = text.rfind('\\');
  if (slash == std::string::npos) return false;
  folder->assign(text, 0, slash + 1);
  return true;
}
