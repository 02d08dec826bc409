/*
 * Puts counting, refusing and noting in front of the program's allocators. An allocation call asks
 * Refused first, then goes to the underlying allocator, and Note records the block it got; a free
 * passes through Forget. The control functions at the end set or read the state these steps
 * consult: atomics, since allocations come from several threads at once, and a per-thread depth
 * for spared scopes. Where no allocator is replaced, that state can be set but refuses nothing.
 */
#include "refused_allocation.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>

#include <execinfo.h>
#if VELMORA_TEST_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include "host/kernel.h"
#include "image/core/vib.h"
#include "thread_start.h"

// Where the allocator is replaced: 1 for the system allocator's entry points,
// 2 for wrappers of the program's calls on top of AddressSanitizer's.
#if defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_OWN_ALLOCATOR 0
#elif defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_OWN_ALLOCATOR 2
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_TEST_OWN_ALLOCATOR 0
#elif __has_feature(address_sanitizer)
#define VELMORA_TEST_OWN_ALLOCATOR 2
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
std::atomic<bool> gCounting{false};
std::atomic<long> gCounted{0};
std::atomic<velmora_test::Counted> gWhich{velmora_test::Counted::kAll};
std::atomic<bool> gTrace{false};
// Inside an allocator whose allocations are spared.
thread_local int tSpared = 0;

// The noted blocks: an open-addressed table of pointers, a freed one leaving
// a tombstone so that the probes of the others go on past it.
constexpr size_t kSlots = size_t(1) << 16;
void* const kTombstone = reinterpret_cast<void*>(uintptr_t(1));
std::atomic<void*> gNoted[kSlots];
std::atomic<bool> gNoting{false};
std::atomic<long> gLeft{0};

#if VELMORA_TEST_OWN_ALLOCATOR
bool OfTheThread() {
  // What the C library takes while a thread starts (a new stack's
  // thread-local table) depends on whether an earlier thread has finished
  // giving its stack back, and the library keeps it with the stack for the
  // next thread: it is neither counted nor noted.
  if (velmora_test::StartingThread()) return false;
  switch (gWhich.load(std::memory_order_relaxed)) {
    case velmora_test::Counted::kTheJob:
      return HOST_Kernel_IsOnNonUIThread() != 0;
    case velmora_test::Counted::kGivingUp:
      return Velmora_VIB_GivesUp();
    default:
      return true;
  }
}

bool Refused() {
  const bool counting = gCounting.load(std::memory_order_relaxed);
  // With nothing counted or armed this leaves at once, before the thread is looked at. Spared
  // calls leave here too, so they use up no step of the countdown.
  if ((!counting && gCountdown.load(std::memory_order_relaxed) < 0) || tSpared || !OfTheThread()) return false;
  if (counting) gCounted.fetch_add(1, std::memory_order_relaxed);
  // Each call takes one step off the countdown by compare-and-swap, so just one thread can draw
  // the zero. From 2, the calls find 2, 1 and 0: the first two pass, the third is refused and
  // leaves -1, which disarms it. A failed swap reloads c, and the loop ends if another thread has
  // already gone below zero.
  for (long c = gCountdown.load(std::memory_order_relaxed); c >= 0;)
    if (gCountdown.compare_exchange_weak(c, c - 1)) {
      if (c != 0) return false;
      if (gTrace.load()) {
        ++tSpared;
        void* frames[40];
        const int n = backtrace(frames, 40);
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
        --tSpared;
      }
      // As the system's allocator says it (the C library's callers look).
      errno = ENOMEM;
      return true;
    }
  return false;
}

// The low four bits hardly differ between aligned blocks, so they are dropped. The shift leaves 16
// bits of the 64-bit product, matching the 65536 slots; the mask needs kSlots to be a power of
// two.
size_t Home(void* p) { return (uintptr_t(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48 & (kSlots - 1); }

void Note(void* p) {
  if (!p || !gNoting.load(std::memory_order_relaxed) || !OfTheThread()) return;
  for (size_t i = Home(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
    void* seen = gNoted[i].load();
    // A swap lost to another thread moves the probe on to the next slot. If all slots are taken,
    // the block is neither noted nor counted in gLeft.
    if ((seen == nullptr || seen == kTombstone) && gNoted[i].compare_exchange_strong(seen, p)) {
      gLeft.fetch_add(1);
      return;
    }
  }
}

// Doesn't ask OfTheThread, because a noted block may be freed by any thread.
void Forget(void* p) {
  if (!p || !gNoting.load(std::memory_order_relaxed)) return;
  for (size_t i = Home(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
    void* seen = gNoted[i].load();
    // Note takes the first free slot on the same path, so a null ends the search: the block was
    // not noted, for example because it was had before noting began.
    if (seen == nullptr) return;
    if (seen == p && gNoted[i].compare_exchange_strong(seen, kTombstone)) {
      gLeft.fetch_sub(1);
      return;
    }
  }
}
#endif

}  // namespace

#if VELMORA_TEST_OWN_ALLOCATOR == 1
// The system allocator's entry points, on the C library's own allocator.
#define VELMORA_ALLOCATOR(name) name
#define VELMORA_SYSTEM(name) __libc_##name
#elif VELMORA_TEST_OWN_ALLOCATOR == 2
// The wrappers of the program's calls, on the sanitizer's allocator.
#define VELMORA_ALLOCATOR(name) __wrap_##name
#define VELMORA_SYSTEM(name) __real_##name
#endif

#if VELMORA_TEST_OWN_ALLOCATOR
extern "C" {
void* VELMORA_SYSTEM(malloc)(size_t);
void* VELMORA_SYSTEM(calloc)(size_t, size_t);
void* VELMORA_SYSTEM(realloc)(void*, size_t);
void* VELMORA_SYSTEM(memalign)(size_t, size_t);
void VELMORA_SYSTEM(free)(void*);

void* VELMORA_ALLOCATOR(malloc)(size_t size) {
  if (Refused()) return nullptr;
  void* p = VELMORA_SYSTEM(malloc)(size);
  Note(p);
  return p;
}
void* VELMORA_ALLOCATOR(calloc)(size_t n, size_t size) {
  if (Refused()) return nullptr;
  void* p = VELMORA_SYSTEM(calloc)(n, size);
  Note(p);
  return p;
}
void* VELMORA_ALLOCATOR(realloc)(void* old, size_t size) {
  // A size of zero is treated as a free, so it is not an allocation to count or refuse.
  if (size != 0 && Refused()) return nullptr;
  void* p = VELMORA_SYSTEM(realloc)(old, size);
  // A failed realloc leaves the old block alive, so it stays noted; it is forgotten only when it
  // was replaced or freed. If the block was resized in place, Forget and Note take the same
  // address out and back in.
  if (p || size == 0) Forget(old);
  Note(p);
  return p;
}
void* VELMORA_ALLOCATOR(memalign)(size_t alignment, size_t size) {
  if (Refused()) return nullptr;
  void* p = VELMORA_SYSTEM(memalign)(alignment, size);
  Note(p);
  return p;
}
void* VELMORA_ALLOCATOR(aligned_alloc)(size_t alignment, size_t size) {
  return VELMORA_ALLOCATOR(memalign)(alignment, size);
}
int VELMORA_ALLOCATOR(posix_memalign)(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = VELMORA_ALLOCATOR(memalign)(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void VELMORA_ALLOCATOR(free)(void* p) {
  // Forgotten before it is handed back: once freed, the address could be given to another thread
  // and noted again, and this call would then remove the new entry.
  Forget(p);
  VELMORA_SYSTEM(free)(p);
}
}
#endif

#if VELMORA_TEST_OWN_ALLOCATOR == 2
// The sanitizer's operator new does not call malloc: new and delete of every
// form are the wrappers' here.
namespace {
void* New(size_t size) {
  if (void* p = __wrap_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* NewAligned(size_t size, std::align_val_t alignment) {
  const size_t a = size_t(alignment) < sizeof(void*) ? sizeof(void*) : size_t(alignment);
  if (void* p = __wrap_memalign(a, size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return New(size); }
void* operator new[](size_t size) { return New(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return __wrap_malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return __wrap_malloc(size ? size : 1); }
void* operator new(size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
// Doesn't use NewAligned: its throw would end the process inside a noexcept function, and callers
// of this form expect null.
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return __wrap_memalign(size_t(alignment) < sizeof(void*) ? sizeof(void*) : size_t(alignment), size ? size : 1);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return __wrap_memalign(size_t(alignment) < sizeof(void*) ? sizeof(void*) : size_t(alignment), size ? size : 1);
}
void operator delete(void* p) noexcept { __wrap_free(p); }
void operator delete[](void* p) noexcept { __wrap_free(p); }
void operator delete(void* p, size_t) noexcept { __wrap_free(p); }
void operator delete[](void* p, size_t) noexcept { __wrap_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __wrap_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __wrap_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __wrap_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __wrap_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __wrap_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __wrap_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __wrap_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { __wrap_free(p); }
#endif

#if defined(__linux__)
// A plane or block of the planes' allocator is one allocation, whether it is
// a kept block or a fresh one (the test links of Linux wrap the program's
// calls).
#if __SIZEOF_SIZE_T__ == 8
#define VELMORA_PLANE_ALLOCATE "_Z27Velmora_PlaneCache_Allocatem"
#else
#define VELMORA_PLANE_ALLOCATE "_Z27Velmora_PlaneCache_Allocatej"
#endif
// The assembler names tie these to the symbols of the linker's --wrap option: calls to the plane
// allocator arrive at __wrap_, and __real_ is the original.
void* RealPlaneAllocate(size_t bytes) __asm__("__real_" VELMORA_PLANE_ALLOCATE);
void* WrappedPlaneAllocate(size_t bytes) __asm__("__wrap_" VELMORA_PLANE_ALLOCATE);
void* WrappedPlaneAllocate(size_t bytes) {
#if VELMORA_TEST_OWN_ALLOCATOR
  if (Refused()) return nullptr;
#endif
  // Constructed after Refused, so the plane itself is counted once and the allocations made inside
  // for it aren't counted again.
  const velmora_test::SparedAllocations spared;
  return RealPlaneAllocate(bytes);
}
#endif

namespace velmora_test {

bool AllocationRefusalsAvailable() { return VELMORA_TEST_OWN_ALLOCATOR != 0; }

long RefuseAllocationAfter(long n) { return gCountdown.exchange(n < 0 ? -1 : n); }

void CountOnly(Counted which) { gWhich.store(which); }

void RefusalTrace(bool print) { gTrace.store(print); }

std::vector<long> ChosenRefusals(long total, long every, int sampled, uint32_t seed) {
  const char* asked = std::getenv("VELMORA_SWEEP");
  std::vector<long> chosen;
  if (asked && std::string(asked) == "all") every = total;
  if (asked && std::string(asked) != "all") {
    const long n = std::atol(asked);
    if (n >= 1 && n <= total) chosen.push_back(n);
    RefusalTrace(true);
    return chosen;
  }
  std::set<long> taken;
  for (long n = 1; n <= total && n <= every; ++n) taken.insert(n);
  // Stops at `every`, so a short step has no position twice: with total 15 and every 10, the loops
  // take 1 to 10 and 15 down to 11.
  for (long n = total; n > every && n > total - every; --n) taken.insert(n);
  chosen.assign(taken.begin(), taken.end());
  std::mt19937 draw(seed);
  // With total 100 and every 10, 80 positions lie between, and each draw falls in 11 to 90. Draws
  // may repeat and are not sorted. A short step gives zero or less here and draws none.
  const long between = total - 2 * every;
  for (int i = 0; between > 0 && i < sampled; ++i) chosen.push_back(every + 1 + long(draw() % uint32_t(between)));
  return chosen;
}

bool LeakedSinceTheLastCheck() {
#if VELMORA_TEST_ADDRESS_SANITIZER
  static bool found = false;
  if (found) return false;
  const SparedAllocations spared;
  found = __lsan_do_recoverable_leak_check() != 0;
  return found;
#else
  return false;
#endif
}

void StartCounting() {
  gCounted.store(0);
  gCounting.store(true);
}

long StopCounting() {
  gCounting.store(false);
  return gCounted.exchange(0);
}

void NoteAllocations() {
  // Noting stops first, so that entries aren't added to a table being emptied. Clearing also
  // removes the tombstones of an earlier round.
  gNoting.store(false);
  for (auto& slot : gNoted) slot.store(nullptr, std::memory_order_relaxed);
  gLeft.store(0);
  gNoting.store(true);
}

// Call it after the step's clean-up: frees that come later no longer lower the number.
long NotedBlocksLeft() {
  gNoting.store(false);
  return gLeft.load();
}

// A depth, not a flag, so that scopes can nest and the outer one still spares after the inner
// ends.
SparedAllocations::SparedAllocations() { ++tSpared; }
SparedAllocations::~SparedAllocations() { --tSpared; }

}  // namespace velmora_test
