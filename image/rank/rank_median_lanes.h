// Lane operations of the small medians on GCC / clang vectors (beyond those
// of image/core/vector_ext.h). They are
// always inlined into each processor variant, so that they are compiled for
// its vector unit.
#pragma once

#include "image/core/vector_ext.h"

#define VELMORA_INLINE __attribute__((always_inline)) inline

namespace {

// Orders a pair: a gets the smaller value.
template <typename V>
VELMORA_INLINE void Order(V& a, V& b) {
  const V low = Velmora_LanesMin(a, b);
  b = Velmora_LanesMax(a, b);
  a = low;
}
template <typename V>
VELMORA_INLINE V Median3(V a, V b, V c) {
  return Velmora_LanesMax(Velmora_LanesMin(a, b), Velmora_LanesMin(Velmora_LanesMax(a, b), c));
}

}  // namespace
