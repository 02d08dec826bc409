// The 3 x 3 median of up to three rows at a time, kept in vector registers:
// each source row is sorted across (every sample with its left and right
// neighbours, the row's ends repeated), then each output row takes the median
// of (max of the three row minima, median of the three row medians, min of
// the three row maxima) of its window. Neighbouring output rows share two
// source rows, so that pair's max, min and ordered medians serve both.
//
// The rows are swept one vector of pixels at a time: the vectors left and
// right of the current one give its neighbours by lane shifts, or (AVX2, where
// registers are few) loads one sample to either side give them. The vectors at
// a row's ends go through small copies with the end columns repeated.
// At the working depth the samples are narrowed to 32-bit lanes (twice as many
// per vector); rows with a sample below zero or from 2^31 up are filtered again
// in full-width lanes.
#include "image/core/simd_level.h"
#include "image/rank/rank_median_3x3_lanes.h"

namespace {

VELMORA_MEDIAN_OPT void RowsPlain(const Sample* const* in, Sample* const* out, const Sample* const* ahead,
                                  int32_t width, int32_t count) {
  RowsAnyDepth<16>(in, out, ahead, width, count);
}

}  // namespace

void Velmora_VIB_MedianSmallRows(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                 int32_t y, int32_t count) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  count = std::clamp(count, 1, kTileRows);
  const Sample* in[kTileRows + 2];
  Sample* out[kTileRows];
  for (int32_t r = 0; r < count + 2; ++r) in[r] = row(y - 1 + r);
  for (int32_t k = 0; k < count; ++k) out[k] = dst + size_t(uint32_t(y + k)) * size_t(uint32_t(stride));
  // The rows the next call adds, asked for while these are filtered.
  const Sample* ahead[kTileRows] = {};
  for (int32_t k = 0; k < count; ++k)
    if (y + count + 1 + k < height) ahead[k] = row(y + count + 1 + k);
  typedef void (*Rows)(const Sample* const*, Sample* const*, const Sample* const*, int32_t, int32_t);
#if defined(VELMORA_SIMD_SETS_SYSV)
  const Rows rows = Velmora_Simd_Pick<Rows>(RowsPlain, Velmora_VIB_Median3x3RowsAVX2, Velmora_VIB_Median3x3RowsAVX512);
#else
  const Rows rows = RowsPlain;
#endif
  rows(in, out, ahead, width, count);
}
