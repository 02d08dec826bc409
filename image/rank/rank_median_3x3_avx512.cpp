// The 3 x 3 median rows at the vector width of AVX-512, compiled for it as a
// whole (rank_median_3x3_lanes.h).
#include "image/rank/rank_median_3x3_lanes.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
VELMORA_MEDIAN_OPT void Velmora_VIB_Median3x3RowsAVX512(const Sample* const* in, Sample* const* out,
                                                        const Sample* const* ahead, int32_t width, int32_t count) {
  RowsAnyDepth<64>(in, out, ahead, width, count);
}
#endif
