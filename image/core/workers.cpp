// The worker frame of the threaded image operations.
#include "image/core/workers.h"

#include <atomic>

#include "host/kernel.h"
#include "image/core/util.h"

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
  for (int32_t i = 0; i < n; ++i) HOST_Kernel_Thread_Do(fn, static_cast<char*>(records) + size_t(i) * recordSize);
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
}
