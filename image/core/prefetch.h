// Asking for a source row before it is read (and for an output row before it
// is written). A filter that sweeps down a plane
// reads one new source row per output row and writes that output row; while
// it writes, the processor fetches nothing of the next source row by itself
// (its stream prefetchers follow the reads), so reads and writes take turns
// instead of overlapping. Prefetching the next row a piece at a time during
// the output pass keeps both going at once.
#pragma once

#include <cstddef>

#include "image/core/vib.h"

// Cache lines of 64 bytes: one prefetch per line.
constexpr size_t kVelmora_VIB_PrefetchStep = 64 / sizeof(Velmora_VIB_Sample);

// Asks for the lines of samples p[0 .. n - 1] (no effect on the results; p may
// be null); with `write`, for writing (the lines of an output row ahead, so
// that its stores do not wait for them). Always inlined: GCC drops the
// prefetches of an ordinary inline function inlined into a function of other
// optimisation options (the vector clones).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline void
Velmora_VIB_Prefetch(const Velmora_VIB_Sample* p, size_t n, bool write = false) {
#if defined(__GNUC__) || defined(__clang__)
  if (!p) return;
  if (write)
    for (size_t i = 0; i < n; i += kVelmora_VIB_PrefetchStep) __builtin_prefetch(p + i, 1);
  else
    for (size_t i = 0; i < n; i += kVelmora_VIB_PrefetchStep) __builtin_prefetch(p + i);
#else
  (void)p;
  (void)n;
  (void)write;
#endif
}
