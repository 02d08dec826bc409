// The inverse DCT of two data units side by side on sixteen 32-bit lanes,
// compiled for AVX-512 as a whole (jpeg_idct_lanes.h).
#include "formats/jpeg_idct_lanes.h"

#if defined(VELMORA_SIMD_SETS)

namespace {

// Two data units side by side on sixteen lanes: vector i holds row (or
// coefficient) i of the first unit in its low half and of the second in its
// high half, and every step works on each half as the eight-lane one does.
#define NJ_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// GCC 12's own 512-bit intrinsics pass a deliberately undefined vector as the
// unused source of their masked forms, which its uninitialised-value warnings
// report at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

NJ_AVX512 void njTranspose16(__m512i r[8]) {
  const __m512i t0 = _mm512_unpacklo_epi32(r[0], r[1]), t1 = _mm512_unpackhi_epi32(r[0], r[1]);
  const __m512i t2 = _mm512_unpacklo_epi32(r[2], r[3]), t3 = _mm512_unpackhi_epi32(r[2], r[3]);
  const __m512i t4 = _mm512_unpacklo_epi32(r[4], r[5]), t5 = _mm512_unpackhi_epi32(r[4], r[5]);
  const __m512i t6 = _mm512_unpacklo_epi32(r[6], r[7]), t7 = _mm512_unpackhi_epi32(r[6], r[7]);
  const __m512i u0 = _mm512_unpacklo_epi64(t0, t2), u1 = _mm512_unpackhi_epi64(t0, t2);
  const __m512i u2 = _mm512_unpacklo_epi64(t1, t3), u3 = _mm512_unpackhi_epi64(t1, t3);
  const __m512i u4 = _mm512_unpacklo_epi64(t4, t6), u5 = _mm512_unpackhi_epi64(t4, t6);
  const __m512i u6 = _mm512_unpacklo_epi64(t5, t7), u7 = _mm512_unpackhi_epi64(t5, t7);
  // Within each half: the low 128 bits of both sources, then the high ones.
  const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  r[0] = _mm512_permutex2var_epi64(u0, low, u4);
  r[1] = _mm512_permutex2var_epi64(u1, low, u5);
  r[2] = _mm512_permutex2var_epi64(u2, low, u6);
  r[3] = _mm512_permutex2var_epi64(u3, low, u7);
  r[4] = _mm512_permutex2var_epi64(u0, high, u4);
  r[5] = _mm512_permutex2var_epi64(u1, high, u5);
  r[6] = _mm512_permutex2var_epi64(u2, high, u6);
  r[7] = _mm512_permutex2var_epi64(u3, high, u7);
}

NJ_AVX512 bool njWithin16(const __m512i v[8], int32_t limit) {
  __m512i hi = v[0], lo = v[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) {
    hi = _mm512_max_epi32(hi, v[i]);
    lo = _mm512_min_epi32(lo, v[i]);
  }
  return (_mm512_cmpgt_epi32_mask(hi, _mm512_set1_epi32(limit)) |
          _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(-limit), lo)) == 0;
}

// Two rows of bytes from the two halves of q.
NJ_AVX512 void njStoreTwoRows(__m128i q, uint8_t* o, int32_t stride) {
  _mm_storel_epi64((__m128i*)o, q);
  _mm_storel_epi64((__m128i*)(o + stride), _mm_unpackhi_epi64(q, q));
}

void njIDCTPairOfUnits(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  __m512i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    v[i] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256((const __m256i*)(a + 8 * i))),
                              _mm256_loadu_si256((const __m256i*)(b + 8 * i)), 1);
  if (!njWithin16(v, kRowLimit)) {
    njIDCTAVX2(a, outA, strideA);
    njIDCTAVX2(b, outB, strideB);
    return;
  }
  njClear(a);
  njClear(b);
  njTranspose16(v);
  njLanes16 c[8];
  njCast(v, c);
  njRowPass(c);
  njCast(c, v);
  njTranspose16(v);
  if (!njWithin16(v, kColumnLimit)) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      _mm256_storeu_si256((__m256i*)(a + 8 * i), _mm512_castsi512_si256(v[i]));
      _mm256_storeu_si256((__m256i*)(b + 8 * i), _mm512_extracti64x4_epi64(v[i], 1));
    }
    njIDCTColumnsScalar(a, outA, strideA);
    njIDCTColumnsScalar(b, outB, strideB);
    njClear(a);
    njClear(b);
    return;
  }
  njCast(v, c);
  njColumnPass(c);
  njCast(c, v);
  const __m512i order = _mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const __m512i* r = v + 4 * h;
    const __m512i bytes = _mm512_permutexvar_epi32(
        order, _mm512_packus_epi16(_mm512_packs_epi32(r[0], r[1]), _mm512_packs_epi32(r[2], r[3])));
    const size_t row = (size_t)(4 * h);
    njStoreTwoRows(_mm512_castsi512_si128(bytes), outA + row * (size_t)strideA, strideA);
    njStoreTwoRows(_mm512_extracti32x4_epi32(bytes, 1), outA + (row + 2) * (size_t)strideA, strideA);
    njStoreTwoRows(_mm512_extracti32x4_epi32(bytes, 2), outB + row * (size_t)strideB, strideB);
    njStoreTwoRows(_mm512_extracti32x4_epi32(bytes, 3), outB + (row + 2) * (size_t)strideB, strideB);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void njIDCTPairAVX512(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  njIDCTPairOfUnits(a, outA, strideA, b, outB, strideB);
}

#endif
