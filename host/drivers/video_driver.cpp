// The portable half of the "video" driver: its record, its methods and the
// platform's idle wait as the kernel's loop sees it.
#include "host/driver.h"
#include "host/drivers/drivers.h"
#include "host/kernel.h"

namespace {

// Keeps the size, frame buffer pointer and row length in one record that the getters read and the
// platform half shares. Getters write through the argument pointer and leave it alone when it is
// null. Drawing and resizing check that the request is meant for this driver before calling the
// platform, and a resize ends by queueing an application event. The callbacks return 0 even when
// they ignore a request.
HOST_VideoData* VideoOf(HOST_Driver* driver) { return static_cast<HOST_VideoData*>(driver->data); }

intptr_t HOST_Driver_Implementation_Video_GetWidth(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument) *static_cast<int32_t*>(argument) = VideoOf(driver)->width;
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_GetHeight(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument) *static_cast<int32_t*>(argument) = VideoOf(driver)->height;
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_GetFrameBuffer(HOST_Driver* driver, HOST_Method*, void* argument) {
  // The caller receives the record's own pointer, not a copy of the pixels, and it is null as long
  // as the record holds no frame buffer.
  if (argument) *static_cast<uint32_t**>(argument) = VideoOf(driver)->frameBuffer;
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_GetPixelsPerRow(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument) *static_cast<int32_t*>(argument) = VideoOf(driver)->pixelsPerRow;
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_Blit(HOST_Driver* driver, HOST_Method*, void* argument) {
  HOST_Driver** cell = static_cast<HOST_Driver**>(argument);
  // Without a frame buffer there is nothing to show, so the platform is not called.
  if (!VideoOf(driver)->frameBuffer) return 0;
  // A null argument draws unconditionally, while a cell naming another driver is skipped, so one
  // call sent to several video drivers can draw just one of them.
  if (cell && *cell != driver) return 0;
  HOST_Driver_Implementation_Video_Blit_Platform(driver, cell);
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_Resize(HOST_Driver* driver, HOST_Method*, void* argument) {
  HOST_VideoResizeRequest* request = static_cast<HOST_VideoResizeRequest*>(argument);
  // Unlike a blit, a resize must name its target: a null request is ignored, not taken as meant
  // for every driver.
  if (!request || request->target != driver) return 0;
  HOST_VideoData* video = VideoOf(driver);
  // The new size is stored before the platform call, so the platform half already finds it in the
  // record.
  video->width = request->width;
  video->height = request->height;
  HOST_Driver_Implementation_Video_Resize_Platform(driver, request);
  HOST_AppEvent event{};
  event.type = HOST_AppEvent_VideoResized;
  // The size is read back from the record and not from the request, so a change the platform makes
  // to the record during the resize reaches the application too.
  event.resized.width = video->width;
  event.resized.height = video->height;
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
  return 0;
}

// The cursor is the window thread's: a job's call (code shared with the
// window's thread, a commit run as a Keep's job) is ignored, the job's starter
// shows the wait cursor for it.
intptr_t HOST_Driver_Implementation_Video_SetCursorArrow(HOST_Driver* driver, HOST_Method*, void*) {
  // A driver whose record is not attached is skipped as well, so the platform function can count
  // on having one.
  if (driver->data && !HOST_Kernel_IsOnNonUIThread()) HOST_Driver_Implementation_Video_SetCursorArrow_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_SetCursorWait(HOST_Driver* driver, HOST_Method*, void*) {
  if (driver->data && !HOST_Kernel_IsOnNonUIThread()) HOST_Driver_Implementation_Video_SetCursorWait_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_SetCursorDrag(HOST_Driver* driver, HOST_Method*, void*) {
  if (driver->data && !HOST_Kernel_IsOnNonUIThread()) HOST_Driver_Implementation_Video_SetCursorDrag_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_Video_Destruct(HOST_Driver* driver, HOST_Method*, void*) {
  // Only the last user's call tears down the platform side, and only if a record was attached.
  if (driver->users == 1 && driver->data) HOST_Driver_Implementation_Video_Destruct_Platform(driver);
  return 0;
}

}  // namespace

HOST_Driver* HOST_Driver_Implementation_Video_Construct() {
  HOST_Driver* driver = HOST_Driver_New("video");
  if (!driver) return nullptr;
  HOST_VideoData* video = static_cast<HOST_VideoData*>(HOST_Mem_Allocate(sizeof(HOST_VideoData)));
  if (!video) HOST_Kernel_Oops("Out of memory\n");
  // Zeroing leaves the frame buffer null, which is the state the blit tests for.
  HOST_Mem_Set(video, sizeof(HOST_VideoData), 0);
  // The starting size must come after the zeroing, which would wipe it, and before the platform
  // set-up, which can then read or replace it.
  video->width = 640;
  video->height = 480;
  driver->data = video;
  HOST_Driver_Implementation_Video_Construct_Platform(driver);

  HOST_Driver_Method_Register(driver, "Video_GetWidth", HOST_Driver_Implementation_Video_GetWidth);
  HOST_Driver_Method_Register(driver, "Video_GetHeight", HOST_Driver_Implementation_Video_GetHeight);
  // The registered string has a small b in the middle, unlike the callback's own name; callers go
  // by the string.
  HOST_Driver_Method_Register(driver, "Video_GetFramebuffer", HOST_Driver_Implementation_Video_GetFrameBuffer);
  HOST_Driver_Method_Register(driver, "Video_GetPixelsPerRow", HOST_Driver_Implementation_Video_GetPixelsPerRow);
  HOST_Driver_Method_Register(driver, "Video_Blit", HOST_Driver_Implementation_Video_Blit);
  HOST_Driver_Method_Register(driver, "Video_Resize", HOST_Driver_Implementation_Video_Resize);
  HOST_Driver_Method_Register(driver, "Video_SetCursorArrow", HOST_Driver_Implementation_Video_SetCursorArrow);
  HOST_Driver_Method_Register(driver, "Video_SetCursorWait", HOST_Driver_Implementation_Video_SetCursorWait);
  HOST_Driver_Method_Register(driver, "Video_SetCursorDrag", HOST_Driver_Implementation_Video_SetCursorDrag);
  HOST_Driver_Method_Register(driver, "Video_Resize", HOST_Driver_Implementation_Video_Resize);
  HOST_Driver_Method_Register(driver, "DESTRUCT", HOST_Driver_Implementation_Video_Destruct);
  return driver;
}
