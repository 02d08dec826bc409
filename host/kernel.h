// The kernel: the one event loop and its application-event ring, the message
// box, the fatal stop, the one background job, the worker threads and the one
// mutex.
//
// Program entry:
//     HOST_Kernel_Mutex_Init();
//     HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
//     HOST_Kernel_Construct(Application_EventHandler);
//     HOST_Kernel_EventLoop();
//     HOST_Kernel_Destruct();
//     HOST_Kernel_Mutex_Destroy();
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/driver.h"
#include "host/mem.h"

inline constexpr uint32_t HOST_AppEventRingSize = 1024;

// The kernel's one global block, reached through ghHOSTGlobals (NULL before
// HOST_Kernel_Construct and after HOST_Kernel_Destruct). The ring holds
// `queued` events in the slots from (writeIndex - queued) mod 1024 up to
// writeIndex - 1, oldest first. The loop thread (the one that runs the event
// loop; before and after it, the one that constructed the kernel) owns the
// ring and is the only thread that calls into the drivers.
struct HOST_Globals {
  HOST_Mem_LinkedList* drivers;  // not owning, creation order
  HOST_AppEvent ring[HOST_AppEventRingSize];
  HOST_AppEventHandler handler;             // NULL until set; gets a copy of the event taken off the ring
  uint32_t writeIndex;                      // the slot the next event goes to
  uint32_t queued;                          // events waiting
  std::atomic<int32_t> ticks;               // timer ticks not yet delivered (raised by the timer)
  uint32_t dropped;                         // events refused because the ring was full
  std::atomic<std::thread::id> loopThread;  // see HOST_Kernel_IsOnLoopThread
};

extern HOST_Globals* ghHOSTGlobals;

// ---- Kernel and event loop --------------------------------------------------

// Installs the platform's drivers for the next HOST_Kernel_Construct (see
// host/driver.h). The set must outlive the kernel. NULL: no drivers.
void HOST_Kernel_SetDriverSet(const HOST_DriverSet* set);
const HOST_DriverSet* HOST_Kernel_GetDriverSet();

// Builds the kernel block and the drivers, sets the handler, queues the start
// event (6) and sizes the frame buffer to the display (which queues event 1).
// Ends the process when the block cannot be allocated.
void HOST_Kernel_Construct(HOST_AppEventHandler handler);
// Creates, links and resumes the drivers of the installed set.
void HOST_Kernel_LoadDrivers();
// Runs until the handler returns nonzero; returns at once without a kernel.
void HOST_Kernel_EventLoop();
// Fetches and handles the platform events the named driver has pending now:
// input in order, then one resize (the last), one blit, and a close event.
void HOST_Kernel_ProcessNextSysEvent(const char* driverName);
void HOST_Kernel_ProcessNextSysEvents();
// Destroys the drivers in dependency order and frees the kernel block.
void HOST_Kernel_Destruct();
// True on the thread that runs the event loop (before the loop starts and
// after it has returned: the thread that constructed the kernel; the macOS
// build runs the loop on a thread of its own), and anywhere while no kernel
// exists.
bool HOST_Kernel_IsOnLoopThread();

// Copies an event into the ring (as "Event_AppEventEnqueue" does; events are
// normally queued through HOST_Driver_Do("*", "Event_AppEventEnqueue", &e)).
// When the ring is full, a tick or input event is dropped; a resize, start or
// close event takes the place of the newest queued tick or input event. No
// event is ever handed over twice.
void HOST_Kernel_AppEventEnqueue(const HOST_AppEvent* event);
// The timer's tick: adds 1 to the tick counter. Safe in a signal handler.
void HOST_Kernel_AddTick();

// Methods of the "event" driver that belong to the kernel:
// "Event_AppEventEnqueue": argument a HOST_AppEvent (NULL ignored).
intptr_t HOST_Driver_Implementation_Event_AppEventEnqueue(HOST_Driver* driver, HOST_Method* method, void* argument);
// "Event_AppEventSetHandler": argument the HOST_AppEventHandler itself.
intptr_t HOST_Driver_Implementation_Event_AppEventSetHandler(HOST_Driver* driver, HOST_Method* method, void* argument);

// Shows "HOST MULTIPLATFORM MESSAGE: \n\n" + text with xmessage (one OK button)
// and returns when the user has dismissed it. Nothing is reported back.
void HOST_Kernel_Message(const char* text);
// Fatal stop: writes text to standard output unchanged and ends the process
// with exit status 1.
[[noreturn]] void HOST_Kernel_Oops(const char* text);
// The machine's physical memory in bytes.
uint64_t HOST_Kernel_GetAvailableMemory();
// The memory this process can take now without pushing the machine into swap
// or the out-of-memory killer, in bytes: the smallest of what the system can
// give without swapping (Linux: MemAvailable), the room left under the
// process's address-space limit (ulimit -v), on Linux the room left in its
// memory cgroups (HOST_Kernel_CgroupMemoryRoom), and never more than
// HOST_Kernel_GetAvailableMemory(). Linux overcommits, so an image-sized allocation that
// does not fit here may never fail and the process be killed instead: compare a large working set with this before
// allocating it.
uint64_t HOST_Kernel_GetFreeMemory();
// True when bytes more fit in HOST_Kernel_GetFreeMemory().
bool HOST_Kernel_MemoryFits(uint64_t bytes);
// How long the calling thread has waited, ready to run, for a processor that
// other threads held, in milliseconds since it started (Linux: its scheduler
// statistics); 0 where the system does not tell.
int64_t HOST_Kernel_GetThreadRunQueueWait();

// ---- Mutex, background job and worker threads -------------------------------
//
// gCs is the one process-wide lock; it is held only for a few field updates,
// never across a job or worker function. Job and worker bookkeeping lives in
// the host layer itself, not in HOST_Globals, so image operations run their
// workers with or without a kernel.

typedef void (*HOST_ThreadFunction)(void* argument);

// One per worker, allocated by HOST_Kernel_Thread_Do and freed by the worker.
struct HOST_ThreadJob {
  void* argument;
  HOST_ThreadFunction function;
};

// The mutex is usable from the start of the process; Init and Destroy mark the
// program entry's order and never invalidate it (a detached thread may still
// take it while the process ends).
void HOST_Kernel_Mutex_Init();
void HOST_Kernel_Mutex_Destroy();
void HOST_Kernel_Mutex_Lock();
void HOST_Kernel_Mutex_Unlock();

// Starts one detached worker running function(argument). When no thread can
// be created the function runs on the calling thread before this returns.
void HOST_Kernel_Thread_Do(HOST_ThreadFunction function, void* argument);
// Returns once no worker of the process is left (blocks on a condition).
void HOST_Kernel_Thread_WaitForAllThreadsToFinish();
int32_t HOST_Kernel_Thread_GetNumThreads();

// Starts the background job unless one is set or running (silently refused).
// Called from the loop thread only. Returns 0 when the job started or was
// refused; otherwise no thread could be made for it (the error code, which
// is also reported), and the job has not run and is not running.
int HOST_Kernel_NonUIThread_Do(HOST_ThreadFunction function, void* argument);
// 1 from the start of a job until it has ended, else 0.
int32_t HOST_Kernel_IsNonUIThreadRunning();
// 1 when called on the background job's thread, else 0.
int32_t HOST_Kernel_IsOnNonUIThread();
// 1 once after a job has ended (or SetNonUIThreadFinished); reading clears it.
int32_t HOST_Kernel_IsNonUIThreadFinished();
void HOST_Kernel_SetNonUIThreadFinished();
