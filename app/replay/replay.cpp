#include "app/replay/replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/files/data_file.h"
#include "app/job/job.h"
#include "app/state/state.h"
#include "host/kernel.h"
#include "ui/kit/form.h"
#include "ui/kit/trelk.h"

bool Application_Velmora_VMReplay() { return Application_Velmora_DataFile_Exists(VELMORA_REPLAY_MARKER); }

namespace {

// Whether the window keeps up: the longest gap between two ticks since the
// replay last handed in a key or a click, and the jobs completed so far (a
// tick that finds no job after one that did). A gap leaves out the time the
// loop thread waited for a processor that other threads held: the program's
// own stalls count, not the machine's load.
struct TickGaps {
  int64_t last = -1;
  int64_t lastWait = 0;
  int64_t longest = 0;
  bool busy = false;
  uint32_t jobs = 0;
};

TickGaps& Gaps() {
  static TickGaps gaps;
  return gaps;
}

}  // namespace

void Application_Velmora_VMReplay_CountTick(TRELK_Root* root, int64_t milliseconds, int64_t waited) {
  TickGaps& g = Gaps();
  if (g.last >= 0) g.longest = std::max(g.longest, milliseconds - g.last - std::max<int64_t>(0, waited - g.lastWait));
  g.last = milliseconds;
  g.lastWait = waited;
  const Velmora_State* state = Application_Velmora_GetState(root);
  const bool busy = HOST_Kernel_IsNonUIThreadRunning() || (state && !state->bReadyForNextUIThread);
  if (g.busy && !busy) ++g.jobs;
  g.busy = busy;
}

static const char* EntityOrZero(TRELK_Root* root, const char* name) {
  const char* value = TRELK_XML_GetEntityDecodedStringByReference(root, root->entities, name);
  return value && *value ? value : "0";
}

void Application_Velmora_VMReplay_StatusText(TRELK_Root* root, char* out, uint32_t size) {
  static char lastReady = '0';
  Velmora_State* state = Application_Velmora_GetState(root);
  char id[5] = "0000";
  TRELK_Object* active = root->active_object;
  if (active && active->type_data) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      auto c = char((active->id >> (24 - 8 * i)) & 0xFF);
      if (uint8_t(c) < uint8_t('0')) ok = false;
      id[i] = c;
    }
    if (!ok) std::memcpy(id, "0000", 5);
  }
  int kind = 0;
  if (TRELK_Form* form = active ? TRELK_Form_GetRecord(root, active) : nullptr) kind = form->kind + 1;
  char ready = '0';
  if (state && state->bReadyForNextUIThread) {
    ready = lastReady == '1' ? '1' : '0';
    lastReady = '1';
  } else {
    lastReady = '0';
  }
  std::snprintf(out, size, "%s,%d,%c,%d,%d,%s,%s,%lld,%u,%u", id, kind, ready, root->screen_width, root->screen_height,
                EntityOrZero(root, "&system-buttonSizePixels;"), EntityOrZero(root, "&system-sliderHeightPixels;"),
                static_cast<long long>(Gaps().longest), Gaps().jobs, Application_Velmora_JobsStarted());
}

namespace {

// Writes one status under a temporary name and renames it over the status
// file, so a reader never sees half a status.
void WriteStatusFile(const std::string& text) {
  static const char kTemporary[] = "vmreplay_status.new";
  FILE* file = Application_Velmora_DataFile_OpenWrite(kTemporary);
  if (!file) return;
  bool ok = std::fputs(text.c_str(), file) >= 0;
  ok = std::fclose(file) == 0 && ok;
  if (ok) Application_Velmora_DataFile_Rename(kTemporary, VELMORA_REPLAY_STATUS);
}

// The status file is written on a thread of its own: a rename over a file
// can wait for the disk to write back what others wrote (ext4 flushes the
// new file's data first), and the window's thread must not wait with it. The
// window's thread hands over each tick's text; the writer writes the newest
// one it has, so the file always holds a whole status, the latest it could
// write. The record lives as long as the process (the writer never ends).
struct StatusWriter {
  std::mutex lock;
  std::condition_variable wake;
  std::string text;      // the newest text handed over, not yet taken
  bool pending = false;  // text is still to be written
  bool writing = false;  // the writer is writing a text it took
  bool started = false;  // the writer runs
  uint64_t handed = 0;   // texts handed over
  uint64_t written = 0;  // the count handed over when the last write began
};

StatusWriter& Writer() {
  static auto* writer = new StatusWriter;
  return *writer;
}

void WriteStatuses(StatusWriter* w) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->wake.wait(hold, [w] { return w->pending; });
    std::string text = std::move(w->text);
    w->pending = false;
    w->writing = true;
    const uint64_t count = w->handed;
    hold.unlock();
    WriteStatusFile(text);
    hold.lock();
    w->writing = false;
    w->written = count;
    w->wake.notify_all();
  }
}

}  // namespace

void Application_Velmora_VMReplay_SetStatus(TRELK_Root* root) {
  if (!root) return;
  char text[160];
  Application_Velmora_VMReplay_StatusText(root, text, sizeof text);
  StatusWriter& w = Writer();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (!w.started) {
      try {
        std::thread(WriteStatuses, &w).detach();
        w.started = true;
      } catch (...) {
        // Without a thread of its own the status is written here.
      }
    }
    if (w.started) {
      w.text = text;
      w.pending = true;
      ++w.handed;
    }
  }
  if (w.started) w.wake.notify_all();
  else WriteStatusFile(text);
}

void Application_Velmora_VMReplay_FlushStatus() {
  StatusWriter& w = Writer();
  std::unique_lock<std::mutex> hold(w.lock);
  const uint64_t wanted = w.handed;
  w.wake.wait(hold, [&w, wanted] { return !w.started || w.written >= wanted; });
}

bool Application_Velmora_VMReplay_GetKey(uint8_t* key) {
  uint32_t length = 0;
  bool found = false;
  // Only the first byte counts; a larger file is still consumed. What was not
  // there when it was looked for is left alone: a key dropped in between is
  // read on the next tick, not deleted unread.
  char* text = Application_Velmora_DataFile_ReadCapped(VELMORA_REPLAY_KEY, VELMORA_REPLAY_MOUSE_CAP, &length, &found);
  if (found) Application_Velmora_DataFile_Remove(VELMORA_REPLAY_KEY);
  if (!text) return false;
  bool got = length > 0;
  if (got && key) *key = uint8_t(text[0]);
  std::free(text);
  return got;
}

void Application_Velmora_VMReplay_GetMouse(char** text, uint32_t* length) {
  if (text) *text = nullptr;
  uint32_t got = 0;
  bool found = false;
  char* read = Application_Velmora_DataFile_ReadCapped(VELMORA_REPLAY_MOUSE, VELMORA_REPLAY_MOUSE_CAP, &got, &found);
  if (found) Application_Velmora_DataFile_Remove(VELMORA_REPLAY_MOUSE);
  if (!read) return;
  if (text) *text = read;
  else std::free(read);
  if (length) *length = got;
}

// One decimal integer with an optional sign; false unless at least one digit
// and the value fits 32 bits.
static bool ParseInt(const char*& p, const char* end, int32_t* value) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t v = 0;
  const char* start = p;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > 0x7fffffffLL) return false;
  }
  if (p == start) return false;
  *value = int32_t(negative ? -v : v);
  return true;
}

bool Application_Velmora_VMReplay_ParseMouse(const char* text, uint32_t length, Velmora_ReplayClicks* clicks) {
  if (!text || !clicks) return false;
  const char* p = text;
  const char* end = text + length;
  while (end > p && (end[-1] == '\n' || end[-1] == '\r')) --end;
  int32_t x = 0, y = 0, n = 0;
  if (!ParseInt(p, end, &x) || p == end || *p++ != ',') return false;
  if (!ParseInt(p, end, &y) || p == end || *p++ != ',') return false;
  if (!ParseInt(p, end, &n) || p != end) return false;
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767 || n < 0) return false;
  if (n == 0) n = 1;
  if (n > VELMORA_REPLAY_MAX_CLICKS) n = VELMORA_REPLAY_MAX_CLICKS;
  *clicks = {x, y, n};
  return true;
}

static void QueuePen(TRELK_Root* root, int32_t type, int32_t x, int32_t y, int32_t button) {
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, type);
  e.data.pen[0] = int16_t(x);
  e.data.pen[1] = int16_t(y);
  e.data.pen[2] = int16_t(button);
  TRELK_Event_Enqueue(root, &e);
}

void Application_Velmora_VMReplay_Tick(TRELK_Root* root) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  Application_Velmora_VMReplay_CountTick(root, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                                         HOST_Kernel_GetThreadRunQueueWait());
  Application_Velmora_VMReplay_SetStatus(root);
  uint8_t key = 0;
  const bool keyed = Application_Velmora_VMReplay_GetKey(&key);
  if (keyed) {
    TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
    e.data.key = key;
    TRELK_Event_Enqueue(root, &e);
  }
  char* text = nullptr;
  uint32_t length = 0;
  Application_Velmora_VMReplay_GetMouse(&text, &length);
  Velmora_ReplayClicks clicks{};
  // New input opens a new window of the tick gap.
  if (keyed || text) Gaps().longest = 0;
  if (text && length && Application_Velmora_VMReplay_ParseMouse(text, length, &clicks)) {
    std::printf("%d,%d,%d\n", clicks.x, clicks.y, clicks.count);
    std::fflush(stdout);
    // The kit's ring ends the process when it overflows: queue no more pairs
    // than fit beside what is pending, with room left for the draws they cause.
    int64_t room = (int64_t(TRELK_EVENT_QUEUE_SIZE) - 2 - 1024 - int64_t(root->queue->pending)) / 2;
    int32_t pairs = room < clicks.count ? int32_t(room < 0 ? 0 : room) : clicks.count;
    // The primary button: buttons and views react to it only.
    for (int32_t k = 0; k < pairs; ++k) {
      QueuePen(root, TRELK_EVENT_PENDOWN, clicks.x, clicks.y, 1);
      QueuePen(root, TRELK_EVENT_PENUP, clicks.x, clicks.y, -1);
    }
  }
  std::free(text);
}
