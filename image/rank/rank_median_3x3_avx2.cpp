// The 3 x 3 median rows at the vector width of AVX2, compiled for it as a
// whole (rank_median_3x3_tile.h).
#include "image/rank/rank_median_3x3_tile.h"

VELMORA_MEDIAN_OPT void Velmora_VIB_Median3x3RowsAVX2(const Sample* const* in, Sample* const* out,
                                                      const Sample* const* ahead, int32_t width, int32_t count) {
#if defined(__AVX2__) && defined(__x86_64__) && !defined(_WIN32)
  RowsAnyDepth<32>(in, out, ahead, width, count);
#else
  RowsAnyDepth<16>(in, out, ahead, width, count);
#endif
}
