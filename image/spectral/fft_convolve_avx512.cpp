// The FFT tiles' butterflies compiled for AVX-512 as a whole
// (fft_convolve_lanes.h): four values a vector, two in the stages too short
// for four.
#include "image/spectral/fft_convolve_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
int32_t Velmora_FFT_StageAVX512(std::complex<double>* x, int32_t n, int32_t half, const std::complex<double>* w) {
  return half < 4 ? StageLanes<32>(x, n, half, w) : StageLanes<64>(x, n, half, w);
}
#endif
