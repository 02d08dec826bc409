/*
 * Runs the kit on a fake screen so that tests need no window. The host kernel gets a driver set
 * with a video driver alone, whose methods answer from one FakeVideo record, and that record's
 * pixel vector is the framebuffer the kit draws into. Pen, key and tick calls only queue events,
 * which Run then dispatches, while Resize changes the buffer at once and queues its events as
 * well. The record is shared by the whole process, so one harness must be gone before the next is
 * built.
 */
#include "kit_harness.h"

#include <lodepng.h>

#include <cstring>
#include <filesystem>

#include "host/driver.h"
#include "host/kernel.h"
#include "host/resources.h"

namespace {

FakeVideo g_video;
// These carry the constructor's arguments to FakeVideo_Construct, which takes no parameters.
int32_t g_initial_width = 0, g_initial_height = 0, g_extra_per_row = 0;

FakeVideo* Video(HOST_Driver*) { return &g_video; }

// Clears all pixels and may move the buffer, so pointers obtained earlier are no longer valid. One
// element is added so that the vector is not empty at height 0: 30 x 30 with 8 extra gives 38 x 30
// + 1 = 1141.
void Reallocate(int32_t width, int32_t height) {
  g_video.width = width;
  g_video.height = height;
  g_video.pixels_per_row = width + g_extra_per_row;
  g_video.pixels.assign(size_t(g_video.pixels_per_row) * size_t(height > 0 ? height : 0) + 1, 0);
}

// The getters share one contract: the result is written through the argument, which must point to
// the matching type, and the return value is 0.
intptr_t GetWidth(HOST_Driver* d, HOST_Method*, void* a) {
  *static_cast<int32_t*>(a) = Video(d)->width;
  return 0;
}
intptr_t GetHeight(HOST_Driver* d, HOST_Method*, void* a) {
  *static_cast<int32_t*>(a) = Video(d)->height;
  return 0;
}
intptr_t GetFramebuffer(HOST_Driver* d, HOST_Method*, void* a) {
  *static_cast<uint32_t**>(a) = Video(d)->pixels.data();
  return 0;
}
intptr_t GetPixelsPerRow(HOST_Driver* d, HOST_Method*, void* a) {
  *static_cast<int32_t*>(a) = Video(d)->pixels_per_row;
  return 0;
}
// Nothing is copied, since tests read the framebuffer directly. The count tells them how often the
// kit presented a frame.
intptr_t Blit(HOST_Driver* d, HOST_Method*, void*) {
  Video(d)->blits++;
  return 0;
}
intptr_t ResizeMethod(HOST_Driver* d, HOST_Method*, void* a) {
  auto* request = static_cast<HOST_VideoResizeRequest*>(a);
  // A request without a target is meant for any video driver; one that names another driver is
  // ignored.
  if (request && (request->target == nullptr || request->target == d)) Reallocate(request->width, request->height);
  return 0;
}
intptr_t CursorWait(HOST_Driver* d, HOST_Method*, void*) {
  Video(d)->cursor_wait++;
  return 0;
}
intptr_t CursorArrow(HOST_Driver* d, HOST_Method*, void*) {
  Video(d)->cursor_arrow++;
  return 0;
}
intptr_t CursorDrag(HOST_Driver* d, HOST_Method*, void*) {
  Video(d)->cursor_drag++;
  return 0;
}
intptr_t Nothing(HOST_Driver*, HOST_Method*, void*) { return 0; }

HOST_Driver* FakeVideo_Construct() {
  HOST_Driver* d = HOST_Driver_New("video");
  if (!d) return nullptr;
  d->data = HOST_Mem_Allocate(sizeof(HOST_VideoData));
  std::memset(d->data, 0, sizeof(HOST_VideoData));
  // The buffer must have its size before the kit asks for width, stride and pointer.
  Reallocate(g_initial_width, g_initial_height);
  HOST_Driver_Method_Register(d, "Video_GetWidth", GetWidth);
  HOST_Driver_Method_Register(d, "Video_GetHeight", GetHeight);
  HOST_Driver_Method_Register(d, "Video_GetFramebuffer", GetFramebuffer);
  HOST_Driver_Method_Register(d, "Video_GetPixelsPerRow", GetPixelsPerRow);
  HOST_Driver_Method_Register(d, "Video_Blit", Blit);
  HOST_Driver_Method_Register(d, "Video_Resize", ResizeMethod);
  HOST_Driver_Method_Register(d, "Video_SetCursorArrow", CursorArrow);
  HOST_Driver_Method_Register(d, "Video_SetCursorWait", CursorWait);
  HOST_Driver_Method_Register(d, "Video_SetCursorDrag", CursorDrag);
  HOST_Driver_Method_Register(d, "DESTRUCT", Nothing);
  return d;
}

const HOST_DriverSet kHeadlessSet = {FakeVideo_Construct, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

intptr_t NoHandler(HOST_AppEvent*) { return 0; }

// Serves the three pen calls, which differ only in the event type. The event is addressed to the
// root object and waits for Run.
void QueuePen(TRELK_Root* root, int32_t type, int16_t x, int16_t y, int16_t z) {
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, type);
  e.data.pen[0] = x;
  e.data.pen[1] = y;
  e.data.pen[2] = z;
  TRELK_Event_EnqueueMakeUnique(root, &e);
}

}  // namespace

KitHarness::KitHarness(int32_t width, int32_t height, int32_t extra_per_row, uint32_t user_data_size,
                       TRELK_RootFn start, TRELK_RootFn terminate) {
  // Resetting the record drops the counters and pixels of an earlier harness. The sizes and the
  // driver set have to be in place before the kernel is constructed, because the driver's
  // constructor reads them.
  g_video = FakeVideo();
  g_initial_width = width;
  g_initial_height = height;
  g_extra_per_row = extra_per_row;
  HOST_Kernel_SetDriverSet(&kHeadlessSet);
  HOST_Kernel_Construct(NoHandler);
  // The build's container, when there is one, so that kit parts can read members.
  root_ = TRELK_ConstructWithResources(start, terminate, user_data_size, HOST_File_ConstructIn(VELMORA_DATA_DIR "/"));
  g_hTRELK = root_;
  // Handles what construction queued, then a resize event is sent through as well, so tests begin
  // after the first resize.
  Run();
  TRELK_Event resize = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_EnqueueMakeUnique(root_, &resize);
  Run();
}

// Takes things down in reverse order. The driver set is cleared too, so that a kernel built later
// without a harness gets no video driver.
KitHarness::~KitHarness() {
  TRELK_Destruct(root_);
  g_hTRELK = nullptr;
  HOST_Kernel_Destruct();
  HOST_Kernel_SetDriverSet(nullptr);
}

FakeVideo& KitHarness::video() const { return g_video; }

void KitHarness::PenDown(int16_t x, int16_t y, int16_t z) { QueuePen(root_, TRELK_EVENT_PENDOWN, x, y, z); }
void KitHarness::PenUp(int16_t x, int16_t y, int16_t z) { QueuePen(root_, TRELK_EVENT_PENUP, x, y, z); }
void KitHarness::PenMove(int16_t x, int16_t y, int16_t z) { QueuePen(root_, TRELK_EVENT_PENMOVE, x, y, z); }

void KitHarness::Key(uint32_t code) {
  TRELK_Event e = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
  e.data.key = code;
  TRELK_Event_Enqueue(root_, &e);
}

// Queues a single event that carries the count as its value, not one event per count.
void KitHarness::Tick(int32_t count) {
  TRELK_Event e = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_TICK);
  e.data.value = count;
  TRELK_Event_Enqueue(root_, &e);
}

// The driver changes first, so that TRELK_Resize reads the new size and buffer. The resize event
// is queued ahead of the draw event, and both wait for Run.
void KitHarness::Resize(int32_t width, int32_t height) {
  HOST_VideoResizeRequest request{width, height, HOST_Driver_GetHandle("video")};
  HOST_Driver_Do("video", "Video_Resize", &request);
  TRELK_Resize(root_);
  TRELK_Event resize = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_EnqueueMakeUnique(root_, &resize);
  TRELK_Event draw = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_EnqueueMakeUnique(root_, &draw);
}

void KitHarness::Run() { TRELK_Event_HandleQueue(root_); }

// Rows are stepped by the stride, not the width: with 30 visible and 8 extra pixels, (2, 1) is
// element 40. The coordinates are not checked and must lie on the screen.
uint32_t KitHarness::Pixel(int32_t x, int32_t y) const {
  return g_video.pixels[size_t(y) * size_t(g_video.pixels_per_row) + size_t(x)];
}

uint32_t KitHarness::Pixel565(int32_t x, int32_t y) const { return TRELK_Gfx_Reduce(Pixel(x, y)); }

// Writes straight to the video buffer, row padding included, even while the kit draws off-screen.
void KitHarness::Fill(uint32_t pixel) { std::fill(g_video.pixels.begin(), g_video.pixels.end(), pixel); }

// Packs the visible pixels as three bytes each and leaves the padding out. An empty screen returns
// false, and lodepng reports success as 0.
bool KitHarness::WritePng(const std::string& path) const {
  int32_t w = g_video.width, h = g_video.height;
  if (w <= 0 || h <= 0) return false;
  std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = Pixel(x, y);
      unsigned char* out = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      out[0] = (p >> 16) & 0xFF;
      out[1] = (p >> 8) & 0xFF;
      out[2] = p & 0xFF;
    }
  return lodepng::encode(path, rgb, unsigned(w), unsigned(h), LCT_RGB, 8) == 0;
}

std::string KitHarness::ScreenshotPath(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(VELMORA_BINARY_DIR) / "ui-screenshots";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The new object starts with its parent's rectangle, so a test sets only the fields it wants to
// differ.
TRELK_Object* MakeObject(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler) {
  TRELK_Object* object = TRELK_Object_Construct(root, parent);
  object->handler = handler;
  TRELK_Object_CopyParentRectangle(object);
  return object;
}

TRELK_Object* Cell(TRELK_Root* root, TRELK_Object* parent, int x, int y, int w, int h) {
  const int W = root->screen_width, H = root->screen_height;
  // Rounds up, because the kit cuts fractions off on the way back. For pixel 10 of 90 this gives
  // 3641, which returns 10.0003 and so 10; rounding down to 3640 would return 9.
  const auto at = [](int pixel, int extent) { return (pixel * 32768 + extent - 1) / extent; };
  TRELK_Object* cell = MakeObject(root, parent);
  cell->x = at(x, W), cell->y = at(y, H);
  // The size is the distance between two converted edges, so a cell that ends at pixel 20 and one
  // that starts there meet at the same unit.
  cell->w = at(x + w, W) - cell->x, cell->h = at(y + h, H) - cell->y;
  return cell;
}
