// The worker frame of the threaded image operations.
#include "image/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>

#include "host/kernel.h"
#include "image/util.h"

namespace {

// Completion of one batch of workers. The kernel's wait polls in 50 ms steps;
// a batch that ends sooner is seen at once through this counter, and the
// kernel's wait then only confirms that no worker of the process is left.
struct Batch {
  std::mutex lock;
  std::condition_variable ended;
  int32_t running = 0;
};

struct Start {
  Velmora_VIB_WorkerFn fn;
  void* record;
  Batch* batch;
};

void RunOne(void* arg) {
  Start* start = static_cast<Start*>(arg);
  start->fn(start->record);
  Batch* batch = start->batch;
  std::lock_guard<std::mutex> hold(batch->lock);
  --batch->running;
  batch->ended.notify_all();
}

}  // namespace

namespace {
std::atomic<int32_t> g_countOverride{0};
}

int32_t Velmora_VIB_Workers_Count() {
  const int32_t n = g_countOverride.load(std::memory_order_relaxed);
  return n > 0 ? n : Velmora_Util_GetNumCores();
}

void Velmora_VIB_Workers_OverrideCount(int32_t n) { g_countOverride.store(n > 0 ? n : 0); }

void Velmora_VIB_Workers_Band(int32_t height, int32_t n, int32_t i, int32_t* first, int32_t* end) {
  if (n < 1) n = 1;
  const int32_t q = height / n;
  *first = i * q;
  *end = (i == n - 1) ? height : (i + 1) * q;
}

void Velmora_VIB_Workers_Run(Velmora_VIB_WorkerFn fn, void* records, size_t recordSize, int32_t n) {
  if (n < 1) return;
  Start* starts = static_cast<Start*>(std::calloc(size_t(n), sizeof(Start)));
  if (!starts) Velmora_VIB_OutOfMemory();
  Batch batch;
  batch.running = n;
  for (int32_t i = 0; i < n; ++i) {
    starts[i].fn = fn;
    starts[i].record = static_cast<char*>(records) + size_t(i) * recordSize;
    starts[i].batch = &batch;
    HOST_Kernel_Thread_Do(RunOne, &starts[i]);
  }
  {
    // Wait for this batch. A worker that could not be started never counts
    // down: once the process has no worker left, nothing more will end.
    std::unique_lock<std::mutex> hold(batch.lock);
    while (batch.running > 0) {
      if (batch.ended.wait_for(hold, std::chrono::milliseconds(20)) == std::cv_status::timeout &&
          HOST_Kernel_Thread_GetNumThreads() <= 0)
        break;
    }
  }
  // The kernel counts a worker down just after its function returns: give the
  // last ones a moment, then wait for every worker of the process as the
  // kernel defines it (this also keeps `batch` alive until all have left).
  for (int spin = 0; spin < 20000 && HOST_Kernel_Thread_GetNumThreads() > 0; ++spin) sched_yield();
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  std::free(starts);
}
