// The background job and the worker threads: their bookkeeping, the same on
// every platform (the thread calls themselves: host/thread_system.h).
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "host/kernel.h"
#include "host/thread_system.h"

namespace {

// Job and worker bookkeeping of the whole process. Read without the lock,
// written under it.
std::atomic<HOST_ThreadFunction> gJobFunction{nullptr};
std::atomic<uint8_t> gJobFinished{0};
std::atomic<uint8_t> gJobRunning{0};
std::atomic<int32_t> gWorkerCount{0};

void WorkerEnded() {
  HOST_Kernel_Mutex_Lock();
  if (gWorkerCount.fetch_sub(1) == 1) HOST_Threads_SignalWorkersDone();
  HOST_Kernel_Mutex_Unlock();
}

void WorkerMain(void* argument) {
  HOST_ThreadJob* job = static_cast<HOST_ThreadJob*>(argument);
  job->function(job->argument);
  HOST_Mem_Free(job);
  WorkerEnded();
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
  HOST_ThreadJob* job = static_cast<HOST_ThreadJob*>(HOST_Mem_Allocate(sizeof(HOST_ThreadJob)));
  // The worker is counted before its thread exists, so that the count never
  // passes through 0 while a worker is still to run.
  HOST_Kernel_Mutex_Lock();
  gWorkerCount.fetch_add(1);
  HOST_Kernel_Mutex_Unlock();
  int error = ENOMEM;
  if (job) {
    job->argument = argument;
    job->function = function;
    error = HOST_Threads_StartDetached(WorkerMain, job);
  }
  if (error == 0) return;
  // No thread: the band is still done, on this thread.
  HOST_Threads_ReportCreateFailure(error);
  HOST_Mem_Free(job);
  function(argument);
  WorkerEnded();
}

void HOST_Kernel_Thread_WaitForAllThreadsToFinish() {
  if (gWorkerCount.load() == 0) return;
  HOST_Kernel_Mutex_Lock();
  while (gWorkerCount.load() != 0) HOST_Threads_WaitWorkersDone();
  HOST_Kernel_Mutex_Unlock();
}

int32_t HOST_Kernel_Thread_GetNumThreads() { return gWorkerCount.load(); }

void HOST_Kernel_NonUIThread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function || gJobFunction.load() != nullptr || gJobRunning.load() == 1) return;
  gJobFunction.store(function);
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(1);
  HOST_Kernel_Mutex_Unlock();
  const int error = HOST_Threads_StartDetached(JobMain, argument);
  if (error == 0) return;
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(0);
  gJobFunction.store(nullptr);
  HOST_Kernel_Mutex_Unlock();
  // Without its background thread the program cannot work.
  HOST_Threads_ReportCreateFailure(error);
  std::_Exit(1);
}

int32_t HOST_Kernel_IsNonUIThreadRunning() { return gJobRunning.load(); }

int32_t HOST_Kernel_IsOnNonUIThread() { return tOnJob ? 1 : 0; }

int32_t HOST_Kernel_IsNonUIThreadFinished() { return gJobFinished.exchange(0); }

void HOST_Kernel_SetNonUIThreadFinished() { gJobFinished.store(1); }
