// The median of the 5 x 5 window, computed for neighbouring pixels a vector
// at a time with min / max selection instead of the sliding list (the 3 x 3
// window has its own rows in rank_median_3x3.cpp). The result is the exact
// median of the clamped window, the same value the list gives, at every
// vector width (rank_median_small_lanes.h).
#include <algorithm>
#include <cstring>

#include "image/core/simd_level.h"
#include "image/rank/rank.h"
#include "image/rank/rank_median_small_lanes.h"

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
#if defined(VELMORA_SIMD_SETS_X64)
  typedef void (*Rows)(const Sample* const*, Sample*, int32_t);
  if (Rows rows5 = Velmora_Simd_Pick<Rows>(nullptr, Velmora_VIB_Median5x5RowAVX2, Velmora_VIB_Median5x5RowAVX512))
    return rows5(rows, out, width);
#endif
  Median5x5Rows(rows, out, width);
}
