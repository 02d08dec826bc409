// The FFT convolution's outputs, four at a time (fft_quotients.h; the AVX2
// lanes in fft_quotients_avx2.cpp).
#include "image/spectral/fft_quotients.h"

int32_t Velmora_FFT_OffsetQuotients(const std::complex<double>* row, int part, int64_t* out, int32_t count,
                                    int64_t weight, int64_t offset) {
#if defined(VELMORA_SIMD_SETS_SYSV)
  typedef int32_t (*Lanes)(const std::complex<double>*, int, int64_t*, int32_t, int64_t, int64_t);
  if (const Lanes lanes =
          Velmora_Simd_Pick<Lanes>(nullptr, {{Velmora_SimdFeature::AVX2, Velmora_FFT_OffsetQuotientsAVX2}}))
    return lanes(row, part, out, count, weight, offset);
#endif
  (void)row, (void)part, (void)out, (void)count, (void)weight, (void)offset;
  return 0;
}
