// Four pixels of a wavelet layer's shrinkage at once, compiled for AVX2 as a
// whole (wavelet_shrink_lanes.h).
#include "tools/wavelet/wavelet_shrink_lanes.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include <immintrin.h>

#include "image/core/vector_ext_packs.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// AVX2 has no 64-bit absolute values; its conversions between 64-bit
// integers and doubles are those of vector_ext_packs.h, exact below 2^51.
VELMORA_LANES_INLINE __m256i AbsI64x4(__m256i v) {
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
  return _mm256_sub_epi64(_mm256_xor_si256(v, negative), negative);
}
VELMORA_LANES_INLINE __m256d TruncPd4(__m256d v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

// The local levels of pixels p .. p + 3, (W0 gain) >> bits with 0 made 1;
// false where one lies beyond 2^50 in magnitude. Where W0 and the gains fit
// in 32 bits their products are exact in 64 (AVX2 multiplies such halves),
// and the arithmetic shift is the logical one between two complements of the
// negative products; elsewhere LocalLevel takes the pixels one at a time.
VELMORA_LANES_INLINE bool Levels4(const Velmora_WaveletShrinkJob& job, uint32_t p, __m256i* out) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const int64_t w0 = job.noise;
  const __m256i zero = _mm256_setzero_si256();
  bool done = false;
  __m256i wt = zero;
  if (pr.gain && w0 >= INT32_MIN && w0 <= INT32_MAX) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr.gain + p));
    const __m256i wide = _mm256_or_si256(_mm256_cmpgt_epi64(g, _mm256_set1_epi64x(INT32_MAX)),
                                         _mm256_cmpgt_epi64(_mm256_set1_epi64x(INT32_MIN), g));
    if (_mm256_testz_si256(wide, wide)) {
      const __m256i product = _mm256_mul_epi32(g, _mm256_set1_epi64x(w0));
      const __m256i negative = _mm256_cmpgt_epi64(zero, product);
      const __m128i count = _mm_cvtsi32_si128(s->bitsPerChannel);
      wt = _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(product, negative), count), negative);
      done = true;
    }
  }
  if (!done) {
    int64_t level[4];
    for (int l = 0; l < 4; ++l)
      level[l] = LocalLevel(w0, pr.gain ? pr.gain[p + uint32_t(l)] : s->maxValue, s->bitsPerChannel);
    wt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level));
  }
  wt = _mm256_sub_epi64(wt, _mm256_cmpeq_epi64(wt, zero));  // 0 - (-1)
  const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi64(wt, _mm256_set1_epi64x((int64_t(1) << 50) - 1)),
                                      _mm256_cmpgt_epi64(_mm256_set1_epi64x(1 - (int64_t(1) << 50)), wt));
  *out = wt;
  return _mm256_testz_si256(far, far);
}

}  // namespace

// ShrinkEight's operations on four neighbouring pixels with AVX2 (x .. x +
// 3); false, with nothing written, where a lane leaves the range in which
// they are exact, for ShrinkPixel to take those pixels. Every converted
// value stays below 2^51: samples, levels and the threshold below 2^50, and
// a shrunk detail between the detail and the threshold.
bool Velmora_Wavelet_ShrinkFourAVX2(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const uint32_t p = Velmora_VIB_Index(s, x, y);
  constexpr double kExact = 0x1p40;  // sums below it: int64 / 100 is the truncated double quotient
  __m256i levels;
  if (!Levels4(job, p, &levels)) return false;
  const int64_t t = pr.percentile[job.layer][job.percentileIndex][0];
  const __m256i tv = _mm256_set1_epi64x(t);
  const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr.layers[job.layer]->red + p));
  __m256d sum = _mm256_setzero_pd();
  for (int j = 0; j < 6; ++j) {
    // |v| <= 2^50 (an absolute value would wrap at the most negative).
    Velmora_Vec<1> inRange;
    const Velmora_Vec<1> v = Velmora_VecFromInt64<1>(pr.layers[j]->red + p, &inRange);
    if (_mm256_movemask_pd(inRange.v[0]) != 0xF) return false;
    const __m256d prod = _mm256_mul_pd(v.v[0], _mm256_set1_pd(job.factor[j]));
    const __m256d d = TruncPd4(prod);
    const __m256d abs = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
    const __m256d next = _mm256_add_pd(_mm256_mul_pd(abs, _mm256_set1_pd(job.weight[j])), sum);
    sum = TruncPd4(next);
  }
  // (z is one of the six: inside the range, so its absolute value is exact.)
  const __m256d active = _mm256_castsi256_pd(_mm256_cmpgt_epi64(AbsI64x4(z), tv));
  // (A NaN fails the test as well.)
  const __m256d small = _mm256_cmp_pd(sum, _mm256_set1_pd(kExact), _CMP_LT_OQ);
  if (!_mm256_testc_pd(small, active)) return false;
  const __m256d activity = TruncPd4(_mm256_div_pd(sum, _mm256_set1_pd(100.0)));
  const __m256d wt = Velmora_Int64x4ToDoubles(levels);
  // !(wt < activity), as integers in ShrinkPixel: both are whole numbers
  // below 2^53 here.
  const __m256d shrink = _mm256_and_pd(active, _mm256_cmp_pd(wt, activity, _CMP_NLT_UQ));
  const __m256d c = _mm256_div_pd(activity, wt);
  const __m256d zd = Velmora_Int64x4ToDoubles(z), td = _mm256_set1_pd(double(t));
  const __m256d cz = _mm256_mul_pd(c, zd), rest = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), c), td);
  const __m256d negative = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_setzero_si256(), z));
  const __m256d towards = _mm256_blendv_pd(_mm256_add_pd(cz, rest), _mm256_sub_pd(cz, rest), negative);
  // Only the shrunk lanes' values are converted back: 0 <= c <= 1 there.
  const __m256i moved = Velmora_DoublesToInt64x4(_mm256_and_pd(shrink, TruncPd4(towards)));
  const __m256i zn = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(z), _mm256_castsi256_pd(moved), shrink));
  Sample* red = s->red + p;
  __m256i* redv = reinterpret_cast<__m256i*>(red);
  _mm256_storeu_si256(redv, _mm256_add_epi64(_mm256_loadu_si256(redv), _mm256_sub_epi64(zn, z)));
  Sample* removed = job.removed + size_t(y - job.regionY) * size_t(job.regionStride) + size_t(x - job.regionX);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(removed), _mm256_sub_epi64(z, zn));
  return true;
}

#endif
