// Eight pixels of a wavelet layer's shrinkage at once, compiled for AVX-512
// as a whole (wavelet_shrink_lanes.h).
#include "tools/wavelet/wavelet_shrink_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
#include <immintrin.h>

#define VELMORA_SHRINK_INLINE __attribute__((always_inline)) inline

namespace {

typedef Velmora_VIB_Sample Sample;

// Full-mask forms of the conversions, absolute values and truncations (the
// plain ones start from an undefined vector, which GCC 12 warns about).
VELMORA_SHRINK_INLINE __m512i AbsI64(__m512i v) { return _mm512_mask_abs_epi64(v, 0xFF, v); }
VELMORA_SHRINK_INLINE __m512d TruncPd(__m512d v) {
  return _mm512_mask_roundscale_pd(v, 0xFF, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
VELMORA_SHRINK_INLINE __m512d ToPd(__m512i v) { return _mm512_mask_cvtepi64_pd(_mm512_setzero_pd(), 0xFF, v); }
VELMORA_SHRINK_INLINE __m512i ToI64(__m512d v) { return _mm512_mask_cvttpd_epi64(_mm512_setzero_si512(), 0xFF, v); }

}  // namespace

// Eight neighbouring pixels of a row (x .. x + 7) shrunk at once on AVX-512:
// every lane does ShrinkPixel's operations in its order (products, sums and
// truncations each rounded on its own, no fused multiply-adds), so the
// samples are the same. False, with nothing written, where a lane leaves the
// range in which the vector conversions and truncations are exact (samples,
// sums or levels too large, or not finite): ShrinkPixel takes those pixels.
bool Velmora_Wavelet_ShrinkEightAVX512(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y) {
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

#endif
