// The inverse DCT of two data units side by side on sixteen 32-bit lanes,
// compiled for AVX-512 as a whole (jpeg_idct_lanes.h).
#include "formats/jpeg_idct_lanes.h"

#if defined(VELMORA_SIMD_SETS)

namespace {

// GCC 12's own 512-bit intrinsics pass a deliberately undefined vector as the
// unused source of their masked forms, which its uninitialised-value warnings
// report at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Two data units side by side on sixteen lanes: vector i holds row (or
// coefficient) i of the first unit in its low half and of the second in its
// high half, and every step works on each half as the eight-lane unit's does
// (njUnit8, jpeg_idct_lanes.h).
struct njUnit16 {
  static constexpr int kUnits = 2;
  typedef __m512i V;
  typedef Velmora_Lanes<int32_t, 64> Lanes;
  static NJ_LANES void Load(int32_t* const* blocks, V v[8]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
      v[i] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256((const __m256i*)(blocks[0] + 8 * i))),
                                _mm256_loadu_si256((const __m256i*)(blocks[1] + 8 * i)), 1);
  }
  static NJ_LANES void Spill(const V v[8], int32_t* const* blocks) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      _mm256_storeu_si256((__m256i*)(blocks[0] + 8 * i), _mm512_castsi512_si256(v[i]));
      _mm256_storeu_si256((__m256i*)(blocks[1] + 8 * i), _mm512_extracti64x4_epi64(v[i], 1));
    }
  }
  static NJ_LANES bool Any(Lanes m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
  // Two rows of bytes from the two halves of q.
  static NJ_LANES void StoreTwoRows(__m128i q, uint8_t* o, size_t stride) {
    _mm_storel_epi64((__m128i*)o, q);
    _mm_storel_epi64((__m128i*)(o + stride), _mm_unpackhi_epi64(q, q));
  }
  static NJ_LANES void StoreBytes(const V v[8], uint8_t* const* outs, const int32_t* strides) {
    const __m512i order = _mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const size_t strideA = (size_t)strides[0], strideB = (size_t)strides[1];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const __m512i* r = v + 4 * h;
      const __m512i bytes = _mm512_permutexvar_epi32(
          order, _mm512_packus_epi16(_mm512_packs_epi32(r[0], r[1]), _mm512_packs_epi32(r[2], r[3])));
      const size_t row = (size_t)(4 * h);
      StoreTwoRows(_mm512_castsi512_si128(bytes), outs[0] + row * strideA, strideA);
      StoreTwoRows(_mm512_extracti32x4_epi32(bytes, 1), outs[0] + (row + 2) * strideA, strideA);
      StoreTwoRows(_mm512_extracti32x4_epi32(bytes, 2), outs[1] + row * strideB, strideB);
      StoreTwoRows(_mm512_extracti32x4_epi32(bytes, 3), outs[1] + (row + 2) * strideB, strideB);
    }
  }
  // A pair beyond the row pass's limit: each unit on eight lanes.
  static NJ_LANES void Apart(int32_t* const* blocks, uint8_t* const* outs, const int32_t* strides) {
    njIDCTAVX2(blocks[0], outs[0], strides[0]);
    njIDCTAVX2(blocks[1], outs[1], strides[1]);
  }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void njIDCTPairAVX512(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  int32_t* const blocks[2] = {a, b};
  uint8_t* const outs[2] = {outA, outB};
  const int32_t strides[2] = {strideA, strideB};
  njIDCTUnits<njUnit16>(blocks, outs, strides);
}

#endif
