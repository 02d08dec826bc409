// The macOS host layer's behaviour in portable C++: everything the Cocoa
// shell (platform/macos/*.mm) decides, so that it is tested on any machine.
// The shell's methods only gather what AppKit tells them and call these.
//
// Threads: the main thread runs the Cocoa run loop (timer, view events,
// drawing, panels); the kernel loop runs on a loop thread. Input and size
// changes cross from the main thread to the loop thread only through the
// platform event queue; the display buffer and the view rectangle are shared
// under the video lock; a file panel's result crosses through the dialog's
// busy flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/driver.h"

// ---- Process ----------------------------------------------------------------

inline constexpr uint64_t HOST_MacOS_MinimumStack = 16u * 1024u * 1024u;

// The stack rule of the process entry: a soft stack limit of at most
// 16 MiB - 1 byte is raised to 16 MiB (true, with the new soft limit); a
// larger one is left alone (false).
bool HOST_MacOS_StackLimitToSet(uint64_t softLimit, uint64_t* newSoftLimit);

inline constexpr size_t HOST_MacOS_DirectorySize = 2048;

// The application directory from the bundle's resource folder: the folder
// that holds the bundle followed by "/../" (".../X.app/Contents/Resources"
// gives ".../X.app/../"). Path components are removed as Foundation's
// stringByDeletingLastPathComponent does. False, with an empty result, when
// the whole string would not fit in HOST_MacOS_DirectorySize bytes.
bool HOST_MacOS_ApplicationDirectory(const char* resourcePath, char (&directory)[HOST_MacOS_DirectorySize]);

// Foundation's stringByDeletingLastPathComponent on a UTF-8 path: "/a/b" ->
// "/a", "/a" -> "/", "/" -> "/", "a" -> "", trailing slashes ignored.
void HOST_MacOS_DeleteLastPathComponent(const char* path, char* out, size_t outSize);

// ---- Platform event queue -------------------------------------------------------

// First in, first out, no fixed capacity. The main thread appends input and
// resize records; the loop thread takes them out through the "event" driver.
// Every call takes the queue's own lock (held only for the copy).
struct HOST_PlatformEventQueue {
  std::mutex lock;
  std::vector<HOST_SysEvent> records;  // oldest first, from `head` on
  size_t head = 0;
};

void HOST_PlatformEventQueue_Append(HOST_PlatformEventQueue* queue, const HOST_SysEvent& record);
int32_t HOST_PlatformEventQueue_Count(HOST_PlatformEventQueue* queue);
// Moves the oldest record into *record; kind 0 (none) when the queue is empty.
void HOST_PlatformEventQueue_TakeNext(HOST_PlatformEventQueue* queue, HOST_SysEvent* record);

// An input record from the pointer: device 1, position and button code.
HOST_SysEvent HOST_MacOS_PointerRecord(int16_t x, int16_t y, int32_t button);
// A resize record for the video driver.
HOST_SysEvent HOST_MacOS_ResizeRecord(int32_t width, int32_t height, HOST_Driver* video);

// ---- Video ------------------------------------------------------------------

// The macOS record behind HOST_VideoData::platform. The display buffer, its
// size and the view rectangle change on the loop thread and are read on the
// main thread, always under `lock`.
struct HOST_MacOSVideo {
  std::mutex lock;
  uint32_t* displayBuffer = nullptr;  // memory bytes 0, R, G, B per pixel
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  double viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  bool sleep = true;       // the idle step sleeps 50 ms per pass while set
  void* window = nullptr;  // NSWindow*, nil once it has closed
  void* view = nullptr;    // ApplicationView*
};

// Frame-buffer pixels 0x00RRGGBB into display pixels whose bytes in memory
// are 0, red, green, blue (the colourless byte 0), whatever the byte order.
void HOST_MacOS_ConvertPixels(const uint32_t* frame, uint32_t* display, size_t count);

// The construction size: the main screen's frame truncated to integers, or
// 0 x 0 without a screen; both buffers are made for it (the frame buffer
// white), and the view rectangle is the screen's frame. False when memory is
// short.
bool HOST_MacOS_VideoConstruct(HOST_VideoData* data, HOST_MacOSVideo* video, double screenX, double screenY,
                               double screenWidth, double screenHeight);

// A resize to width x height under the video lock: pixels per row = width,
// view rectangle (0, 0, width, height), a new white frame buffer and a new
// display buffer converted from it. Sizes below 0 count as 0. False, with
// both buffers released and a 0 x 0 size, when memory is short.
bool HOST_MacOS_VideoResize(HOST_VideoData* data, HOST_MacOSVideo* video, int32_t width, int32_t height);

// The blit: converts the whole frame buffer under the video lock.
void HOST_MacOS_VideoBlit(HOST_VideoData* data, HOST_MacOSVideo* video);

// Frees both buffers (the frame buffer's pointer is cleared).
void HOST_MacOS_VideoRelease(HOST_VideoData* data, HOST_MacOSVideo* video);

// ---- Pointer and keys -----------------------------------------------------------

// A position in view coordinates (origin bottom left) to frame-buffer pixels,
// read under the video lock: both coordinates truncated to 16 bits, scaled in
// single precision by the view-to-display ratio, y flipped. False when the
// position lies outside the display (no record is made then).
bool HOST_MacOS_MapPointer(HOST_MacOSVideo* video, double viewXPosition, double viewYPosition, int16_t* x, int16_t* y);

// The two button codes a scroll-wheel step sends at one position: deltaY > 0
// gives 5 then -5, deltaY < 0 gives 4 then -4, anything else 0 then 0.
void HOST_MacOS_WheelCodes(double deltaY, int32_t codes[2]);

// The only key equivalent the view answers: a first character "q" or "Q".
bool HOST_MacOS_IsQuitKeyEquivalent(const char* characters);

// ---- File panels ----------------------------------------------------------------

// The save panel's name field: the stored name's part after its last "/",
// the whole name without "/", empty when it ends in "/" or is NULL.
void HOST_MacOS_SavePanelName(const char* storedName, char* out, size_t outSize);

inline constexpr size_t HOST_MacOS_PanelPathLimit = 2047;

// The handshake between the background job that asks for a panel and the
// main thread that runs it. Only one panel is open at a time.
struct HOST_MacOSDialog {
  std::atomic<uint8_t> busy{0};
};

// Background job: marks the dialog busy before the panel is requested.
void HOST_MacOS_DialogBegin(HOST_MacOSDialog* dialog);
// Background job: returns once the main thread has stored the result,
// calling sleepMicroseconds(100000) between looks.
void HOST_MacOS_DialogWait(HOST_MacOSDialog* dialog, void (*sleepMicroseconds)(uint32_t));

// Main thread, the open panel's completion: a result other than 1 sets
// canceled and keeps the name; result 1 stores the first path (when there is
// one) and clears canceled. A path longer than the limit is not cut: the
// panel then counts as canceled. Busy is cleared last (release order).
void HOST_MacOS_OpenPanelDone(HOST_MacOSDialog* dialog, HOST_Driver* fileDialog, long result, const char* firstPath);
// The save panel's completion, by the same rules with the panel's one path.
void HOST_MacOS_SavePanelDone(HOST_MacOSDialog* dialog, HOST_Driver* fileDialog, long result, const char* path);

// FileSetName on macOS: a NULL name does nothing; any other replaces the
// stored name, also when none is stored yet (the first save's proposal).
void HOST_MacOS_FileSetName(HOST_Driver* fileDialog, const char* name);
