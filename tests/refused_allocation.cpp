#include "refused_allocation.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "host/kernel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_TEST_OWN_ALLOCATOR 0
#endif
#endif
#if !defined(VELMORA_TEST_OWN_ALLOCATOR)
#if defined(__linux__) && defined(__GLIBC__)
#define VELMORA_TEST_OWN_ALLOCATOR 1
#else
#define VELMORA_TEST_OWN_ALLOCATOR 0
#endif
#endif

namespace {

std::atomic<long> gCountdown{-1};
// Only the background job's own thread is counted and noted.
std::atomic<bool> gJobOnly{false};

// What the replaced allocator calls.
#if VELMORA_TEST_OWN_ALLOCATOR
bool Counted() { return !gJobOnly.load(std::memory_order_relaxed) || HOST_Kernel_IsOnNonUIThread(); }

#endif

// The noted blocks: an open-addressed table of pointers, a freed one leaving
// a tombstone so that the probes of the others go on past it.
constexpr size_t kSlots = size_t(1) << 16;
void* const kTombstone = reinterpret_cast<void*>(uintptr_t(1));
std::atomic<void*> gNoted[kSlots];
std::atomic<bool> gNoting{false};
std::atomic<long> gLeft{0};

#if VELMORA_TEST_OWN_ALLOCATOR
size_t Home(void* p) { return (uintptr_t(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48 & (kSlots - 1); }

bool Refused() {
  if (gCountdown.load(std::memory_order_relaxed) < 0 || !Counted()) return false;
  for (long c = gCountdown.load(std::memory_order_relaxed); c >= 0;)
    if (gCountdown.compare_exchange_weak(c, c - 1)) return c == 0;
  return false;
}

void Note(void* p) {
  if (!p || !gNoting.load(std::memory_order_relaxed) || !Counted()) return;
  for (size_t i = Home(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
    void* seen = gNoted[i].load();
    if ((seen == nullptr || seen == kTombstone) && gNoted[i].compare_exchange_strong(seen, p)) {
      gLeft.fetch_add(1);
      return;
    }
  }
}

void Forget(void* p) {
  if (!p || !gNoting.load(std::memory_order_relaxed)) return;
  for (size_t i = Home(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
    void* seen = gNoted[i].load();
    if (seen == nullptr) return;
    if (seen == p && gNoted[i].compare_exchange_strong(seen, kTombstone)) {
      gLeft.fetch_sub(1);
      return;
    }
  }
}
#endif

}  // namespace

#if VELMORA_TEST_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  if (Refused()) return nullptr;
  void* p = __libc_malloc(size);
  Note(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  if (Refused()) return nullptr;
  void* p = __libc_calloc(n, size);
  Note(p);
  return p;
}
void* realloc(void* old, size_t size) {
  if (size != 0 && Refused()) return nullptr;
  void* p = __libc_realloc(old, size);
  if (p || size == 0) Forget(old);
  Note(p);
  return p;
}
void* memalign(size_t alignment, size_t size) {
  if (Refused()) return nullptr;
  void* p = __libc_memalign(alignment, size);
  Note(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  Forget(p);
  __libc_free(p);
}
}
#endif

namespace velmora_test {

bool AllocationRefusalsAvailable() { return VELMORA_TEST_OWN_ALLOCATOR != 0; }

long RefuseAllocationAfter(long n) { return gCountdown.exchange(n < 0 ? -1 : n); }

void CountOnlyTheJob(bool only) { gJobOnly.store(only); }

void NoteAllocations() {
  gNoting.store(false);
  for (auto& slot : gNoted) slot.store(nullptr, std::memory_order_relaxed);
  gLeft.store(0);
  gNoting.store(true);
}

long NotedBlocksLeft() {
  gNoting.store(false);
  return gLeft.load();
}

}  // namespace velmora_test
