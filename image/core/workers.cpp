// The worker frame of the threaded image operations.
#include "image/core/workers.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/kernel.h"
#include "image/core/util.h"

namespace {
std::atomic<int32_t> g_countOverride{0};
std::atomic<int32_t> g_processors{0};
}  // namespace

int32_t Velmora_VIB_Workers_Count() {
  const int32_t n = g_countOverride.load(std::memory_order_relaxed);
  if (n > 0) return n;
  const int32_t assumed = g_processors.load(std::memory_order_relaxed);
  return assumed > 0 ? assumed : Velmora_Util_GetNumCores();
}

void Velmora_VIB_Workers_OverrideCount(int32_t n) { g_countOverride.store(n > 0 ? n : 0); }

void Velmora_VIB_Workers_AssumeProcessors(int32_t n) { g_processors.store(n > 0 ? n : 0); }

bool Velmora_VIB_Workers_Idle() {
  return !HOST_Kernel_IsNonUIThreadRunning() && HOST_Kernel_Thread_GetNumThreads() == 0;
}

void Velmora_VIB_Workers_Band(int32_t height, int32_t n, int32_t i, int32_t* first, int32_t* end) {
  if (n < 1) n = 1;
  const int32_t q = height / n;
  *first = i * q;
  *end = (i == n - 1) ? height : (i + 1) * q;
}

namespace {
// Set on the frame's worker threads: an operation that a worker calls runs
// its bands on that worker, one after the other (waiting for every worker of
// the process from inside one would never end).
thread_local bool t_onWorker = false;

struct Launch {
  Velmora_VIB_WorkerFn fn;
  void* record;
  // Set when the starting thread gives up on a failed allocation: the worker
  // does too, and a failure is passed back through `failed`.
  bool givesUp;
  std::atomic<bool>* failed;
};

void RunOnWorker(void* argument) {
  const Launch* launch = static_cast<const Launch*>(argument);
  t_onWorker = true;
  if (launch->givesUp) {
    Velmora_VIB_GiveUpScope scope;
    try {
      launch->fn(launch->record);
    } catch (const std::bad_alloc&) {
      launch->failed->store(true);
    }
  } else {
    launch->fn(launch->record);
  }
  t_onWorker = false;
}
}  // namespace

bool Velmora_VIB_Workers_StartWithoutWaiting() {
  return t_onWorker || HOST_Kernel_IsOnNonUIThread() || Velmora_VIB_Workers_Idle();
}

void Velmora_VIB_Workers_Run(Velmora_VIB_WorkerFn fn, void* records, size_t recordSize, int32_t n) {
  // Workers are started and awaited by one thread at a time: a pass that the
  // window's thread asks for while a job runs takes its records in turn here
  // (waiting would wait for the job's passes too, one after the other).
  const bool here = n <= 0 || !Velmora_VIB_Workers_StartWithoutWaiting() || t_onWorker;
  Launch* launches = here ? nullptr : static_cast<Launch*>(std::malloc(size_t(n) * sizeof(Launch)));
  if (!launches) {
    for (int32_t i = 0; i < n; ++i) fn(static_cast<char*>(records) + size_t(i) * recordSize);
    return;
  }
  std::atomic<bool> failed{false};
  const bool givesUp = Velmora_VIB_GivesUp();
  for (int32_t i = 0; i < n; ++i) {
    launches[i] = Launch{fn, static_cast<char*>(records) + size_t(i) * recordSize, givesUp, &failed};
    HOST_Kernel_Thread_Do(RunOnWorker, &launches[i]);
  }
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  std::free(launches);
  if (failed.load()) throw Velmora_VIB_OutOfMemoryError();
}
