// The median of the 5 x 5 window, computed for eight neighbouring pixels at a
// time with min / max selection instead of the sliding list (the 3 x 3 window
// has its own rows in rank_median_3x3.cpp). The result is the exact median of
// the clamped window, the same value the list gives.
//
// It works on the sorted blocks of rank_small_blocks.h: the 13th value of
// pair ∪ pair ∪ column is selected for every pixel. When every sample of the
// block fits 32 bits (always at the working depth), the samples are narrowed
// to 32-bit lanes, twice as many per vector.
#include <algorithm>
#include <cstring>

#include "image/core/simd.h"
#include "image/rank/rank.h"
#include "image/rank/rank_small_blocks.h"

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

VELMORA_VECTOR_CLONES
bool Row5x5Narrow(const Sample* const* rows, Sample* out, int32_t width) {
  return Median5x5Row<int32_t, Narrow>(rows, out, width);
}

VELMORA_VECTOR_CLONES
void Row5x5Wide(const Sample* const* rows, Sample* out, int32_t width) { Median5x5Row<Sample, Wide>(rows, out, width); }

}  // namespace

void Velmora_VIB_MedianSmallRow(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                int32_t radius, int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  if (radius <= 0) {
    std::memcpy(out, row(y), size_t(width) * sizeof(Sample));
    return;
  }
  if (radius == 1) {
    Velmora_VIB_MedianSmallRows(src, dst, width, height, stride, y, 1);
    return;
  }
  const Sample* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
  if (!Row5x5Narrow(rows, out, width)) Row5x5Wide(rows, out, width);
}
