/*
 * Implements the fake drivers as constructor functions gathered in one driver set, which FakeReset
 * hands to the kernel. Input and resize methods turn what they receive into app events and
 * broadcast them to "Event_AppEventEnqueue", where the kernel's own implementation takes over.
 * Tests feed sys events through FakeSysEvents() and read the effects from FakeLog(). Both queues
 * and the sleep counter are shared by the whole process, so FakeReset must run before each kernel
 * is constructed.
 */
#include "fake_drivers.h"

#include <cstring>

namespace {

int gSleeps = 0;

void Log(const std::string& text) { FakeLog().push_back(text); }

// The memory is only zeroed and no constructor runs, so T must be a plain struct for which all
// zero bytes are a valid start.
template <typename T>
T* NewData() {
  T* data = static_cast<T*>(HOST_Mem_Allocate(sizeof(T)));
  std::memset(data, 0, sizeof(T));
  return data;
}

// Valid for the "video" driver alone: the cast is unchecked, and other drivers keep different
// structs in data.
HOST_VideoData* Video(HOST_Driver* driver) { return static_cast<HOST_VideoData*>(driver->data); }

intptr_t LogDestruct(HOST_Driver* driver, HOST_Method*, void*) {
  Log(std::string("destruct ") + driver->name);
  return 0;
}

// ---- video
intptr_t VideoGetWidth(HOST_Driver* d, HOST_Method*, void* a) { return *static_cast<int32_t*>(a) = Video(d)->width; }
// Stores the value through the argument and returns the same value. The argument must point to an
// int32_t; null is not checked.
intptr_t VideoGetHeight(HOST_Driver* d, HOST_Method*, void* a) { return *static_cast<int32_t*>(a) = Video(d)->height; }
// Lends the buffer without giving it away: the pointer is null before the first "Video_Resize" and
// dangles after the next one, which frees the old buffer.
intptr_t VideoGetFramebuffer(HOST_Driver* d, HOST_Method*, void* a) {
  *static_cast<uint32_t**>(a) = Video(d)->frameBuffer;
  return 0;
}
intptr_t VideoGetPixelsPerRow(HOST_Driver* d, HOST_Method*, void* a) {
  return *static_cast<int32_t*>(a) = Video(d)->pixelsPerRow;
}
// The argument points to a driver pointer, so that a broadcast can address one video driver:
// another driver's pointer gives 0, while a null argument means whichever driver is asked. A
// result of 1 tells that the blit was done.
intptr_t VideoBlit(HOST_Driver* d, HOST_Method*, void* a) {
  HOST_Driver** cell = static_cast<HOST_Driver**>(a);
  if (cell && *cell != d) return 0;
  Log("blit");
  return 1;
}
intptr_t VideoResize(HOST_Driver* d, HOST_Method*, void* a) {
  const HOST_VideoResizeRequest* request = static_cast<const HOST_VideoResizeRequest*>(a);
  // A broadcast reaches this method whatever its target, so requests for another driver are
  // dropped here.
  if (!request || request->target != d) return 0;
  HOST_VideoData* video = Video(d);
  video->width = request->width;
  video->height = request->height;
  // Rows follow each other without padding, so the row length equals the width.
  video->pixelsPerRow = request->width;
  HOST_Mem_Free(video->frameBuffer);
  // Four bytes per pixel: 320 x 200 takes 256000 bytes. The new pixels are not cleared.
  video->frameBuffer = static_cast<uint32_t*>(HOST_Mem_Allocate(uint32_t(request->width * request->height * 4)));
  Log("resize " + std::to_string(request->width) + "x" + std::to_string(request->height));
  HOST_AppEvent event{};
  event.type = HOST_AppEvent_VideoResized;
  event.resized = {request->width, request->height};
  // Sent last, when size and buffer already agree. This runs while "Video_Resize" is still locked,
  // so a handler must not resize again from within the enqueue.
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
  return 0;
}
// Serves the three cursor methods and tells them apart by the name it was called under. Reading
// the name as a C string works because these are shorter than 32 characters;
// "Video_SetCursorArrow" has 20.
intptr_t VideoCursor(HOST_Driver*, HOST_Method* m, void*) {
  Log(m->name);
  return 0;
}
// Exists to be shadowed: its text in the log would mean that dispatch took the later registration.
intptr_t VideoSecondResize(HOST_Driver*, HOST_Method*, void*) {
  Log("second Video_Resize");
  return 0;
}
intptr_t VideoDestruct(HOST_Driver* d, HOST_Method* m, void* a) {
  HOST_Mem_Free(Video(d)->frameBuffer);
  return LogDestruct(d, m, a);
}
HOST_Driver* VideoConstruct() {
  HOST_Driver* d = HOST_Driver_New("video");
  HOST_VideoData* video = NewData<HOST_VideoData>();
  // The remaining fields stay zero, so until the first resize there is a size but no frame buffer.
  video->width = 800;
  video->height = 600;
  d->data = video;
  HOST_Driver_Method_Register(d, "Video_GetWidth", VideoGetWidth);
  HOST_Driver_Method_Register(d, "Video_GetHeight", VideoGetHeight);
  HOST_Driver_Method_Register(d, "Video_GetFramebuffer", VideoGetFramebuffer);
  HOST_Driver_Method_Register(d, "Video_GetPixelsPerRow", VideoGetPixelsPerRow);
  HOST_Driver_Method_Register(d, "Video_Blit", VideoBlit);
  HOST_Driver_Method_Register(d, "Video_Resize", VideoResize);
  HOST_Driver_Method_Register(d, "Video_SetCursorArrow", VideoCursor);
  HOST_Driver_Method_Register(d, "Video_SetCursorWait", VideoCursor);
  HOST_Driver_Method_Register(d, "Video_SetCursorDrag", VideoCursor);
  // Must come after the registration of VideoResize, since the first one of a name wins.
  HOST_Driver_Method_Register(d, "Video_Resize", VideoSecondResize);
  HOST_Driver_Method_Register(d, "DESTRUCT", VideoDestruct);
  return d;
}
// Returns at once, so an idle kernel loop in a test does not really wait.
void VideoSleep(HOST_Driver*) { ++gSleeps; }

// ---- event
intptr_t EventGetNext(HOST_Driver*, HOST_Method*, void* a) {
  HOST_SysEvent* out = static_cast<HOST_SysEvent*>(a);
  // Set before the queue is looked at, so an empty queue reports "none" instead of whatever the
  // caller's struct held.
  out->kind = HOST_SysEvent_None;
  if (!FakeSysEvents().empty()) {
    *out = FakeSysEvents().front();
    // Removed only after the copy, because front() refers into the queue.
    FakeSysEvents().pop_front();
  }
  return 0;
}
intptr_t EventGetNumPending(HOST_Driver*, HOST_Method*, void* a) {
  return *static_cast<int32_t*>(a) = static_cast<int32_t>(FakeSysEvents().size());
}
intptr_t EventResume(HOST_Driver*, HOST_Method*, void*) {
  Log("resume event");
  return 0;
}
HOST_Driver* EventConstruct() {
  HOST_Driver* d = HOST_Driver_New("event");
  d->data = NewData<HOST_EventData>();
  HOST_Driver_Method_Register(d, "Event_SysEventGetNext", EventGetNext);
  HOST_Driver_Method_Register(d, "Event_SysEventGetNumPending", EventGetNumPending);
  // These two are the kernel's real functions, so the tests exercise the genuine app event queue.
  HOST_Driver_Method_Register(d, "Event_AppEventSetHandler", HOST_Driver_Implementation_Event_AppEventSetHandler);
  HOST_Driver_Method_Register(d, "Event_AppEventEnqueue", HOST_Driver_Implementation_Event_AppEventEnqueue);
  HOST_Driver_Method_Register(d, "DESTRUCT", LogDestruct);
  HOST_Driver_Method_Register(d, "RESUME", EventResume);
  return d;
}

// ---- keyboard and pointer
template <int32_t Device>
intptr_t ProcessInput(HOST_Driver*, HOST_Method*, void* a) {
  const HOST_InputEvent* input = static_cast<const HOST_InputEvent*>(a);
  // Keyboard and pointer receive the same broadcast; this filter lets just one of them queue the
  // event.
  if (!input || input->device != Device) return 0;
  HOST_AppEvent event{};
  event.type = HOST_AppEvent_Input;
  // Copied whole, so even an odd button code such as -3 arrives unchanged.
  event.input = *input;
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
  return 0;
}
// One template builds both input drivers; Device decides the name and which events the registered
// method accepts.
template <int32_t Device>
HOST_Driver* InputConstruct() {
  HOST_Driver* d = HOST_Driver_New(Device == HOST_Input_Keyboard ? "keyboard" : "pointer");
  d->data = NewData<HOST_InputData>();
  HOST_Driver_Method_Register(d, "Input_ProcessInputSysEvent", ProcessInput<Device>);
  HOST_Driver_Method_Register(d, "DESTRUCT", LogDestruct);
  return d;
}

// ---- filedialog and os
HOST_Driver* FileDialogConstruct() {
  HOST_Driver* d = HOST_Driver_New("filedialog");
  d->data = NewData<HOST_FileDialogData>();
  HOST_Driver_Method_Register(d, "DESTRUCT", LogDestruct);
  return d;
}
// The argument must be a terminated string, as it is appended to the log unchecked.
intptr_t ShowUrl(HOST_Driver*, HOST_Method*, void* a) {
  Log(std::string("url ") + static_cast<const char*>(a));
  return 0;
}
HOST_Driver* OSConstruct() {
  HOST_Driver* d = HOST_Driver_New("os");
  d->data = NewData<HOST_OSData>();
  HOST_Driver_Method_Register(d, "OS_ShowURL", ShowUrl);
  HOST_Driver_Method_Register(d, "DESTRUCT", LogDestruct);
  return d;
}

// The entries are positional and the six constructors share one type, so a swapped pair would
// still compile.
const HOST_DriverSet kSet = {VideoConstruct,
                             EventConstruct,
                             InputConstruct<HOST_Input_Keyboard>,
                             InputConstruct<HOST_Input_Pointer>,
                             FileDialogConstruct,
                             OSConstruct,
                             VideoSleep};

}  // namespace

// Created on first use, which makes it independent of the order in which static objects of
// different sources are initialised.
std::vector<std::string>& FakeLog() {
  static std::vector<std::string> log;
  return log;
}

std::deque<HOST_SysEvent>& FakeSysEvents() {
  static std::deque<HOST_SysEvent> events;
  return events;
}

const HOST_DriverSet* FakeDriverSet() { return &kSet; }

void FakeReset() {
  FakeLog().clear();
  FakeSysEvents().clear();
  gSleeps = 0;
  // Stores no kernel state of its own; the kernel constructed next picks up the set.
  HOST_Kernel_SetDriverSet(&kSet);
}

int FakeSleepCount() { return gSleeps; }

HOST_SysEvent FakeKey(int32_t code, int32_t state) {
  HOST_SysEvent e{};
  e.kind = HOST_SysEvent_Input;
  e.input.device = HOST_Input_Keyboard;
  e.input.keyboard = {code, state};
  return e;
}

HOST_SysEvent FakePointer(int32_t x, int32_t y, int32_t button) {
  HOST_SysEvent e{};
  e.kind = HOST_SysEvent_Input;
  e.input.device = HOST_Input_Pointer;
  e.input.pointer = {x, y, button};
  return e;
}

// The target is looked up at the time of the call, so a kernel must exist. Without one the handle
// is null, and the fake video driver would ignore the request.
HOST_SysEvent FakeResize(int32_t width, int32_t height) {
  HOST_SysEvent e{};
  e.kind = HOST_SysEvent_Resize;
  e.resize = {width, height, HOST_Driver_GetHandle("video")};
  return e;
}

HOST_SysEvent FakeRedraw() {
  HOST_SysEvent e{};
  e.kind = HOST_SysEvent_Redraw;
  e.redraw = HOST_Driver_GetHandle("video");
  return e;
}

HOST_SysEvent FakeClose() {
  HOST_SysEvent e{};
  e.kind = HOST_SysEvent_Close;
  return e;
}
