// The one mutex, the background job and the worker threads (POSIX).
#include <pthread.h>
#include <signal.h>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "host/kernel.h"

namespace {

pthread_mutex_t gCs = PTHREAD_MUTEX_INITIALIZER;
// Signalled under gCs whenever the worker count drops to 0.
pthread_cond_t gWorkersDone = PTHREAD_COND_INITIALIZER;

// Job and worker bookkeeping of the whole process. Read without the lock,
// written under gCs.
std::atomic<HOST_ThreadFunction> gJobFunction{nullptr};
std::atomic<uint8_t> gJobFinished{0};
std::atomic<uint8_t> gJobRunning{0};
std::atomic<int32_t> gWorkerCount{0};

// Creates a detached thread with the default stack size; 0 or the error number.
int StartDetached(void* (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The event loop's timer signal is for the loop thread alone: a new thread
  // starts with it blocked, so no read, wait or sleep of its own is cut short.
  sigset_t alarm;
  sigset_t previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  pthread_t thread;
  error = pthread_create(&thread, &attributes, body, argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return error;
}

void ReportCreateFailure(int error) {
  std::printf("pthread_create failed with code %d\n", error);
  std::fflush(stdout);
}

void WorkerEnded() {
  HOST_Kernel_Mutex_Lock();
  if (gWorkerCount.fetch_sub(1) == 1) pthread_cond_broadcast(&gWorkersDone);
  HOST_Kernel_Mutex_Unlock();
}

}  // namespace

void HOST_Kernel_Mutex_Init() {}

void HOST_Kernel_Mutex_Destroy() {}

void HOST_Kernel_Mutex_Lock() { pthread_mutex_lock(&gCs); }

void HOST_Kernel_Mutex_Unlock() { pthread_mutex_unlock(&gCs); }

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
    error = StartDetached(HOST_Kernel_Thread_Start_Linux, job);
  }
  if (error == 0) return;
  // No thread: the band is still done, on this thread.
  ReportCreateFailure(error);
  HOST_Mem_Free(job);
  function(argument);
  WorkerEnded();
}

void* HOST_Kernel_Thread_Start_Linux(void* argument) {
  HOST_ThreadJob* job = static_cast<HOST_ThreadJob*>(argument);
  job->function(job->argument);
  HOST_Mem_Free(job);
  WorkerEnded();
  return nullptr;
}

void HOST_Kernel_Thread_WaitForAllThreadsToFinish() {
  if (gWorkerCount.load() == 0) return;
  HOST_Kernel_Mutex_Lock();
  while (gWorkerCount.load() != 0) pthread_cond_wait(&gWorkersDone, &gCs);
  HOST_Kernel_Mutex_Unlock();
}

int32_t HOST_Kernel_Thread_GetNumThreads() { return gWorkerCount.load(); }

void HOST_Kernel_NonUIThread_Do(HOST_ThreadFunction function, void* argument) {
  if (!function || gJobFunction.load() != nullptr || gJobRunning.load() == 1) return;
  gJobFunction.store(function);
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(1);
  HOST_Kernel_Mutex_Unlock();
  const int error = StartDetached(HOST_Kernel_NonUIThread_Start_Linux, argument);
  if (error == 0) return;
  HOST_Kernel_Mutex_Lock();
  gJobRunning.store(0);
  gJobFunction.store(nullptr);
  HOST_Kernel_Mutex_Unlock();
  ReportCreateFailure(error);
  _exit(1);
}

void* HOST_Kernel_NonUIThread_Start_Linux(void* argument) {
  if (HOST_ThreadFunction function = gJobFunction.load()) function(argument);
  HOST_Kernel_Mutex_Lock();
  gJobFunction.store(nullptr);
  gJobFinished.store(1);
  gJobRunning.store(0);
  HOST_Kernel_Mutex_Unlock();
  return nullptr;
}

int32_t HOST_Kernel_IsNonUIThreadRunning() { return gJobRunning.load(); }

int32_t HOST_Kernel_IsNonUIThreadFinished() { return gJobFinished.exchange(0); }

void HOST_Kernel_SetNonUIThreadFinished() { gJobFinished.store(1); }
