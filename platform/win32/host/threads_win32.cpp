// The lock and the thread calls of the job and worker bookkeeping (Win32).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/kernel.h"
#include "host/thread_system.h"

namespace {

// The lock exists from static initialisation to the end of the process, so
// no thread can use it before or after its life.
struct Lock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE workersDone;
  CONDITION_VARIABLE work;  // a waiting worker thread was handed a worker
  Lock() {
    InitializeCriticalSection(&section);
    InitializeConditionVariable(&workersDone);
    InitializeConditionVariable(&work);
  }
};
Lock& TheLock() {
  static Lock lock;
  return lock;
}
const Lock& gEarly = TheLock();

struct Start {
  HOST_ThreadFunction entry;
  void* argument;
};

DWORD WINAPI ThreadBody(LPVOID argument) {
  const Start start = *static_cast<Start*>(argument);
  std::free(argument);
  start.entry(start.argument);
  return 0;
}

}  // namespace

void HOST_Kernel_Mutex_Lock() { EnterCriticalSection(&TheLock().section); }

void HOST_Kernel_Mutex_Unlock() { LeaveCriticalSection(&TheLock().section); }

int HOST_Threads_StartDetached(HOST_ThreadFunction entry, void* argument) {
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  *start = Start{entry, argument};
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody, start, 0, nullptr);
  if (!thread) {
    const int error = int(GetLastError());
    std::free(start);
    return error ? error : ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(thread);
  return 0;
}

void HOST_Threads_ReportCreateFailure(int) {
  std::printf("Could not create thread\n");
  std::fflush(stdout);
}

void HOST_Threads_WaitWorkersDone() { SleepConditionVariableCS(&TheLock().workersDone, &TheLock().section, INFINITE); }

void HOST_Threads_SignalWorkersDone() { WakeAllConditionVariable(&TheLock().workersDone); }

void HOST_Threads_WaitForWork() { SleepConditionVariableCS(&TheLock().work, &TheLock().section, INFINITE); }

void HOST_Threads_SignalWork() { WakeConditionVariable(&TheLock().work); }

// The process heap gives whole free segments back by itself.
void HOST_Threads_ReturnFreeMemory() {}
