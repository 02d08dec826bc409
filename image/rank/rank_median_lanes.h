// Lane operations of the small medians on GCC / clang vectors. They are
// always inlined into each processor variant, so that they are compiled for
// its vector unit.
#pragma once

#include <cstring>

#define VELMORA_INLINE __attribute__((always_inline)) inline

namespace {

template <typename V, typename T>
VELMORA_INLINE V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
VELMORA_INLINE void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename V>
VELMORA_INLINE V Min(V a, V b) {
#if defined(__clang__)
  const V m = a < b;
  return (a & m) | (b & ~m);
#else
  return a < b ? a : b;
#endif
}
template <typename V>
VELMORA_INLINE V Max(V a, V b) {
#if defined(__clang__)
  const V m = a > b;
  return (a & m) | (b & ~m);
#else
  return a > b ? a : b;
#endif
}
// Orders a pair: a gets the smaller value.
template <typename V>
VELMORA_INLINE void Order(V& a, V& b) {
  const V low = Min(a, b);
  b = Max(a, b);
  a = low;
}
template <typename V>
VELMORA_INLINE V Median3(V a, V b, V c) {
  return Max(Min(a, b), Min(Max(a, b), c));
}

}  // namespace
