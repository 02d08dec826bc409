// The rows of the 5 x 5 median and central mean at the vector width of
// AVX-512, compiled for it as a whole (rank_median_small_rows.h,
// rank_mean_small_rows.h).
#if defined(__AVX512F__)
#define VELMORA_SMALL_LANE_BYTES 64
#endif
#include "image/rank/rank_mean_small_rows.h"
#include "image/rank/rank_median_small_rows.h"

bool Velmora_VIB_Median5x5NarrowAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  return Median5x5Row<int32_t, Narrow>(rows, out, width);
}

void Velmora_VIB_Median5x5WideAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  Median5x5Row<Sample, Wide>(rows, out, width);
}

bool Velmora_VIB_Mean5x5NarrowAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  return Mean5x5Row<int32_t, Narrow>(rows, out, width);
}

void Velmora_VIB_Mean5x5WideAVX512(const Sample* const* rows, Sample* out, int32_t width) {
  Mean5x5Row<Sample, Wide>(rows, out, width);
}
