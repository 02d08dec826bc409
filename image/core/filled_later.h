// An allocator for vectors whose elements the band workers write before they
// are read: the elements start unset, so that a large vector is not cleared
// on one thread first (its pages are touched by the workers that fill them).
#pragma once

#include <memory>
#include <new>

template <typename T>
struct Velmora_FilledLater : std::allocator<T> {
  template <typename U>
  struct rebind {
    typedef Velmora_FilledLater<U> other;
  };
  Velmora_FilledLater() = default;
  template <typename U>
  Velmora_FilledLater(const Velmora_FilledLater<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
};
