// The FFT convolution's outputs, four at a time (fft_quotients.h).
#include "image/spectral/fft_quotients.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SIZEOF_INT128__)
#define VELMORA_FFT_QUOTIENT_VECTORS 1
#include <immintrin.h>
#endif

namespace {

#if defined(VELMORA_FFT_QUOTIENT_VECTORS)

// Velmora_FFT_OffsetQuotient in the lanes, all in doubles: below 2^51 every
// value is a whole number the doubles hold, n weight included (no larger than
// |sum|), so each step is exact but the quotient, truncated as the scalar
// conversion truncates. A total is negative where sum < -offset weight: that
// bound is exact while below 2^53, and beyond every such sum lies on the
// side of 0 the bound's sign gives.
__attribute__((target("avx2"))) int32_t VectorQuotients(const std::complex<double>* row, int part, int64_t* out,
                                                        int32_t count, int64_t weight, int64_t offset) {
  const __int128 share = __int128(offset) * weight;
  const double bound = share >= kVelmora_FFT_ExactDoubles    ? -0x1p60
                       : share <= -kVelmora_FFT_ExactDoubles ? 0x1p60
                                                             : -double(int64_t(share));
  const __m256d w = _mm256_set1_pd(double(weight)), below = _mm256_set1_pd(bound);
  const __m256d limit = _mm256_set1_pd(0x1p51), magic = _mm256_set1_pd(0x1.8p52), one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  const __m256i magicBits = _mm256_castpd_si256(magic), offsets = _mm256_set1_epi64x(offset);
  const double* in = reinterpret_cast<const double*>(row);
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256d a = _mm256_loadu_pd(in + 2 * x), b = _mm256_loadu_pd(in + 2 * x + 4);
    // The part of values x .. x + 3, in order.
    const __m256d v = _mm256_permute4x64_pd(part ? _mm256_unpackhi_pd(a, b) : _mm256_unpacklo_pd(a, b), 0xD8);
    const __m256d sum = _mm256_round_pd(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, sum), limit, _CMP_LT_OQ)) != 0xF) break;
    const __m256d n = _mm256_round_pd(_mm256_div_pd(sum, w), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(sum, _mm256_mul_pd(n, w));
    const __m256d negative = _mm256_cmp_pd(sum, below, _CMP_LT_OQ);
    const __m256d up = _mm256_and_pd(_mm256_and_pd(negative, _mm256_cmp_pd(r, zero, _CMP_GT_OQ)), one);
    const __m256d down = _mm256_and_pd(_mm256_andnot_pd(negative, _mm256_cmp_pd(r, zero, _CMP_LT_OQ)), one);
    const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(n, up), down);
    const __m256i q = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(rounded, magic)), magicBits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_add_epi64(q, offsets));
  }
  return x;
}

bool HasVectors() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

#endif

}  // namespace

int32_t Velmora_FFT_OffsetQuotients(const std::complex<double>* row, int part, int64_t* out, int32_t count,
                                    int64_t weight, int64_t offset) {
#if defined(VELMORA_FFT_QUOTIENT_VECTORS)
  if (HasVectors()) return VectorQuotients(row, part, out, count, weight, offset);
#endif
  (void)row, (void)part, (void)out, (void)count, (void)weight, (void)offset;
  return 0;
}
