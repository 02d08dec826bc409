// The few thread calls that differ between POSIX and Windows, behind the job
// and worker bookkeeping of host/threads.cpp (and the one lock,
// HOST_Kernel_Mutex_Lock / Unlock, which each platform defines beside these).
// POSIX bodies: host/threads_posix.cpp; Win32 bodies:
// platform/win32/host/threads_win32.cpp.
#pragma once

#include "host/kernel.h"

// Starts a detached thread running entry(argument): 0, or the platform's
// error code when no thread could be made.
int HOST_Threads_StartDetached(HOST_ThreadFunction entry, void* argument);
// Says that a thread could not be made (the error code of StartDetached).
void HOST_Threads_ReportCreateFailure(int error);
// With the lock held: waits until woken by SignalWorkersDone (the lock is
// released while waiting, held again on return).
void HOST_Threads_WaitWorkersDone();
// With the lock held: wakes every thread in WaitWorkersDone.
void HOST_Threads_SignalWorkersDone();
// With the lock held: waits until woken by SignalWork (the lock is released
// while waiting, held again on return; a wake may come without a signal).
void HOST_Threads_WaitForWork();
// With the lock held: wakes at least one thread in WaitForWork.
void HOST_Threads_SignalWork();
// In the child of a fork, with the lock held (called by the platform's fork
// handler): the worker threads that wait for work are the parent's, and new
// workers get threads of their own.
void HOST_Threads_ForgetWaitingThreads();
// On the background job's thread when its function has returned: hands the
// heap's free pages back to the system, so that the memory of a job's working
// set (finished or cancelled) is the system's again and not only the heap's.
void HOST_Threads_ReturnFreeMemory();
