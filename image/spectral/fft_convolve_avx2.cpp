// The FFT tiles' butterflies compiled for AVX2 as a whole (fft_convolve_lanes.h).
#include "image/spectral/fft_convolve_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
int32_t Velmora_FFT_StageAVX2(std::complex<double>* x, int32_t n, int32_t half, const std::complex<double>* w) {
  return StageLanes<32>(x, n, half, w);
}
#endif
