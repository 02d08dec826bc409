// The mean of the median half of the small windows without the sliding list.
// The 2f + 1 values around the median of N = 4f + 1 samples are all of them
// but the f largest and the f smallest: their sum is the window's sum less
// those two. The sums are taken modulo 2^64, so that they give the list's sum
// (exact in 64 bits whenever the list's is) even where a partial sum would
// not fit.
//
// 5 x 1 and 1 x 5 (f = 1): the sum of the five less their maximum and minimum.
// 5 x 5 (f = 6): the six smallest and the six largest of pair ∪ pair ∪ column
// of the sorted blocks of rank_small_blocks.h.
#include "image/rank/rank_mean_small.h"

#include <algorithm>

#include "image/core/simd.h"
#include "image/core/simd_level.h"
#include "image/rank/rank_mean_small_lanes.h"

namespace {

inline uint64_t Bits(Sample v) { return uint64_t(int64_t(v)); }

// The central mean of the five samples v[k][x] for x in [0, width).
VELMORA_VECTOR_CLONES void Mean5(const Sample* const* v, int32_t width, Sample* __restrict out) {
  const Sample* __restrict a = v[0], * __restrict b = v[1], * __restrict c = v[2], * __restrict d = v[3], * __restrict e = v[4];
  for (int32_t x = 0; x < width; ++x) {
    const Sample high = std::max(std::max(std::max(a[x], b[x]), std::max(c[x], d[x])), e[x]);
    const Sample low = std::min(std::min(std::min(a[x], b[x]), std::min(c[x], d[x])), e[x]);
    const uint64_t sum = Bits(a[x]) + Bits(b[x]) + Bits(c[x]) + Bits(d[x]) + Bits(e[x]) - Bits(high) - Bits(low);
    out[x] = Sample(int64_t(sum) / 3);
  }
}

void PlainMean5x5(const Sample* const* rows, Sample* out, int32_t width) { Mean5x5Rows(rows, out, width); }

// The 5 x 5 rows at the widest vectors the instruction-set switch allows.
void Mean5x5(const Sample* const* rows, Sample* out, int32_t width) {
  typedef void (*Rows)(const Sample* const*, Sample*, int32_t);
#if defined(VELMORA_SIMD_SETS_X64)
  const Rows rows5 = Velmora_Simd_Pick<Rows>(PlainMean5x5, Velmora_VIB_Mean5x5RowAVX2, Velmora_VIB_Mean5x5RowAVX512);
#else
  const Rows rows5 = PlainMean5x5;
#endif
  rows5(rows, out, width);
}

}  // namespace

bool Velmora_VIB_CentralMeanSmallFits(int32_t rx, int32_t ry) {
  return (rx == 2 && ry == 2) || (rx == 2 && ry == 0) || (rx == 0 && ry == 2);
}

void Velmora_VIB_CentralMeanSmallRow(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                     int32_t rx, int32_t ry, int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  if (ry == 0) {
    // The row with its first and last samples repeated twice on either side.
    Sample padded[kBlock + 4];
    for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
      const int32_t count = std::min<int32_t>(kBlock, width - x0);
      PadRow(row(y), width, x0, 2, count + 4, padded);
      const Sample* v[5] = {padded, padded + 1, padded + 2, padded + 3, padded + 4};
      Mean5(v, count, out + x0);
    }
    return;
  }
  const Sample* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
  if (rx == 0) Mean5(rows, width, out);
  else Mean5x5(rows, out, width);
}
