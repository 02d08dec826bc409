// The macOS host layer's decisions, free of AppKit (see core.h).
#include "platform/macos/core.h"

#include <cstdlib>
#include <cstring>

#include "host/mem.h"

// ---- Process ----------------------------------------------------------------

bool HOST_MacOS_StackLimitToSet(uint64_t softLimit, uint64_t* newSoftLimit) {
  // A limit that is already large enough is kept, and newSoftLimit is then not written.
  if (softLimit >= HOST_MacOS_MinimumStack) return false;
  *newSoftLimit = HOST_MacOS_MinimumStack;
  return true;
}

// "/a/b/" gives "/a", "/a" gives "/", and "/" stays "/". A result that does not fit in out becomes
// the empty string instead of a shortened path.
void HOST_MacOS_DeleteLastPathComponent(const char* path, char* out, size_t outSize) {
  if (outSize == 0) return;
  // Emptied first so that every early return below leaves a valid string. This also means out must
  // not be the same buffer as path.
  out[0] = '\0';
  if (!path) return;
  size_t end = std::strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes do not count
  if (end == 1 && path[0] == '/') {
    if (outSize > 1) std::memcpy(out, "/", 2);
    return;
  }
  size_t slash = end;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0) return;  // a bare name leaves nothing
  // slash is the index just past the last separator, so one less drops the separator itself.
  size_t keep = slash - 1;
  while (keep > 1 && path[keep - 1] == '/') --keep;  // "a//b" -> "a"
  if (keep == 0) keep = 1;                           // "/a" -> "/"
  // A length equal to outSize is refused too, as the terminator needs a byte.
  if (keep >= outSize) return;
  std::memcpy(out, path, keep);
  out[keep] = '\0';
}

// Goes up two levels and then appends a step to the parent: "/Apps/X.app/Contents/Resources" gives
// "/Apps/X.app/../". On false the directory is the empty string.
bool HOST_MacOS_ApplicationDirectory(const char* resourcePath, char (&directory)[HOST_MacOS_DirectorySize]) {
  directory[0] = '\0';
  if (!resourcePath) return false;
  const size_t size = std::strlen(resourcePath) + 2;  // room for "/" from a bare name
  std::vector<char> contents(size), bundle(size);
  HOST_MacOS_DeleteLastPathComponent(resourcePath, contents.data(), size);
  HOST_MacOS_DeleteLastPathComponent(contents.data(), bundle.data(), size);
  const size_t length = std::strlen(bundle.data());
  // The suffix adds four characters and a terminator, so length + 5 bytes must fit.
  if (length + 4 >= HOST_MacOS_DirectorySize) return false;  // never cut a path
  std::memcpy(directory, bundle.data(), length);
  std::memcpy(directory + length, "/../", 5);
  return true;
}

// ---- Platform event queue -------------------------------------------------------

void HOST_PlatformEventQueue_Append(HOST_PlatformEventQueue* queue, const HOST_SysEvent& record) {
  std::lock_guard<std::mutex> hold(queue->lock);
  // Records before head have been taken already. They are discarded only once the queue has
  // drained, which spares moving the remaining ones on each take.
  if (queue->head == queue->records.size()) {  // drained: start over at the front
    queue->records.clear();
    queue->head = 0;
  }
  queue->records.push_back(record);
}

int32_t HOST_PlatformEventQueue_Count(HOST_PlatformEventQueue* queue) {
  std::lock_guard<std::mutex> hold(queue->lock);
  // head never passes the size, since it advances only when a record is left, so the subtraction
  // cannot wrap.
  size_t count = queue->records.size() - queue->head;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

void HOST_PlatformEventQueue_TakeNext(HOST_PlatformEventQueue* queue, HOST_SysEvent* record) {
  std::lock_guard<std::mutex> hold(queue->lock);
  // An empty queue does not block; the caller gets a cleared record of kind HOST_SysEvent_None.
  if (queue->head == queue->records.size()) {
    *record = HOST_SysEvent{};
    record->kind = HOST_SysEvent_None;
    return;
  }
  *record = queue->records[queue->head++];
}

HOST_SysEvent HOST_MacOS_PointerRecord(int16_t x, int16_t y, int32_t button) {
  HOST_SysEvent record{};
  record.kind = HOST_SysEvent_Input;
  record.input.device = HOST_Input_Pointer;
  record.input.pointer.x = x;
  record.input.pointer.y = y;
  record.input.pointer.button = button;
  return record;
}

HOST_SysEvent HOST_MacOS_ResizeRecord(int32_t width, int32_t height, HOST_Driver* video) {
  HOST_SysEvent record{};
  record.kind = HOST_SysEvent_Resize;
  record.resize.width = width;
  record.resize.height = height;
  record.resize.target = video;
  return record;
}

// ---- Video ------------------------------------------------------------------

void HOST_MacOS_ConvertPixels(const uint32_t* frame, uint32_t* display, size_t count) {
  // Writing single bytes makes the order in memory 0, red, green, blue whatever the machine's byte
  // order: 0xFF112233 becomes 00 11 22 33. The top byte of the frame pixel is dropped.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(display);
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = frame[i];
    bytes[4 * i + 0] = 0;
    bytes[4 * i + 1] = static_cast<uint8_t>(p >> 16);
    bytes[4 * i + 2] = static_cast<uint8_t>(p >> 8);
    bytes[4 * i + 3] = static_cast<uint8_t>(p);
  }
}

namespace {

// Both buffers for width x height; the frame buffer white, the display
// converted from it. Called with the video lock held.
bool MakeBuffers(HOST_VideoData* data, HOST_MacOSVideo* video, int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // The old buffers go before the new ones are made, so earlier pixels are lost and a failure
  // leaves no buffers at all.
  HOST_Mem_Free(data->frameBuffer);
  HOST_Mem_Free(video->displayBuffer);
  data->frameBuffer = nullptr;
  video->displayBuffer = nullptr;
  // Widened before multiplying, so the size check sees the true product: 40000 x 30000 pixels need
  // 4.8 billion bytes and are refused.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t bytes = pixels * 4;
  // One byte per pixel more than the allocator can count is refused rather than
  // wrapped: the buffers must hold every pixel the toolkit draws.
  if (bytes > UINT32_MAX) {
    // Zero sizes keep the state consistent with the missing buffers and make HOST_MacOS_MapPointer
    // reject every position.
    data->width = data->height = data->pixelsPerRow = 0;
    video->displayWidth = video->displayHeight = 0;
    return false;
  }
  // An empty picture still asks for 4 bytes, so a null pointer here means that the allocation
  // failed.
  data->frameBuffer = static_cast<uint32_t*>(HOST_Mem_Allocate(static_cast<uint32_t>(bytes ? bytes : 4)));
  video->displayBuffer = static_cast<uint32_t*>(HOST_Mem_Allocate(static_cast<uint32_t>(bytes ? bytes : 4)));
  // Either both buffers exist or neither does; one that was obtained is given back when the other
  // fails.
  if (!data->frameBuffer || !video->displayBuffer) {
    HOST_Mem_Free(data->frameBuffer);
    HOST_Mem_Free(video->displayBuffer);
    data->frameBuffer = nullptr;
    video->displayBuffer = nullptr;
    data->width = data->height = data->pixelsPerRow = 0;
    video->displayWidth = video->displayHeight = 0;
    return false;
  }
  std::memset(data->frameBuffer, 0xFF, static_cast<size_t>(bytes));
  // Sizes are published only after both allocations succeeded, and both pairs agree, which
  // HOST_MacOS_VideoBlit relies on when it converts by the display's size.
  data->width = width;
  data->height = height;
  data->pixelsPerRow = width;
  video->displayWidth = width;
  video->displayHeight = height;
  HOST_MacOS_ConvertPixels(data->frameBuffer, video->displayBuffer, static_cast<size_t>(pixels));
  return true;
}

}  // namespace

bool HOST_MacOS_VideoConstruct(HOST_VideoData* data, HOST_MacOSVideo* video, double screenX, double screenY,
                               double screenWidth, double screenHeight) {
  std::lock_guard<std::mutex> hold(video->lock);
  video->viewX = screenX;
  video->viewY = screenY;
  video->viewWidth = screenWidth;
  video->viewHeight = screenHeight;
  video->sleep = true;
  // Fractions of the screen size are cut off for the buffers, while the view keeps them.
  return MakeBuffers(data, video, static_cast<int32_t>(screenWidth), static_cast<int32_t>(screenHeight));
}

bool HOST_MacOS_VideoResize(HOST_VideoData* data, HOST_MacOSVideo* video, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(video->lock);
  bool made = MakeBuffers(data, video, width, height);
  video->viewX = 0;
  video->viewY = 0;
  // Taken from data, not from the arguments, so the view follows what was really made: 0 for a
  // negative size or after a failure.
  video->viewWidth = data->width;
  video->viewHeight = data->height;
  return made;
}

void HOST_MacOS_VideoBlit(HOST_VideoData* data, HOST_MacOSVideo* video) {
  std::lock_guard<std::mutex> hold(video->lock);
  // True after a release or a failed resize, when there is nothing to convert.
  if (!data->frameBuffer || !video->displayBuffer) return;
  HOST_MacOS_ConvertPixels(data->frameBuffer, video->displayBuffer,
                           static_cast<size_t>(video->displayWidth) * static_cast<size_t>(video->displayHeight));
}

// The sizes stay as they were; the null pointers alone tell HOST_MacOS_VideoBlit that the buffers
// are gone.
void HOST_MacOS_VideoRelease(HOST_VideoData* data, HOST_MacOSVideo* video) {
  std::lock_guard<std::mutex> hold(video->lock);
  HOST_Mem_Free(data->frameBuffer);
  HOST_Mem_Free(video->displayBuffer);
  data->frameBuffer = nullptr;
  video->displayBuffer = nullptr;
}

// ---- Pointer and keys -----------------------------------------------------------

bool HOST_MacOS_MapPointer(HOST_MacOSVideo* video, double viewXPosition, double viewYPosition, int16_t* x, int16_t* y) {
  // Held throughout, so that a resize on another thread cannot change the view or the display size
  // halfway through the mapping.
  std::lock_guard<std::mutex> hold(video->lock);
  const int32_t width = video->displayWidth;
  const int32_t height = video->displayHeight;
  if (width <= 0 || height <= 0) return false;
  // The scale is taken in single precision, as the drawing side sees it.
  const float scaleX = static_cast<float>(video->viewWidth / width);
  const float scaleY = static_cast<float>(video->viewHeight / height);
  // Written as negated comparisons so that a scale that is not a number is refused along with zero
  // and negative ones.
  if (!(scaleX > 0.0f) || !(scaleY > 0.0f)) return false;
  // Positions and quotients outside 32 bits (or not numbers) lie off the
  // display anyway; they are dropped before any conversion could overflow.
  auto fits = [](double v) { return v > -2147483648.0 && v < 2147483648.0; };
  if (!fits(viewXPosition) || !fits(viewYPosition)) return false;
  const int16_t px = static_cast<int16_t>(static_cast<int32_t>(viewXPosition));
  const int16_t py = static_cast<int16_t>(static_cast<int32_t>(viewYPosition));
  const float qx = static_cast<float>(px) / scaleX;
  const float qy = static_cast<float>(py) / scaleY;
  if (!fits(qx) || !fits(qy)) return false;
  const int16_t mx = static_cast<int16_t>(static_cast<int32_t>(qx));
  // View positions count up from the bottom, display rows down from the top. With a 200 x 100 view
  // on a 100 x 50 display the scale is 2, so (50, 20) divides to (25, 10) and maps to column 25,
  // row 49 - 10 = 39.
  const int16_t my = static_cast<int16_t>((height - 1) - static_cast<int32_t>(qy));
  // The outputs are written only for a pixel inside the display; on false they keep their old
  // values.
  if (mx < 0 || mx >= width || my < 0 || my >= height) return false;
  *x = mx;
  *y = my;
  return true;
}

// Only the direction counts, not the distance: any upward delta gives 5 and -5, any negative one 4
// and -4, and zero gives 0 twice.
void HOST_MacOS_WheelCodes(double deltaY, int32_t codes[2]) {
  int32_t code = 0;  // codes 4 and 5 as the other platforms send them
  if (deltaY > 0) code = 5;
  else if (deltaY < 0) code = 4;
  codes[0] = code;
  codes[1] = -code;
}

// Only the first character is looked at, so null and the empty string are both refused.
bool HOST_MacOS_IsQuitKeyEquivalent(const char* characters) {
  return characters && (characters[0] == 'q' || characters[0] == 'Q');
}

// ---- File panels ----------------------------------------------------------------

void HOST_MacOS_SavePanelName(const char* storedName, char* out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (!storedName) return;
  const char* slash = std::strrchr(storedName, '/');
  const char* name = slash ? slash + 1 : storedName;
  size_t length = std::strlen(name);
  // A name that is too long is cut to fit, unlike the paths above. A stored name ending in "/"
  // gives an empty result.
  if (length >= outSize) length = outSize - 1;
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// Has to come before the panel can complete: a later store would overwrite the 0 set by PanelDone
// and HOST_MacOS_DialogWait would never return.
void HOST_MacOS_DialogBegin(HOST_MacOSDialog* dialog) { dialog->busy.store(1, std::memory_order_release); }

void HOST_MacOS_DialogWait(HOST_MacOSDialog* dialog, void (*sleepMicroseconds)(uint32_t)) {
  while (dialog->busy.load(std::memory_order_acquire) != 0) sleepMicroseconds(100000);
}

namespace {

HOST_FileDialogData* DialogData(HOST_Driver* fileDialog) {
  return fileDialog ? static_cast<HOST_FileDialogData*>(fileDialog->data) : nullptr;
}

// Only result 1 counts as accepted. The two panels differ just in pathRequired: accepted without a
// path, an open panel is not marked canceled, but a save panel is.
void PanelDone(HOST_MacOSDialog* dialog, HOST_Driver* fileDialog, long result, const char* path, bool pathRequired) {
  HOST_FileDialogData* data = DialogData(fileDialog);
  if (data) {
    if (result != 1) {
      data->canceled = 1;
    } else if (path && std::strlen(path) > HOST_MacOS_PanelPathLimit) {
      data->canceled = 1;  // never cut a path: a shorter one would name another file
    } else {
      if (path) HOST_FileDialog_StoreName(fileDialog, path);
      data->canceled = (pathRequired && !path) ? 1 : 0;
    }
  }
  // Comes last and also runs without dialog data, so the waiter is always let go. The release
  // store pairs with the acquire load in HOST_MacOS_DialogWait, which makes the name and the
  // canceled flag visible to it.
  dialog->busy.store(0, std::memory_order_release);
}

}  // namespace

void HOST_MacOS_OpenPanelDone(HOST_MacOSDialog* dialog, HOST_Driver* fileDialog, long result, const char* firstPath) {
  PanelDone(dialog, fileDialog, result, firstPath, false);
}

void HOST_MacOS_SavePanelDone(HOST_MacOSDialog* dialog, HOST_Driver* fileDialog, long result, const char* path) {
  PanelDone(dialog, fileDialog, result, path, true);
}

void HOST_MacOS_FileSetName(HOST_Driver* fileDialog, const char* name) {
  if (!name || !DialogData(fileDialog)) return;
  HOST_FileDialog_StoreName(fileDialog, name);
}
