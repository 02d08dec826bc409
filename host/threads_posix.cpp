// The lock and the thread calls of the job and worker bookkeeping (POSIX).
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/kernel.h"
#include "host/thread_system.h"

namespace {

pthread_mutex_t gCs = PTHREAD_MUTEX_INITIALIZER;
// Signalled under gCs whenever the worker count drops to 0.
pthread_cond_t gWorkersDone = PTHREAD_COND_INITIALIZER;

struct Start {
  HOST_ThreadFunction entry;
  void* argument;
};

void* ThreadBody(void* argument) {
  const Start start = *static_cast<Start*>(argument);
  std::free(argument);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

void HOST_Kernel_Mutex_Lock() { pthread_mutex_lock(&gCs); }

void HOST_Kernel_Mutex_Unlock() { pthread_mutex_unlock(&gCs); }

int HOST_Threads_StartDetached(HOST_ThreadFunction entry, void* argument) {
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return ENOMEM;
  *start = Start{entry, argument};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    std::free(start);
    return error;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The event loop's timer signal is for the loop thread alone: a new thread
  // starts with it blocked, so no read, wait or sleep of its own is cut short.
  sigset_t alarm;
  sigset_t previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  pthread_t thread;
  error = pthread_create(&thread, &attributes, ThreadBody, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) std::free(start);
  return error;
}

void HOST_Threads_ReportCreateFailure(int error) {
  std::printf("pthread_create failed with code %d\n", error);
  std::fflush(stdout);
}

void HOST_Threads_WaitWorkersDone() { pthread_cond_wait(&gWorkersDone, &gCs); }

void HOST_Threads_SignalWorkersDone() { pthread_cond_broadcast(&gWorkersDone); }

void HOST_Threads_ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps the freed chunks of every thread's arena in the process.
  malloc_trim(0);
#endif
}
