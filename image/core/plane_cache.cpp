// The freed-plane store (see plane_cache.h).
#include "image/core/plane_cache.h"

#include <atomic>
#include <cstdlib>

#include "host/mem.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr size_t kMinBytes = size_t(4) << 20;
constexpr int kMaxBlocks = 6;
constexpr size_t kMaxBytes = size_t(768) << 20;
// A block's usable size exceeds what was asked for by up to the huge-page
// alignment of HOST_Mem_AllocateLarge (where the mapping happens to start),
// so that a block of 16 MiB or less could otherwise miss its own size.
constexpr size_t kAlignmentSlack = size_t(2) << 20;

struct Store {
  std::mutex lock;
  void* block[kMaxBlocks] = {};  // oldest first
  size_t size[kMaxBlocks] = {};
  int count = 0;
  size_t bytes = 0;
};

Store& TheStore() {
  static Store* store = new Store;  // never destroyed: frees may come during exit
  return *store;
}

}  // namespace

void* Velmora_PlaneCache_Take(size_t bytes) {
  if (bytes < kMinBytes) return nullptr;
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  int best = -1;
  for (int i = 0; i < s.count; ++i)
    if (s.size[i] >= bytes && s.size[i] - bytes <= bytes / 8 + kAlignmentSlack &&
        (best < 0 || s.size[i] < s.size[best]))
      best = i;
  if (best < 0) return nullptr;
  void* block = s.block[best];
  s.bytes -= s.size[best];
  --s.count;
  for (int i = best; i < s.count; ++i) {
    s.block[i] = s.block[i + 1];
    s.size[i] = s.size[i + 1];
  }
  return block;
}

bool Velmora_PlaneCache_Keep(void* block) {
  if (!block) return false;
  const size_t size = malloc_usable_size(block);
  if (size < kMinBytes || size > kMaxBytes) return false;
  void* evicted[kMaxBlocks];
  int dropped = 0;
  {
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    // The oldest blocks make room: the newest frees are the likeliest sizes of
    // the next planes.
    while (s.count == kMaxBlocks || s.bytes + size > kMaxBytes) {
      evicted[dropped++] = s.block[0];
      s.bytes -= s.size[0];
      --s.count;
      for (int i = 0; i < s.count; ++i) {
        s.block[i] = s.block[i + 1];
        s.size[i] = s.size[i + 1];
      }
    }
    s.block[s.count] = block;
    s.size[s.count++] = size;
    s.bytes += size;
  }
  for (int i = 0; i < dropped; ++i) std::free(evicted[i]);
  return true;
}

void Velmora_PlaneCache_Clear() {
  void* kept[kMaxBlocks];
  int count = 0;
  {
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    for (count = 0; count < s.count; ++count) kept[count] = s.block[count];
    s.count = 0;
    s.bytes = 0;
  }
  for (int i = 0; i < count; ++i) std::free(kept[i]);
}

#else

void* Velmora_PlaneCache_Take(size_t) { return nullptr; }
bool Velmora_PlaneCache_Keep(void*) { return false; }
void Velmora_PlaneCache_Clear() {}

#endif

namespace {
std::atomic<long> g_refuseAfter{-1};
}  // namespace

long Velmora_PlaneCache_RefuseAfter(long n) { return g_refuseAfter.exchange(n < 0 ? -1 : n); }

void* Velmora_PlaneCache_Allocate(size_t bytes) {
  // The count goes below 0 once, at the refused block.
  if (g_refuseAfter.load(std::memory_order_relaxed) >= 0 && g_refuseAfter.fetch_sub(1) == 0) return nullptr;
  if (void* kept = Velmora_PlaneCache_Take(bytes)) return kept;
  return HOST_Mem_AllocateLarge(bytes);
}

namespace {
std::atomic<Velmora_PlaneCache_ReleaseHook> g_releaseHook{nullptr};
}  // namespace

void Velmora_PlaneCache_SetReleaseHook(Velmora_PlaneCache_ReleaseHook hook) { g_releaseHook = hook; }

void Velmora_PlaneCache_Release(void* block) {
  if (!block) return;
  if (const Velmora_PlaneCache_ReleaseHook hook = g_releaseHook.load()) hook(block);
  if (!Velmora_PlaneCache_Keep(block)) std::free(block);
}
