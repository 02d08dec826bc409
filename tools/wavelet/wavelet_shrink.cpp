// The shrinkage of one wavelet layer (see wavelet_shrink.h).
#include "tools/wavelet/wavelet_shrink.h"
#include "image/core/simd_level.h"

#include "image/core/vector_lanes.h"

#include <climits>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

typedef Velmora_VIB_Sample Sample;

inline int64_t LocalLevel(Sample w0, Sample gain, int bits) {
#if defined(__SIZEOF_INT128__)
  const __int128 v = (__int128(w0) * __int128(gain)) >> bits;
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
#else
  return Velmora_VIB_TruncI64(std::floor(double(w0) * double(gain) / std::ldexp(1.0, bits)));
#endif
}

void ShrinkPixel(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const uint32_t p = Velmora_VIB_Index(s, x, y);
  const Sample gain = pr.gain ? pr.gain[p] : s->maxValue;
  int64_t wt = LocalLevel(job.noise, gain, s->bitsPerChannel);
  if (wt == 0) wt = 1;
  const int64_t t = pr.percentile[job.layer][job.percentileIndex][0];
  const int64_t z = pr.layers[job.layer]->red[p];
  int64_t zn = z;
  if ((z < 0 ? -z : z) > t) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) {
      const double d = double(Velmora_VIB_TruncI64(double(pr.layers[j]->red[p]) * job.factor[j]));
      sum = double(Velmora_VIB_TruncI64(std::fabs(d) * job.weight[j] + sum));
    }
    const int64_t activity = int64_t(sum) / 100;
    if (!(wt < activity)) {
      const double c = double(activity) / double(wt);
      zn = z >= 0 ? Velmora_VIB_TruncI64(c * double(z) + (1 - c) * double(t))
                  : Velmora_VIB_TruncI64(c * double(z) - (1 - c) * double(t));
    }
  }
  s->red[p] = Velmora_VIB_Sample(int64_t(s->red[p]) + (zn - z));
  // Each layer's Rem starts at 0 inside the box: the sample is its part alone.
  job.removed[size_t(y - job.regionY) * size_t(job.regionStride) + size_t(x - job.regionX)] =
      Velmora_VIB_Sample(z - zn);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_WAVELET_X86 1

// Full-mask forms of the conversions, absolute values and truncations (the
// plain ones start from an undefined vector, which GCC 12 warns about).
__attribute__((target("avx512f"))) inline __m512i AbsI64(__m512i v) { return _mm512_mask_abs_epi64(v, 0xFF, v); }
__attribute__((target("avx512f"))) inline __m512d TruncPd(__m512d v) {
  return _mm512_mask_roundscale_pd(v, 0xFF, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
__attribute__((target("avx512f,avx512dq"))) inline __m512d ToPd(__m512i v) {
  return _mm512_mask_cvtepi64_pd(_mm512_setzero_pd(), 0xFF, v);
}
__attribute__((target("avx512f,avx512dq"))) inline __m512i ToI64(__m512d v) {
  return _mm512_mask_cvttpd_epi64(_mm512_setzero_si512(), 0xFF, v);
}

// Eight neighbouring pixels of a row (x .. x + 7) shrunk at once on AVX-512:
// every lane does ShrinkPixel's operations in its order (products, sums and
// truncations each rounded on its own, no fused multiply-adds), so the
// samples are the same. False, with nothing written, where a lane leaves the
// range in which the vector conversions and truncations are exact (samples,
// sums or levels too large, or not finite): ShrinkPixel takes those pixels.
__attribute__((target("avx512f,avx512dq"))) bool ShrinkEight(const Velmora_WaveletShrinkJob& job, int32_t x,
                                                             int32_t y) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const uint32_t p = Velmora_VIB_Index(s, x, y);
  constexpr double kExact = 0x1p40;  // sums below it: int64 / 100 is the truncated double quotient
  alignas(64) int64_t level[8];
  for (int l = 0; l < 8; ++l) {
    const Sample gain = pr.gain ? pr.gain[p + uint32_t(l)] : s->maxValue;
    int64_t wt = LocalLevel(job.noise, gain, s->bitsPerChannel);
    if (wt == 0) wt = 1;
    if (wt >= (int64_t(1) << 52) || wt <= -(int64_t(1) << 52)) return false;
    level[l] = wt;
  }
  const int64_t t = pr.percentile[job.layer][job.percentileIndex][0];
  const __m512i z = _mm512_loadu_si512(pr.layers[job.layer]->red + p);
  const __mmask8 active = _mm512_cmpgt_epi64_mask(AbsI64(z), _mm512_set1_epi64(t));
  const __m512i limit = _mm512_set1_epi64(int64_t(1) << 50);
  __m512d sum = _mm512_setzero_pd();
  for (int j = 0; j < 6; ++j) {
    const __m512i v = _mm512_loadu_si512(pr.layers[j]->red + p);
    if (_mm512_cmpge_epi64_mask(AbsI64(v), limit)) return false;
    const __m512d prod = _mm512_mul_pd(ToPd(v), _mm512_set1_pd(job.factor[j]));
    const __m512d d = TruncPd(prod);
    const __m512d abs = _mm512_abs_pd(d);
    const __m512d next = _mm512_add_pd(_mm512_mul_pd(abs, _mm512_set1_pd(job.weight[j])), sum);
    sum = TruncPd(next);
  }
  // (A NaN fails the test as well.)
  if (_mm512_mask_cmp_pd_mask(active, sum, _mm512_set1_pd(kExact), _CMP_LT_OQ) != active) return false;
  const __m512d activity = TruncPd(_mm512_div_pd(sum, _mm512_set1_pd(100.0)));
  const __m512i wtv = _mm512_load_si512(level);
  const __m512d wt = ToPd(wtv);
  // !(wt < activity), as integers in ShrinkPixel: both are whole numbers
  // below 2^53 here.
  const __mmask8 shrink = _mm512_mask_cmp_pd_mask(active, wt, activity, _CMP_NLT_UQ);
  const __m512d c = _mm512_div_pd(activity, wt);
  const __m512d zd = ToPd(z), td = _mm512_set1_pd(double(t));
  const __m512d cz = _mm512_mul_pd(c, zd), rest = _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), c), td);
  const __mmask8 positive = _mm512_cmpge_epi64_mask(z, _mm512_setzero_si512());
  const __m512d towards = _mm512_mask_add_pd(_mm512_sub_pd(cz, rest), positive, cz, rest);
  const __m512i moved = ToI64(TruncPd(towards));
  const __m512i zn = _mm512_mask_mov_epi64(z, shrink, moved);
  Sample* red = s->red + p;
  _mm512_storeu_si512(red, _mm512_add_epi64(_mm512_loadu_si512(red), _mm512_sub_epi64(zn, z)));
  Sample* removed = job.removed + size_t(y - job.regionY) * size_t(job.regionStride) + size_t(x - job.regionX);
  _mm512_storeu_si512(removed, _mm512_sub_epi64(z, zn));
  return true;
}

bool ShrinkEightAllowed() { return sizeof(Sample) == 8 && Velmora_Simd_Has(Velmora_SimdFeature::AVX512); }
#endif

#ifdef VELMORA_VECTOR_MATH
// AVX2 has no 64-bit absolute values; its conversions between 64-bit
// integers and doubles are those of vector_lanes.h, exact below 2^51.
VELMORA_VECTOR_INLINE __m256i AbsI64x4(__m256i v) {
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
  return _mm256_sub_epi64(_mm256_xor_si256(v, negative), negative);
}
VELMORA_VECTOR_INLINE __m256d TruncPd4(__m256d v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

// The local levels of pixels p .. p + 3, (W0 gain) >> bits with 0 made 1;
// false where one lies beyond 2^50 in magnitude. Where W0 and the gains fit
// in 32 bits their products are exact in 64 (AVX2 multiplies such halves),
// and the arithmetic shift is the logical one between two complements of the
// negative products; elsewhere LocalLevel takes the pixels one at a time.
VELMORA_VECTOR_TARGET bool Levels4(const Velmora_WaveletShrinkJob& job, uint32_t p, __m256i* out) {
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

// ShrinkEight's operations on four neighbouring pixels with AVX2 (x .. x +
// 3); false, with nothing written, where a lane leaves the range in which
// they are exact, for ShrinkPixel to take those pixels. Every converted
// value stays below 2^51: samples, levels and the threshold below 2^50, and
// a shrunk detail between the detail and the threshold.
VELMORA_VECTOR_TARGET bool ShrinkFour(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y) {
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

bool ShrinkFourAllowed() { return sizeof(Sample) == 8 && Velmora_Simd_Has(Velmora_SimdFeature::AVX2); }
#endif

}  // namespace

void Velmora_Wavelet_ShrinkRow(const Velmora_WaveletShrinkJob& job, int32_t y, bool vectors) {
  const int64_t t = job.prepared->percentile[job.layer][job.percentileIndex][0];
  int32_t x = job.x0;
#ifdef VELMORA_WAVELET_X86
  if (vectors && t < (int64_t(1) << 50) && t > -(int64_t(1) << 50)) {
    if (ShrinkEightAllowed()) {
      for (; x + 8 <= job.x1; x += 8)
        if (!ShrinkEight(job, x, y))
          for (int32_t k = x; k < x + 8; ++k) ShrinkPixel(job, k, y);
    }
#ifdef VELMORA_VECTOR_MATH
    else if (ShrinkFourAllowed()) {
      for (; x + 4 <= job.x1; x += 4)
        if (!ShrinkFour(job, x, y))
          for (int32_t k = x; k < x + 4; ++k) ShrinkPixel(job, k, y);
    }
#endif
  }
#else
  (void)vectors;
  (void)t;
#endif
  for (; x < job.x1; ++x) ShrinkPixel(job, x, y);
}

void Velmora_Wavelet_ShrinkThread(void* record) {
  const Velmora_WaveletShrinkJob& job = *static_cast<const Velmora_WaveletShrinkJob*>(record);
  const int32_t height = job.work->height;
  const int32_t first = job.interleaved ? job.y0 : job.firstRow, end = job.interleaved ? job.y1 : job.endRow;
  for (int32_t y = first; y < end; ++y) {
    if ((y & 7) == 0 && Velmora_VIB_ReportProgress(job.progress, job.context, y, height)) return;
    if (job.interleaved) {
      for (int32_t x = job.x0 + job.index; x < job.x1; x += job.count) ShrinkPixel(job, x, y);
      continue;
    }
    Velmora_Wavelet_ShrinkRow(job, y, true);
  }
}
