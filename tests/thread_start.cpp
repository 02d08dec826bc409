#include "thread_start.h"

#include <dlfcn.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/kernel.h"

namespace {

std::atomic<bool> gFailThreadCreation{false};
std::atomic<int> gThreadCreations{0};
std::atomic<bool> gJobsAtTheirStart{false};
thread_local bool tStartingThread = false;

}  // namespace

// This definition takes the place of the C library's for the whole test
// program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  gThreadCreations.fetch_add(1);
  if (gFailThreadCreation.load()) return EAGAIN;
  const bool outer = tStartingThread;
  tStartingThread = true;
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = real(thread, attributes, body, argument);
  tStartingThread = outer;
  // The job's thread is the one started while the job is marked running,
  // from a thread other than the job's own (its workers start from it).
  if (result == 0 && gJobsAtTheirStart.load() && !HOST_Kernel_IsOnNonUIThread())
    while (HOST_Kernel_IsNonUIThreadRunning()) usleep(50);
  return result;
}

namespace velmora_test {

void FailThreadCreation(bool fail) { gFailThreadCreation.store(fail); }

int ThreadCreations() { return gThreadCreations.load(); }

bool StartingThread() { return tStartingThread; }

void RunJobsAtTheirStart(bool atTheStart) { gJobsAtTheirStart.store(atTheStart); }

}  // namespace velmora_test
