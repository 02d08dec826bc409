// The background job and the worker threads: their bookkeeping, the same on
// every platform (the thread calls themselves: host/thread_system.h).
#include <atomic>
#include <cerrno>

#include "host/kernel.h"
#include "host/thread_system.h"

namespace {

// Job and worker bookkeeping of the whole process. Read without the lock,
// written under it.
std::atomic<HOST_ThreadFunction> gJobFunction{nullptr};
std::atomic<uint8_t> gJobFinished{0};
std::atomic<uint8_t> gJobRunning{0};
std::atomic<int32_t> gWorkerCount{0};

// A worker whose function has returned waits for the next one rather than
// end: a pass of the image operations starts one worker per processor, and
// a thread's start and end cost more than many a band (several times more
// under the sanitizers). Under the lock: the workers handed to waiting
// threads and not yet taken, and the number of waiting threads not yet
// handed one (so every handed worker has a thread that takes it).
struct Handed {
  HOST_ThreadJob job;
  Handed* next;
};
Handed* gHanded = nullptr;
int32_t gWaiting = 0;

// Under the lock: a thread that has run its worker counts it ended, then
// waits until it is handed the next.
Handed* EndAndWait() {
  if (gWorkerCount.fetch_sub(1) == 1) HOST_Threads_SignalWorkersDone();
  ++gWaiting;
  while (!gHanded) HOST_Threads_WaitForWork();
  Handed* next = gHanded;
  gHanded = next->next;
  return next;
}

}  // namespace

void HOST_Threads_ForgetWaitingThreads() {
  // Only the forking thread lives on in a child: the waiting threads and
  // the workers handed to them are the parent's.
  while (Handed* h = gHanded) {
    gHanded = h->next;
    HOST_Mem_Free(h);
    gWorkerCount.fetch_sub(1);
  }
  gWaiting = 0;
}

namespace {

void WorkerMain(void* argument) {
  for (Handed* handed = static_cast<Handed*>(argument);;) {
    const HOST_ThreadJob job = handed->job;
    HOST_Mem_Free(handed);
    job.function(job.argument);
    HOST_Kernel_Mutex_Lock();
    handed = EndAndWait();
    HOST_Kernel_Mutex_Unlock();
  }
}

thread_local bool tOnJob = false;

void JobMain(void* argument) {
  tOnJob = true;
  if (HOST_ThreadFunction function = gJobFunction.load()) function(argument);
  HOST_Threads_ReturnFreeMemory();
  HOST_Kernel_Mutex_Lock();
  gJobFunction.store(nullptr);
  gJobFinished.store(1);
  gJobRunning.store(0);
  HOST_Kernel_Mutex_Unlock();
}

}  // namespace

void HOST_Kernel_Mutex_Init() {}

void HOST_Kernel_Mutex_Destroy() {}

void HOST_Kernel_Thread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function) return;
  Handed* handed = static_cast<Handed*>(HOST_Mem_Allocate(sizeof(Handed)));
  // The worker is counted before its thread runs it, so that the count never
  // passes through 0 while a worker is still to run.
  HOST_Kernel_Mutex_Lock();
  gWorkerCount.fetch_add(1);
  if (handed) {
    handed->job = HOST_ThreadJob{argument, function};
    if (gWaiting > 0) {
      --gWaiting;
      handed->next = gHanded;
      gHanded = handed;
      HOST_Threads_SignalWork();
      HOST_Kernel_Mutex_Unlock();
      return;
    }
  }
  HOST_Kernel_Mutex_Unlock();
  const int error = handed ? HOST_Threads_StartDetached(WorkerMain, handed) : ENOMEM;
  if (error == 0) return;
  // No thread: the band is still done, on this thread.
  HOST_Threads_ReportCreateFailure(error);
  HOST_Mem_Free(handed);
  function(argument);
  HOST_Kernel_Mutex_Lock();
  if (gWorkerCount.fetch_sub(1) == 1) HOST_Threads_SignalWorkersDone();
  HOST_Kernel_Mutex_Unlock();
}

void HOST_Kernel_Thread_WaitForAllThreadsToFinish() {
  if (gWorkerCount.load() == 0) return;
  HOST_Kernel_Mutex_Lock();
  while (gWorkerCount.load() != 0) HOST_Threads_WaitWorkersDone();
  HOST_Kernel_Mutex_Unlock();
}

int32_t HOST_Kernel_Thread_GetNumThreads() { return gWorkerCount.load(); }

int HOST_Kernel_NonUIThread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function || gJobFunction.load() != nullptr || gJobRunning.load() == 1) return 0;
  gJobFunction.store(function);
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(1);
  HOST_Kernel_Mutex_Unlock();
  const int error = HOST_Threads_StartDetached(JobMain, argument);
  if (error == 0) return 0;
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(0);
  gJobFunction.store(nullptr);
  HOST_Kernel_Mutex_Unlock();
  // The job did not run: the caller ends it as one given up.
  HOST_Threads_ReportCreateFailure(error);
  return error;
}

int32_t HOST_Kernel_IsNonUIThreadRunning() { return gJobRunning.load(); }

int32_t HOST_Kernel_IsOnNonUIThread() { return tOnJob ? 1 : 0; }

int32_t HOST_Kernel_IsNonUIThreadFinished() { return gJobFinished.exchange(0); }

void HOST_Kernel_SetNonUIThreadFinished() { gJobFinished.store(1); }
