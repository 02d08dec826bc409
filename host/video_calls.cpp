// Short forms of the "video" calls the UI and the application make.
#include "host/driver.h"

// Each call reaches a method of the "video" driver by name through HOST_Driver_Do, so callers need
// no driver pointer; the screen query gathers four answers.
void HOST_Repaint() { HOST_Driver_Do("video", "Video_Blit", nullptr); }

void HOST_SetCursorWait() { HOST_Driver_Do("video", "Video_SetCursorWait", nullptr); }

void HOST_SetCursorDrag() { HOST_Driver_Do("video", "Video_SetCursorDrag", nullptr); }

void HOST_SetCursorArrow() { HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr); }

void HOST_GetScreenProperties(uint32_t** frameBuffer, int32_t* width, int32_t* height, int32_t* bytesPerRow) {
  int32_t pixelsPerRow = 0;
  HOST_Driver_Do("video", "Video_GetWidth", width);
  HOST_Driver_Do("video", "Video_GetHeight", height);
  HOST_Driver_Do("video", "Video_GetPixelsPerRow", &pixelsPerRow);
  HOST_Driver_Do("video", "Video_GetFramebuffer", frameBuffer);
  // Four bytes per pixel: 1024 pixels per row give 4096. Null skips this result.
  if (bytesPerRow) *bytesPerRow = pixelsPerRow * 4;
}
