// The kernel block, its construction and destruction, and the event loop.
#include "host/kernel.h"

#include <new>

// Carries events from the platform to the application's handler through a ring in one heap block.
// Drivers are reached by name with HOST_Driver_Do, and the kernel's own events go that way too,
// coming back in through HOST_Driver_Implementation_Event_AppEventEnqueue. While a handler is set,
// each pass of the loop first empties the ring into it and then handles the pending system events,
// so what those queue is delivered a pass later. The driver set must be installed before
// construction, which is when the drivers are made.
HOST_Globals* ghHOSTGlobals = nullptr;

namespace {

// Read by LoadDrivers and again on each pass of the loop for videoSleep, so the pointer must stay
// valid after construction.
const HOST_DriverSet* gDriverSet = nullptr;

void QueueEvent(int32_t type) {
  HOST_AppEvent event{};
  event.type = type;
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
}

HOST_Driver* Construct(HOST_DriverConstructor constructor) { return constructor ? constructor() : nullptr; }

void Depend(HOST_Driver* driver, HOST_Driver* other) {
  if (driver && other) HOST_Driver_Dependency_Register(driver, other);
}

}  // namespace

void HOST_Kernel_SetDriverSet(const HOST_DriverSet* set) { gDriverSet = set; }

const HOST_DriverSet* HOST_Kernel_GetDriverSet() { return gDriverSet; }

void HOST_Kernel_Construct(HOST_AppEventHandler handler) {
  void* block = HOST_Mem_Allocate(sizeof(HOST_Globals));
  if (!block) HOST_Kernel_Oops("Out of memory\n");
  // The empty parentheses matter: they zero the block first, so the ring counters, the tick count
  // and the handler start at 0.
  ghHOSTGlobals = new (block) HOST_Globals();
  ghHOSTGlobals->loopThread.store(std::this_thread::get_id());
  ghHOSTGlobals->drivers = HOST_Mem_LinkedList_Construct();
  if (!ghHOSTGlobals->drivers) HOST_Kernel_Oops("Out of memory\n");
  HOST_Kernel_LoadDrivers();
  HOST_Driver_Do("*", "Event_AppEventSetHandler", reinterpret_cast<void*>(handler));
  // Queued before the resize below, so that the handler gets the start event ahead of the first
  // size.
  QueueEvent(HOST_AppEvent_Start);

  int32_t width = 0;
  int32_t height = 0;
  HOST_Driver_Do("video", "Video_GetWidth", &width);
  HOST_Driver_Do("video", "Video_GetHeight", &height);
  HOST_VideoResizeRequest request{width, height, HOST_Driver_GetHandle("video")};
  HOST_Driver_Do("video", "Video_Resize", &request);
}

void HOST_Kernel_LoadDrivers() {
  const HOST_DriverSet* set = gDriverSet;
  if (!set || !ghHOSTGlobals) return;
  HOST_Driver* video = Construct(set->video);
  HOST_Driver* event = Construct(set->event);
  HOST_Driver* keyboard = Construct(set->keyboard);
  HOST_Driver* pointer = Construct(set->pointer);
  HOST_Driver* filedialog = Construct(set->filedialog);
  HOST_Driver* os = Construct(set->os);
  Depend(event, video);
  Depend(keyboard, event);
  Depend(pointer, event);
  Depend(filedialog, video);
  // Resuming waits until every driver exists and the dependencies are registered.
  for (HOST_Driver* driver : {video, event, keyboard, pointer, filedialog, os}) HOST_Driver_Resume(driver);
}

void HOST_Kernel_EventLoop() {
  HOST_Globals* g = ghHOSTGlobals;
  if (!g) return;
  // The thread that runs the loop calls the drivers while it runs; the one
  // that called it (it may be another) does again once it has returned.
  const std::thread::id caller = g->loopThread.exchange(std::this_thread::get_id());
  for (;;) {
    // Ticks collapse into one event: after three HOST_Kernel_AddTick calls the handler gets a
    // single tick with count 3. The counter is cleared at delivery, not here, so a tick event
    // dropped from a full ring loses no count.
    if (g->ticks.load() != 0) QueueEvent(HOST_AppEvent_Tick);

    bool stop = false;
    if (g->queued != 0 && g->handler) {
      while (g->queued != 0) {
        // Take the oldest event off the ring before handing it over: whatever
        // the handler queues meanwhile can never overwrite or repeat it.
        const uint32_t slot = (g->writeIndex - g->queued) % HOST_AppEventRingSize;
        HOST_AppEvent event = g->ring[slot];
        --g->queued;
        if (event.type == HOST_AppEvent_Tick) event.tick.count = g->ticks.exchange(0);
        // After a nonzero result the rest of the ring is still drained, but the handler is not
        // called again.
        if (!stop && g->handler(&event) != 0) stop = true;
      }
    }

    HOST_Kernel_ProcessNextSysEvent("event");

    if (HOST_Driver* video = HOST_Driver_GetHandle("video")) {
      if (gDriverSet && gDriverSet->videoSleep) gDriverSet->videoSleep(video);
    }
    if (stop) {
      // Hands the loop role back, so that HOST_Kernel_IsOnLoopThread is true again for the caller,
      // which may go on to destroy the kernel.
      g->loopThread.store(caller);
      return;
    }
  }
}

void HOST_Kernel_ProcessNextSysEvent(const char* driverName) {
  int32_t pending = 0;
  HOST_Driver_Do(driverName, "Event_SysEventGetNumPending", &pending);

  HOST_Driver* redraw = nullptr;
  bool haveRedraw = false;
  HOST_VideoResizeRequest resize{};
  bool haveResize = false;
  bool close = false;
  // The count is taken once, so events arriving during this loop wait for the next call.
  for (int32_t i = 0; i < pending; ++i) {
    HOST_SysEvent event{};
    HOST_Driver_Do(driverName, "Event_SysEventGetNext", &event);
    switch (event.kind) {
      case HOST_SysEvent_Input:
        HOST_Driver_Do("*", "Input_ProcessInputSysEvent", &event.input);
        break;
      case HOST_SysEvent_Redraw:
        redraw = event.redraw;
        haveRedraw = true;
        break;
      case HOST_SysEvent_Resize:
        resize = event.resize;
        haveResize = true;
        break;
      case HOST_SysEvent_Close:
        close = true;
        break;
      default:
        break;
    }
  }
  // Resizes of 640, 800 and 1024 wide in one batch lead to a single Video_Resize with 1024. It
  // goes before the blit, so that the redraw follows the new size. Close only queues an event; the
  // loop ends when the handler returns nonzero.
  if (haveResize) HOST_Driver_Do("*", "Video_Resize", &resize);
  if (haveRedraw) HOST_Driver_Do("*", "Video_Blit", &redraw);
  if (close) QueueEvent(HOST_AppEvent_Close);
}

void HOST_Kernel_ProcessNextSysEvents() { HOST_Kernel_ProcessNextSysEvent("event"); }

bool HOST_Kernel_IsOnLoopThread() {
  const HOST_Globals* g = ghHOSTGlobals;
  return !g || g->loopThread.load() == std::this_thread::get_id();
}

void HOST_Kernel_Destruct() {
  HOST_Globals* g = ghHOSTGlobals;
  if (!g) return;
  if (g->drivers) {
    HOST_Driver_DestructAll();
    HOST_Mem_LinkedList_Destruct(g->drivers);
    g->drivers = nullptr;
  }
  // Cleared before the block is freed, so that functions here that test the pointer find no kernel
  // rather than freed memory.
  ghHOSTGlobals = nullptr;
  g->~HOST_Globals();
  HOST_Mem_Free(g);
}

// ---- The application-event ring ---------------------------------------------

namespace {

bool Droppable(const HOST_AppEvent& event) {
  return event.type == HOST_AppEvent_Tick || event.type == HOST_AppEvent_Input;
}

// Removes the newest droppable event from a full ring, moving the newer ones
// back by one slot. False when every queued event must be kept.
bool MakeRoom(HOST_Globals* g) {
  // Unsigned wrap is harmless because 1024 divides 2^32: with writeIndex 2 and 1024 queued, 2 -
  // 1024 wraps to 4294966274, which is slot 2 modulo 1024.
  const uint32_t oldest = g->writeIndex - g->queued;
  for (uint32_t k = g->queued; k-- > 0;) {
    if (!Droppable(g->ring[(oldest + k) % HOST_AppEventRingSize])) continue;
    // Closing the gap keeps the order: with 1024 queued and k 1020, events 1021 to 1023 each move
    // back one place.
    for (uint32_t j = k; j + 1 < g->queued; ++j)
      g->ring[(oldest + j) % HOST_AppEventRingSize] = g->ring[(oldest + j + 1) % HOST_AppEventRingSize];
    // Adding the size less one steps back without going below zero: 0 becomes 1023.
    g->writeIndex = (g->writeIndex + HOST_AppEventRingSize - 1) % HOST_AppEventRingSize;
    --g->queued;
    ++g->dropped;
    return true;
  }
  return false;
}

}  // namespace

void HOST_Kernel_AppEventEnqueue(const HOST_AppEvent* event) {
  HOST_Globals* g = ghHOSTGlobals;
  if (!g || !event) return;
  if (g->queued >= HOST_AppEventRingSize) {
    // A full ring: ticks and input are dropped; the other kinds must arrive.
    if (Droppable(*event) || !MakeRoom(g)) {
      ++g->dropped;
      // A ring holding nothing but resize, start and close events: a new size
      // still replaces the newest queued one, so the last size always arrives.
      if (event->type == HOST_AppEvent_VideoResized) {
        // Searches from the newest event back, k 1 being the slot just before writeIndex. The new
        // size takes over the old one's place in the order, and queued does not change.
        for (uint32_t k = 1; k <= g->queued; ++k) {
          HOST_AppEvent& queued = g->ring[(g->writeIndex + HOST_AppEventRingSize - k) % HOST_AppEventRingSize];
          if (queued.type == HOST_AppEvent_VideoResized) {
            queued = *event;
            break;
          }
        }
      }
      return;
    }
  }
  g->ring[g->writeIndex] = *event;
  g->writeIndex = (g->writeIndex + 1) % HOST_AppEventRingSize;
  ++g->queued;
}

// Touches only the atomic counter and leaves the ring alone, which belongs to the loop thread; the
// loop turns the count into an event.
void HOST_Kernel_AddTick() {
  if (HOST_Globals* g = ghHOSTGlobals) g->ticks.fetch_add(1);
}

intptr_t HOST_Driver_Implementation_Event_AppEventEnqueue(HOST_Driver*, HOST_Method*, void* argument) {
  HOST_Kernel_AppEventEnqueue(static_cast<const HOST_AppEvent*>(argument));
  return 0;
}

intptr_t HOST_Driver_Implementation_Event_AppEventSetHandler(HOST_Driver*, HOST_Method*, void* argument) {
  if (ghHOSTGlobals) ghHOSTGlobals->handler = reinterpret_cast<HOST_AppEventHandler>(argument);
  return 0;
}
