// The passes of the separable blur compiled for AVX2 as a whole
// (blur_vector_lanes.h).
#include "image/filters/blur_vector_lanes.h"

#if defined(__AVX2__) && defined(__x86_64__)

// Instantiates the shared Row and Columns bodies with 32-byte vectors, four 64-bit lanes, so that
// they are compiled under this file's instruction set. When the compiler does not target AVX2 on
// x86-64, plain bodies keep the same two names defined.
bool Velmora_VIB_BlurVectorRowAVX2(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                                   int32_t taps, double* scratch) {
  return Row<Unit<32>>(src, ahead, out, width, w, taps, scratch);
}

void Velmora_VIB_BlurVectorColumnsAVX2(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric,
                                       Sample wsum, Sample* const* out, int32_t count, int32_t width) {
  Columns<Unit<32>>(rows, w, n, symmetric, wsum, out, count, width);
}

#else

// False is also Row's answer for a sample out of range; here out and scratch stay unwritten.
bool Velmora_VIB_BlurVectorRowAVX2(const Sample*, const Sample*, int32_t*, int32_t, const Sample*, int32_t, double*) {
  return false;
}
void Velmora_VIB_BlurVectorColumnsAVX2(const int32_t* const*, const Sample*, int32_t, bool, Sample, Sample* const*,
                                       int32_t, int32_t) {}

#endif
