// The colour conversion of the decoder's rows (njYCbCrRow) on vector units,
// one body for every width: sixteen pixels a step (SSSE3) and thirty-two
// (AVX2) in jpeg_pixels_avx2.cpp, sixty-four (AVX-512 with its byte permutes)
// in jpeg_pixels_avx512vbmi.cpp. Each unit gives the loads, the unpacks to
// 16-bit lanes and the saturating packs back to bytes (both within 128-bit
// halves, so that the bytes come out in order) and its interleave of the R, G
// and B bytes into packed RGB; the arithmetic between them is
// njYCbCrRowScalar's, lane by lane. Each file has its own copy (internal
// linkage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/jpeg_pixels.h"
#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

#if defined(VELMORA_SIMD_SETS)
// The rows of njYCbCrRow at each width; each hands the pixels after its last
// whole step to the next narrower row.
void njYCbCrRowAVX2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width);
void njYCbCrRowAVX512VBMI(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width);
#endif

#if defined(__AVX2__)
#include <immintrin.h>

#define NJ_LANES_INLINE __attribute__((always_inline)) inline

namespace {

// The conversion of njYCbCrRowScalar before the clip, on 16-bit lanes: in[0 ..
// 2] hold Y, Cb - 128 and Cr - 128, out[0 .. 2] get R, G and B.
template <class M>
NJ_LANES_INLINE void njConvertLanes(const M in[3], M out[3]) {
  typedef Velmora_Lanes<int16_t, int(sizeof(M))> V;
  const V l = (V)in[0], b = (V)in[1], r = (V)in[2];
  out[0] = (M)(l + r + ((r * 103 + 128) >> 8));
  out[1] = (M)(l - r + ((r * 73 - b * 88 + 128) >> 8));
  out[2] = (M)(l + (b + b) + ((128 - b * 58) >> 8));
}

// The whole steps of a row on unit U; returns the pixels they took.
template <class U>
NJ_LANES_INLINE int32_t njYCbCrSteps(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb,
                                     int32_t width) {
  typedef typename U::V V;
  constexpr int32_t kStep = int32_t(sizeof(V));
  const V zero = U::Zero(), k128 = U::Splat16(128);
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    const V vy = U::Load(y + x), vb = U::Load(cb + x), vr = U::Load(cr + x);
    V out[2][3];  // [half][channel]
    for (int h = 0; h < 2; ++h) {
      const V in[3] = {U::Unpack(h, vy, zero), U::Sub16(U::Unpack(h, vb, zero), k128),
                       U::Sub16(U::Unpack(h, vr, zero), k128)};
      njConvertLanes(in, out[h]);
    }
    U::Interleave(U::Pack(out[0][0], out[1][0]), U::Pack(out[0][1], out[1][1]), U::Pack(out[0][2], out[1][2]),
                  rgb + 3 * (size_t)x);
  }
  return x;
}

// Shuffle masks that spread 16 R, 16 G or 16 B bytes over the 48 bytes of
// packed RGB: mask [part][channel], -128 for bytes of the other channels.
struct njRGBMasks {
  alignas(16) int8_t m[3][3][16];
  constexpr njRGBMasks() : m{} {
    for (int part = 0; part < 3; ++part)
      for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 16; ++q) {
          const int p = part * 16 + q;
          m[part][c][q] = (int8_t)(p % 3 == c ? p / 3 : -128);
        }
  }
};
constexpr njRGBMasks kMasks;

struct njUnit16 {
  typedef __m128i V;
  static NJ_LANES_INLINE V Zero() { return _mm_setzero_si128(); }
  static NJ_LANES_INLINE V Splat16(int16_t v) { return _mm_set1_epi16(v); }
  static NJ_LANES_INLINE V Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
  static NJ_LANES_INLINE V Unpack(int h, V a, V z) { return h ? _mm_unpackhi_epi8(a, z) : _mm_unpacklo_epi8(a, z); }
  static NJ_LANES_INLINE V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  static NJ_LANES_INLINE V Pack(V a, V b) { return _mm_packus_epi16(a, b); }
  static NJ_LANES_INLINE V Mask(int part, int c) { return _mm_load_si128((const __m128i*)kMasks.m[part][c]); }
  static NJ_LANES_INLINE void Interleave(V r, V g, V b, uint8_t* o) {
    for (int part = 0; part < 3; ++part) {
      const V v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, Mask(part, 0)), _mm_shuffle_epi8(g, Mask(part, 1))),
                               _mm_shuffle_epi8(b, Mask(part, 2)));
      _mm_storeu_si128((__m128i*)(o + 16 * part), v);
    }
  }
};

struct njUnit32 {
  typedef __m256i V;
  static NJ_LANES_INLINE V Zero() { return _mm256_setzero_si256(); }
  static NJ_LANES_INLINE V Splat16(int16_t v) { return _mm256_set1_epi16(v); }
  static NJ_LANES_INLINE V Load(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  static NJ_LANES_INLINE V Unpack(int h, V a, V z) {
    return h ? _mm256_unpackhi_epi8(a, z) : _mm256_unpacklo_epi8(a, z);
  }
  static NJ_LANES_INLINE V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static NJ_LANES_INLINE V Pack(V a, V b) { return _mm256_packus_epi16(a, b); }
  // Half by half as sixteen pixels.
  static NJ_LANES_INLINE void Interleave(V r, V g, V b, uint8_t* o) {
    njUnit16::Interleave(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b), o);
    njUnit16::Interleave(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1),
                         o + 48);
  }
};

#if defined(__AVX512VBMI__)
// Byte indices of the two-source byte permutes that interleave 64 R, G and B
// bytes into 192 bytes of packed RGB, 64 at a time: for output block k first
// from R (0 .. 63) and G (64 .. 127), the B bytes left to the second, which
// takes that result (0 .. 63) and B (64 .. 127).
struct njRGBPermutes {
  alignas(64) uint8_t rg[3][64];
  alignas(64) uint8_t b[3][64];
  constexpr njRGBPermutes() : rg{}, b{} {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 64; ++i) {
        const int at = 64 * k + i, pixel = at / 3, channel = at % 3;
        rg[k][i] = (uint8_t)(channel == 0 ? pixel : channel == 1 ? 64 + pixel : 0);
        b[k][i] = (uint8_t)(channel == 2 ? 64 + pixel : i);
      }
  }
};
constexpr njRGBPermutes kPermutes;

struct njUnit64 {
  typedef __m512i V;
  static NJ_LANES_INLINE V Zero() { return _mm512_setzero_si512(); }
  static NJ_LANES_INLINE V Splat16(int16_t v) { return _mm512_set1_epi16(v); }
  static NJ_LANES_INLINE V Load(const uint8_t* p) { return _mm512_loadu_si512((const void*)p); }
  static NJ_LANES_INLINE V Unpack(int h, V a, V z) {
    return h ? _mm512_unpackhi_epi8(a, z) : _mm512_unpacklo_epi8(a, z);
  }
  static NJ_LANES_INLINE V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
  static NJ_LANES_INLINE V Pack(V a, V b) { return _mm512_packus_epi16(a, b); }
  // The byte permutes in place of the shuffles and halves.
  static NJ_LANES_INLINE void Interleave(V r, V g, V b, uint8_t* o) {
    for (int k = 0; k < 3; ++k) {
      const V rg = _mm512_permutex2var_epi8(r, _mm512_load_si512((const void*)kPermutes.rg[k]), g);
      _mm512_storeu_si512((void*)(o + 64 * k),
                          _mm512_permutex2var_epi8(rg, _mm512_load_si512((const void*)kPermutes.b[k]), b));
    }
  }
};
#endif

}  // namespace

#endif
