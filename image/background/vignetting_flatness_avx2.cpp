// The lanes of the flatness scores compiled for AVX2 as a whole
// (vignetting_flatness_lanes.h).
#include "image/background/vignetting_flatness_lanes.h"

#if defined(VELMORA_SIMD_SETS_SYSV)

// Runs the shared lane body on 32-byte vectors, here a single one: eight centres a call, with bits
// 0 to 7 of live and of the answer standing for them.
uint32_t Velmora_FlatnessLanesAVX2(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                   uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi) {
  return FlatnessLanes<32, 1>(values, w, h, window, stride, live, loStart, hiStart, sum, lo, hi);
}

// Two vectors take sixteen centres, so sum, lo and hi must each hold sixteen floats.
uint32_t Velmora_FlatnessLanesTwoAVX2(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                      uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi) {
  return FlatnessLanes<32, 2>(values, w, h, window, stride, live, loStart, hiStart, sum, lo, hi);
}

#endif
