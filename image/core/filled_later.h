// An allocator for vectors whose elements the band workers write before they
// are read: the elements start unset, so that a large vector is not cleared
// on one thread first (its pages are touched by the workers that fill them).
// Large blocks come from HOST_Mem_AllocateLarge: on huge pages, they fault in
// a few times faster, and the heal's random reads of them miss the address
// translation caches less often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "host/mem.h"

template <typename T>
struct Velmora_FilledLater : std::allocator<T> {
  typedef T value_type;
  template <typename U>
  struct rebind {
    typedef Velmora_FilledLater<U> other;
  };
  Velmora_FilledLater() = default;
  template <typename U>
  Velmora_FilledLater(const Velmora_FilledLater<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = HOST_Mem_AllocateLarge(n * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t) { HOST_Mem_Free(p); }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
};
