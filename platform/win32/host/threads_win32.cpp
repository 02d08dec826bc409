// The one lock, the background job and the worker threads (Win32).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/kernel.h"

namespace {

// The lock exists from static initialisation to the end of the process, so
// no thread can use it before or after its life.
struct Lock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE workersDone;
  Lock() {
    InitializeCriticalSection(&section);
    InitializeConditionVariable(&workersDone);
  }
};
Lock& TheLock() {
  static Lock lock;
  return lock;
}
const Lock& gEarly = TheLock();

std::atomic<HOST_ThreadFunction> gJobFunction{nullptr};
std::atomic<uint8_t> gJobFinished{0};
std::atomic<uint8_t> gJobRunning{0};
std::atomic<int32_t> gWorkerCount{0};

void WorkerEnded() {
  HOST_Kernel_Mutex_Lock();
  if (gWorkerCount.fetch_sub(1) == 1) WakeAllConditionVariable(&TheLock().workersDone);
  HOST_Kernel_Mutex_Unlock();
}

DWORD WINAPI WorkerStart(LPVOID argument) {
  HOST_ThreadJob* job = static_cast<HOST_ThreadJob*>(argument);
  job->function(job->argument);
  HOST_Mem_Free(job);
  WorkerEnded();
  return 0;
}

DWORD WINAPI JobStart(LPVOID argument) {
  if (HOST_ThreadFunction function = gJobFunction.load()) function(argument);
  HOST_Kernel_Mutex_Lock();
  gJobFunction.store(nullptr);
  gJobFinished.store(1);
  gJobRunning.store(0);
  HOST_Kernel_Mutex_Unlock();
  return 0;
}

bool StartDetached(LPTHREAD_START_ROUTINE body, void* argument) {
  HANDLE thread = CreateThread(nullptr, 0, body, argument, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace

void HOST_Kernel_Mutex_Init() {}

void HOST_Kernel_Mutex_Destroy() {}

void HOST_Kernel_Mutex_Lock() { EnterCriticalSection(&TheLock().section); }

void HOST_Kernel_Mutex_Unlock() { LeaveCriticalSection(&TheLock().section); }

void HOST_Kernel_Thread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function) return;
  HOST_ThreadJob* job = static_cast<HOST_ThreadJob*>(HOST_Mem_Allocate(sizeof(HOST_ThreadJob)));
  HOST_Kernel_Mutex_Lock();
  gWorkerCount.fetch_add(1);
  HOST_Kernel_Mutex_Unlock();
  if (job) {
    job->argument = argument;
    job->function = function;
    if (StartDetached(WorkerStart, job)) return;
  }
  // No thread: the band is still done, on this thread.
  std::printf("Could not create thread\n");
  std::fflush(stdout);
  HOST_Mem_Free(job);
  function(argument);
  WorkerEnded();
}

void HOST_Kernel_Thread_WaitForAllThreadsToFinish() {
  if (gWorkerCount.load() == 0) return;
  HOST_Kernel_Mutex_Lock();
  while (gWorkerCount.load() != 0) SleepConditionVariableCS(&TheLock().workersDone, &TheLock().section, INFINITE);
  HOST_Kernel_Mutex_Unlock();
}

int32_t HOST_Kernel_Thread_GetNumThreads() { return gWorkerCount.load(); }

void HOST_Kernel_NonUIThread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function || gJobFunction.load() != nullptr || gJobRunning.load() == 1) return;
  gJobFunction.store(function);
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(1);
  HOST_Kernel_Mutex_Unlock();
  if (StartDetached(JobStart, argument)) return;
  std::printf("Could not create thread\n");
  std::fflush(stdout);
  _exit(1);
}

int32_t HOST_Kernel_IsNonUIThreadRunning() { return gJobRunning.load(); }

int32_t HOST_Kernel_IsNonUIThreadFinished() { return gJobFinished.exchange(0); }

void HOST_Kernel_SetNonUIThreadFinished() { gJobFinished.store(1); }
