// The passes of the separable blur compiled for AVX-512 as a whole
// (blur_vector_lanes.h).
#include "image/filters/blur_vector_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)

bool Velmora_VIB_BlurVectorRowAVX512(const Sample* src, const Sample* ahead, int32_t* out, int32_t width,
                                     const Sample* w, int32_t taps, double* scratch) {
  return Row<Unit<64>>(src, ahead, out, width, w, taps, scratch);
}

void Velmora_VIB_BlurVectorColumnsAVX512(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric,
                                         Sample wsum, Sample* const* out, int32_t count, int32_t width) {
  Columns<Unit<64>>(rows, w, n, symmetric, wsum, out, count, width);
}

#endif
