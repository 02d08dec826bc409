// The FFT convolution's outputs four at a time, compiled for AVX2 as a whole
// (fft_quotients.h).
#include "image/spectral/fft_quotients.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include <immintrin.h>

#include <cmath>

#include "image/core/vector_ext_packs.h"

namespace {

// The largest double below the whole number t (|t| < 2^116): a sum s (a
// double) lies below t where s <= it.
double LastBelow(__int128 t) {
  const double d = double(t);
  return __int128(d) >= t ? std::nextafter(d, -1e300) : d;
}

}  // namespace

// The quotients in the lanes, in doubles: sum / weight rounded down as the
// floor n of the doubles' quotient, which lies within 2^-53 sum / weight < 1/8
// of the exact one (below 2^50) and no lower than the exact floor (the
// rounding is monotonic and whole numbers are doubles), so n is that floor or
// one above; the remainder sum - n weight exactly by a fused multiply-add (the
// exact value, a whole number of magnitude below weight < 2^52, rounds to
// itself), negative where n is one above. Rounded up instead where the total
// is negative and the remainder not 0. A total is negative where the sum lies
// below -offset weight, that is at or below the last double under it.
int32_t Velmora_FFT_OffsetQuotientsAVX2(const std::complex<double>* row, int part, int64_t* out, int32_t count,
                                        int64_t weight, int64_t offset) {
  const __m256d w = _mm256_set1_pd(double(weight)), below = _mm256_set1_pd(LastBelow(-__int128(offset) * weight));
  const __m256d sumLimit = _mm256_set1_pd(0x1p62), quotientLimit = _mm256_set1_pd(0x1p50);
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  const __m256i offsets = _mm256_set1_epi64x(offset);
  const double* in = reinterpret_cast<const double*>(row);
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256d a = _mm256_loadu_pd(in + 2 * x), b = _mm256_loadu_pd(in + 2 * x + 4);
    // The part of values x .. x + 3, in order.
    const __m256d v = _mm256_permute4x64_pd(part ? _mm256_unpackhi_pd(a, b) : _mm256_unpacklo_pd(a, b), 0xD8);
    const __m256d sum = _mm256_round_pd(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    __m256d n = _mm256_round_pd(_mm256_div_pd(sum, w), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, sum), sumLimit, _CMP_LT_OQ),
                                          _mm256_cmp_pd(_mm256_andnot_pd(sign, n), quotientLimit, _CMP_LT_OQ));
    if (_mm256_movemask_pd(inRange) != 0xF) break;
    __m256d r = _mm256_fnmadd_pd(n, w, sum);
    const __m256d above = _mm256_cmp_pd(r, zero, _CMP_LT_OQ);
    n = _mm256_sub_pd(n, _mm256_and_pd(above, one));
    r = _mm256_add_pd(r, _mm256_and_pd(above, w));
    const __m256d negative = _mm256_cmp_pd(sum, below, _CMP_LE_OQ);
    const __m256d up = _mm256_and_pd(_mm256_and_pd(negative, _mm256_cmp_pd(r, zero, _CMP_GT_OQ)), one);
    const __m256d rounded = _mm256_add_pd(n, up);
    const __m256i q = Velmora_DoublesToInt64x4(rounded);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_add_epi64(q, offsets));
  }
  return x;
}

#endif
