// The rows of the 5 x 5 central mean (rank_mean_small.cpp), one body
// compiled at the vector width of each instruction set: rank_mean_small.cpp
// (16 bytes), rank_small_avx2.cpp (32), rank_small_avx512.cpp
// (64). A file including it may define VELMORA_SMALL_LANE_BYTES first.
#pragma once

#include <algorithm>

#include "image/core/simd_level.h"
#include "image/rank/rank_small_blocks.h"

#if defined(VELMORA_SIMD_SETS_X64)
// A row of the 5 x 5 central mean of the five rows at each width (Mean5x5Rows).
void Velmora_VIB_Mean5x5RowAVX2(const Sample* const* rows, Sample* out, int32_t width);
void Velmora_VIB_Mean5x5RowAVX512(const Sample* const* rows, Sample* out, int32_t width);
#endif

namespace {

inline uint64_t MeanBits(Sample v) { return uint64_t(int64_t(v)); }

template <typename T, typename V>
VELMORA_INLINE bool Mean5x5Row(const Sample* const rows[5], Sample* out, int32_t width) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  alignas(64) T col[5][C];
  alignas(64) T pair[10][C];
  alignas(64) T ends[12][kBlock];  // the six smallest and the six largest of each pixel
  uint64_t columnSum[C];
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    if (!SortedBlock5<T, V>(rows, width, x0, col, pair)) return false;
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      // Pixel i: columns i .. i + 4 = pair i, pair i + 2, column i + 4. The six
      // smallest of p ∪ q ∪ e are among ranks 0 .. 5 of p ∪ q and e, the six
      // largest among ranks 14 .. 19 and e.
      V p[10], q[10], e[5], low[6], high[6];
      for (int k = 0; k < 10; ++k) {
        p[k] = Velmora_LanesLoad<V>(pair[k] + i);
        q[k] = Velmora_LanesLoad<V>(pair[k] + i + 2);
      }
      for (int k = 0; k < 5; ++k) e[k] = Velmora_LanesLoad<V>(col[k] + i + 4);
#pragma GCC unroll 6
      for (int k = 0; k < 6; ++k) {
        low[k] = Rank<10, 10>(p, q, k);
        high[k] = Rank<10, 10>(p, q, 14 + k);
      }
#pragma GCC unroll 6
      for (int k = 0; k < 6; ++k) {
        Velmora_LanesStore(ends[k] + i, Rank<5, 6>(e, low, k));
        Velmora_LanesStore(ends[6 + k] + i, Rank<5, 6>(e, high, 5 + k));
      }
    }
    for (int32_t j = 0; j < count + 4; ++j) {
      uint64_t s = 0;
      for (int k = 0; k < 5; ++k) s += MeanBits(Sample(col[k][j]));
      columnSum[j] = s;
    }
    for (int32_t i = 0; i < count; ++i) {
      uint64_t s = columnSum[i] + columnSum[i + 1] + columnSum[i + 2] + columnSum[i + 3] + columnSum[i + 4];
      for (int k = 0; k < 12; ++k) s -= MeanBits(Sample(ends[k][i]));
      out[x0 + i] = Sample(int64_t(s) / 13);
    }
  }
  return true;
}

// A row in 32-bit lanes where every sample fits them, else in lanes of
// samples.
VELMORA_INLINE void Mean5x5Rows(const Sample* const rows[5], Sample* out, int32_t width) {
  if (!Mean5x5Row<int32_t, Narrow>(rows, out, width)) Mean5x5Row<Sample, Wide>(rows, out, width);
}

}  // namespace
