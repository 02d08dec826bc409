// The allocation seam of failing_allocation.h. The test links pass the
// program's calls of the C allocators through the __wrap_ functions here
// (-Wl,--wrap); operator new and delete are replaced for the whole test
// program. Both take their memory from the C library's allocator (the
// sanitizers' own, in their builds), so that a leak or a double free is still
// seen there.
#include "failing_allocation.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "image/core/vib.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_posix_memalign(void** block, size_t alignment, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
}

namespace {

// Armed while a run is swept; then the allocations still to pass before the
// failed one (below 0 once it has been made).
std::atomic<bool> g_armed{false};
std::atomic<long> g_left{-1};
std::atomic<long> g_counted{0};
std::atomic<bool> g_failed{false};

bool Fails() {
  if (!g_armed.load(std::memory_order_relaxed) || !Velmora_VIB_GivesUp()) return false;
  g_counted.fetch_add(1, std::memory_order_relaxed);
  if (g_left.load(std::memory_order_relaxed) < 0 || g_left.fetch_sub(1) != 0) return false;
  g_failed = true;
  return true;
}

void* New(size_t size) {
  if (Fails()) throw std::bad_alloc();
  if (void* block = __real_malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

void* NewAligned(size_t size, std::align_val_t alignment) {
  if (Fails()) throw std::bad_alloc();
  void* block = nullptr;
  const size_t a = size_t(alignment) < sizeof(void*) ? sizeof(void*) : size_t(alignment);
  if (__real_posix_memalign(&block, a, size ? size : 1) == 0) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace failing_allocation {

void FailAt(long n) {
  g_counted = 0;
  g_failed = false;
  g_left = n > 0 ? n - 1 : -1;
  g_armed = true;
}

Outcome Stop() {
  g_armed = false;
  g_left = -1;
  return {g_failed.exchange(false), g_counted.exchange(0)};
}

}  // namespace failing_allocation

extern "C" {

void* __wrap_malloc(size_t size) { return Fails() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) { return Fails() ? nullptr : __real_calloc(count, size); }
void* __wrap_realloc(void* block, size_t size) { return Fails() ? nullptr : __real_realloc(block, size); }
int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
  return Fails() ? ENOMEM : __real_posix_memalign(block, alignment, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return Fails() ? nullptr : __real_aligned_alloc(alignment, size);
}

}  // extern "C"

void* operator new(size_t size) { return New(size); }
void* operator new[](size_t size) { return New(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return New(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return New(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return NewAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return NewAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
