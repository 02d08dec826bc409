// The lanes of the vignetting fit's flatness scores (vignetting_flatness.h),
// one body on vectors of any width: compiled at the baseline's width in
// vignetting_flatness.cpp, for AVX2 in vignetting_flatness_avx2.cpp and for
// AVX-512 in vignetting_flatness_avx512.cpp. Each lane is the scalar chain of
// its centre: the same divisions, sums, minima and maxima in the same order,
// so every width gives the same floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

#if defined(__SSE__)
#include <immintrin.h>
#endif

// One call of a body: lanes 0 .. n-1 take the centres whose windows start at
// window + lane; it leaves each lane's sum, lo and hi and answers the rejected
// lanes' bits. It may stop once every lane of live (bits) is rejected: the
// other sums are then unused.
typedef uint32_t (*Velmora_FlatnessLanesFn)(const float* values, int32_t w, int32_t h, const float* window,
                                            size_t stride, uint32_t live, float loStart, float hiStart, float* sum,
                                            float* lo, float* hi);

#if defined(VELMORA_SIMD_SETS_SYSV)
// One and two vectors of eight lanes (AVX2) and of sixteen (AVX-512).
uint32_t Velmora_FlatnessLanesAVX2(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                   uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi);
uint32_t Velmora_FlatnessLanesTwoAVX2(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                      uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi);
uint32_t Velmora_FlatnessLanesAVX512(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                     uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi);
uint32_t Velmora_FlatnessLanesTwoAVX512(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                        uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi);
#endif

namespace {

// Bit l: lane l of v is below zero (the sign test of each width's compare
// and mask move; a loop over the lanes elsewhere).
template <typename V>
VELMORA_LANES_INLINE uint32_t FlatnessNegative(V v) {
#if defined(__AVX512F__)
  if constexpr (sizeof(V) == 64) return uint32_t(_mm512_cmp_ps_mask((__m512)v, _mm512_setzero_ps(), _CMP_LT_OQ));
#endif
#if defined(__AVX__)
  if constexpr (sizeof(V) == 32)
    return uint32_t(_mm256_movemask_ps(_mm256_cmp_ps((__m256)v, _mm256_setzero_ps(), _CMP_LT_OQ)));
#endif
#if defined(__SSE__)
  if constexpr (sizeof(V) == 16) return uint32_t(_mm_movemask_ps(_mm_cmplt_ps((__m128)v, _mm_setzero_ps())));
#endif
  uint32_t bits = 0;
  for (int k = 0; k < kVelmora_LaneCount<V>; ++k) bits |= uint32_t(v[k] < 0.0f) << k;
  return bits;
}

// N vectors of Bytes bytes of lanes.
template <int Bytes, int N>
VELMORA_LANES_INLINE uint32_t FlatnessLanes(const float* values, int32_t w, int32_t h, const float* window,
                                            size_t stride, uint32_t live, float loStart, float hiStart, float* sum,
                                            float* lo, float* hi) {
  typedef Velmora_Lanes<float, Bytes> V;
  constexpr int L = kVelmora_LaneCount<V>;
  V s[N], l[N], u[N], least[N];
#pragma GCC unroll 8
  for (int g = 0; g < N; ++g) {
    s[g] = Velmora_LanesSplat<V>(0.0f);
    l[g] = Velmora_LanesSplat<V>(loStart);
    u[g] = Velmora_LanesSplat<V>(hiStart);
    least[g] = Velmora_LanesSplat<V>(0.0f);
  }
  uint32_t bad = 0;
  for (int32_t y = 0; y < h; ++y) {
    const float* t = window + size_t(y) * stride;
    const float* v = values + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const V vx = Velmora_LanesSplat<V>(v[x]);
#pragma GCC unroll 8
      for (int g = 0; g < N; ++g) {
        const V d = Velmora_LanesLoad<V>(t + x + L * g);
        const V q = vx / d;
        s[g] += q;
        l[g] = Velmora_LanesMin(q, l[g]);
        u[g] = Velmora_LanesMax(q, u[g]);
        least[g] = Velmora_LanesMin(d, least[g]);
      }
    }
    bad = 0;
#pragma GCC unroll 8
    for (int g = 0; g < N; ++g) bad |= FlatnessNegative(least[g]) << (L * g);
    if ((bad & live) == live) return bad;
  }
#pragma GCC unroll 8
  for (int g = 0; g < N; ++g) {
    Velmora_LanesStore(sum + L * g, s[g]);
    Velmora_LanesStore(lo + L * g, l[g]);
    Velmora_LanesStore(hi + L * g, u[g]);
  }
  return bad;
}

}  // namespace
