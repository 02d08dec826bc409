// The "video" driver's Win32 half: the frame buffer as a top-down 32-bit DIB
// section, its copy to the window, and the cursors.
#include "host/drivers/drivers.h"
#include "host/kernel.h"
#include "platform/win32/shell/win32.h"

namespace {

// Kept behind HOST_VideoData's platform pointer; PlatformOf creates it and the destruct step frees
// it.
struct VideoWin32 {
  HDC memoryDC;
  HBITMAP dib;
  HCURSOR cursor;
};

// Creates the block on first use. Zeroing it matters because Release tests the handles, and the
// first resize calls Release before any have been made.
VideoWin32* PlatformOf(HOST_Driver* driver) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  if (!video->platform) {
    void* block = HOST_Mem_Allocate(sizeof(VideoWin32));
    if (!block) HOST_Kernel_Oops("Out of memory\n");
    HOST_Mem_Set(block, sizeof(VideoWin32), 0);
    video->platform = block;
  }
  return static_cast<VideoWin32*>(video->platform);
}

// The cursor is a shared system one, so nothing here destroys it. WinMain registers the window
// class without a cursor, so the system does not put a class cursor back when the mouse moves.
void UseCursor(HOST_Driver* driver, LPCSTR shape) {
  VideoWin32* platform = PlatformOf(driver);
  platform->cursor = LoadCursorA(nullptr, shape);
  SetCursor(platform->cursor);
}

void Release(VideoWin32* platform) {
  if (platform->dib) DeleteObject(platform->dib);
  if (platform->memoryDC) DeleteDC(platform->memoryDC);
  platform->dib = nullptr;
  platform->memoryDC = nullptr;
}

}  // namespace

void HOST_Driver_Implementation_Video_Construct_Platform(HOST_Driver* driver) {
  // The start-up resize applies the client size the window has recorded.
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  video->width = gClientWidth;
  video->height = gClientHeight;
  UseCursor(driver, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
}

// Rebuilds the frame buffer from nothing, so earlier pixels are lost and old frameBuffer pointers
// become invalid. Each early return leaves frameBuffer null.
void HOST_Driver_Implementation_Video_Resize_Platform(HOST_Driver* driver, HOST_VideoResizeRequest*) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  VideoWin32* platform = PlatformOf(driver);
  // The buffer covers the recorded client size, which every request carries.
  const int32_t width = video->width > gClientWidth ? video->width : gClientWidth;
  // The larger value wins: a video height of 400 with a recorded client height of 480 gives 480.
  const int32_t height = video->height > gClientHeight ? video->height : gClientHeight;
  const int32_t rw = HOST_Win32_RoundUp4(width);
  const int32_t rh = HOST_Win32_RoundUp4(height);
  Release(platform);
  video->frameBuffer = nullptr;
  // Rows are rw pixels apart, not video->width, so code that steps down a row must use this value.
  video->pixelsPerRow = rw;

  // BI_BITFIELDS expects the three colour masks directly after the header, where BITMAPINFO has
  // its colour table.
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = rw;
  info.header.biHeight = -rh;  // the first row is the top row
  info.header.biPlanes = 1;
  info.header.biBitCount = 32;
  info.header.biCompression = BI_BITFIELDS;
  // Four bytes a pixel: an rw of 800 and an rh of 480 give 1,536,000.
  info.header.biSizeImage = static_cast<DWORD>(rw) * static_cast<DWORD>(rh) * 4;
  info.header.biXPelsPerMeter = 3760;
  info.header.biYPelsPerMeter = 3760;
  // Red, green and blue masks, so a pixel reads as 0x00RRGGBB.
  info.masks[0] = 0xFF0000;
  info.masks[1] = 0x00FF00;
  info.masks[2] = 0x0000FF;
  if (!gMainWindow || !gWindowDC) return;
  platform->memoryDC = CreateCompatibleDC(gWindowDC);
  if (!platform->memoryDC) return;
  void* pixels = nullptr;
  platform->dib =
      CreateDIBSection(platform->memoryDC, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!platform->dib || !pixels) {
    Release(platform);
    return;
  }
  // BitBlt reads from whatever bitmap the memory context has selected, so the blit depends on this
  // step.
  SelectObject(platform->memoryDC, platform->dib);
  // The pixels belong to the DIB section: they must not be freed on their own, and this pointer
  // has to be cleared whenever the DIB goes.
  video->frameBuffer = static_cast<uint32_t*>(pixels);
}

void HOST_Driver_Implementation_Video_Blit_Platform(HOST_Driver* driver, HOST_Driver**) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  VideoWin32* platform = PlatformOf(driver);
  if (!gMainWindow || !gWindowDC || !platform->memoryDC) return;
  // Copies only the visible size; the padding added by rounding up stays off the window.
  BitBlt(gWindowDC, 0, 0, video->width, video->height, platform->memoryDC, 0, 0, SRCCOPY);
}

void HOST_Driver_Implementation_Video_SetCursorArrow_Platform(HOST_Driver* driver) {
  UseCursor(driver, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
}

void HOST_Driver_Implementation_Video_SetCursorWait_Platform(HOST_Driver* driver) {
  UseCursor(driver, MAKEINTRESOURCEA(32514) /* IDC_WAIT */);
}

void HOST_Driver_Implementation_Video_SetCursorDrag_Platform(HOST_Driver* driver) {
  UseCursor(driver, MAKEINTRESOURCEA(32646) /* IDC_SIZEALL */);
}

// Clearing the platform pointer makes a second call return at once.
void HOST_Driver_Implementation_Video_Destruct_Platform(HOST_Driver* driver) {
  HOST_VideoData* video = static_cast<HOST_VideoData*>(driver->data);
  if (!video->platform) return;
  Release(static_cast<VideoWin32*>(video->platform));
  HOST_Mem_Free(video->platform);
  video->platform = nullptr;
  video->frameBuffer = nullptr;
}
