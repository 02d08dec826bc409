// The rows of the 5 x 5 median and central mean at the vector width of
// AVX-512, compiled for it as a whole (rank_median_small_lanes.h,
// rank_mean_small_lanes.h).
// Where the build makes no per-set files the whole file is empty: the shared
// bodies' row functions are not templates and would be compiled here for the
// baseline.
#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS_X64)
#define VELMORA_SMALL_LANE_BYTES 64
#include "image/rank/rank_mean_small_lanes.h"
#include "image/rank/rank_median_small_lanes.h"

void Velmora_VIB_Median5x5RowAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  Median5x5Rows(rows, out, width);
}

void Velmora_VIB_Mean5x5RowAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  Mean5x5Rows(rows, out, width);
}

#endif
