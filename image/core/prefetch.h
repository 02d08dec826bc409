// Asking for rows before they are used. A filter that sweeps down a plane
// reads one new source row per output row and writes that output row; the
// processor's own prefetchers follow the reads, so the next source row is
// only fetched once the reads start again and the row's reads and the output
// row's writes take turns. Asking for the next source row a piece at a time
// while the output row is computed keeps both going at once (and asking for an
// output row's lines just ahead of its stores spares them the wait).
#pragma once

#include <cstddef>

#include "image/core/vib.h"

// Always inlined: GCC drops the prefetches of an ordinary inline function
// inlined into a function of other optimisation options (the vector clones).
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_PREFETCH_INLINE __attribute__((always_inline)) inline
#else
#define VELMORA_PREFETCH_INLINE inline
#endif

// Cache lines of 64 bytes: one prefetch per line.
constexpr size_t kVelmora_VIB_PrefetchStep = 64 / sizeof(Velmora_VIB_Sample);

// Asks for the lines of samples p[0 .. n - 1], for writing with `write`. No
// effect on any result; p may be null.
VELMORA_PREFETCH_INLINE void Velmora_VIB_Prefetch(const Velmora_VIB_Sample* p, size_t n, bool write = false) {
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
