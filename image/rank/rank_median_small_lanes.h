// The rows of the 5 x 5 median (rank_median_small.cpp), one body compiled at
// the vector width of each instruction set: rank_median_small.cpp (16 bytes),
// rank_small_avx2.cpp (32), rank_small_avx512.cpp (64). A file
// including it may define VELMORA_SMALL_LANE_BYTES first.
//
// It works on the sorted blocks of rank_small_blocks.h: the 13th value of
// pair ∪ pair ∪ column is selected for every pixel. When every sample of the
// block fits 32 bits (always at the working depth), the samples are narrowed
// to 32-bit lanes, twice as many per vector.
#pragma once

#include <algorithm>

#include "image/core/simd_level.h"
#include "image/rank/rank_small_blocks.h"

#if defined(VELMORA_SIMD_SETS_X64)
// A row of the 5 x 5 median of the five rows at each width (Median5x5Rows).
void Velmora_VIB_Median5x5RowAVX2(const Sample* const* rows, Sample* out, int32_t width);
void Velmora_VIB_Median5x5RowAVX512(const Sample* const* rows, Sample* out, int32_t width);
#endif

namespace {

template <typename T, typename V>
VELMORA_INLINE bool Median5x5Row(const Sample* const rows[5], Sample* out, int32_t width) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  alignas(64) T col[5][C];    // sorted columns
  alignas(64) T pair[10][C];  // pair[.][j]: columns j and j + 1 merged
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    if (!SortedBlock5<T, V>(rows, width, x0, col, pair)) return false;
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      // Pixel i: columns i .. i + 4 = pair i, pair i + 2, column i + 4.
      V p[10], q[10], e[5], pq[13];
      for (int k = 0; k < 10; ++k) {
        p[k] = Velmora_LanesLoad<V>(pair[k] + i);
        q[k] = Velmora_LanesLoad<V>(pair[k] + i + 2);
      }
      for (int k = 0; k < 5; ++k) e[k] = Velmora_LanesLoad<V>(col[k] + i + 4);
        // The 13th of p ∪ q ∪ e needs ranks 7 .. 12 of p ∪ q.
#pragma GCC unroll 6
      for (int k = 7; k <= 12; ++k) pq[k] = Rank<10, 10>(p, q, k);
      StoreLanes<T>(out + x0 + i, Rank<5, 13>(e, pq, 12), count - i);
    }
  }
  return true;
}

// A row in 32-bit lanes where every sample fits them, else in lanes of
// samples.
VELMORA_INLINE void Median5x5Rows(const Sample* const rows[5], Sample* out, int32_t width) {
  if (!Median5x5Row<int32_t, Narrow>(rows, out, width)) Median5x5Row<Sample, Wide>(rows, out, width);
}

}  // namespace
