// The inverse DCT on eight 32-bit lanes, and on sixteen for two data units at
// once: one body on a unit of either width (njIDCTUnits), instantiated in
// jpeg_idct_avx2.cpp and jpeg_idct_avx512.cpp, each compiled for its
// instruction set as a whole, with its own copy of the code here. The plain transform computes in 64 bits; 32-bit
// lanes give the same values wherever no step leaves 32 bits, which a bound on the inputs of each pass guarantees:
// every intermediate is a fixed linear form of the pass's eight inputs (plus rounding constants), so its magnitude is
// at most the sum of its weights times the largest input. Only the two products by 181 come near the limit; they are
// formed as (181 s + 128) >> 8 = s + ((128 - 75 s) >> 8), which is the same value, so that the passes take inputs of
// magnitude up to kRowLimit (coefficients) and kColumnLimit (row pass results). Data units beyond either limit (only
// hostile files have them: an 8-bit image gives coefficients of about 1100
// and row results of about 12000 at most) take the plain pass. The all-zero
// shortcuts of the plain transform give what the full steps give, so the
// lanes do not take them. The loops over the eight vectors are unrolled, so
// that the vectors stay in registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "formats/jpeg_pixels.h"
#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

#if defined(VELMORA_SIMD_SETS)
// The transforms of jpeg_idct_vector.h, AVX2 and AVX-512 (with AVX2).
void njIDCTBlockAVX2(int32_t* block, uint8_t* out, int32_t stride);
void njIDCTPairAVX512(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB);
#endif

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

constexpr int32_t kRowLimit = 2727;
constexpr int32_t kColumnLimit = 21819;

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

#define NJ_LANES __attribute__((always_inline)) inline

// (181 s + 128) >> 8, formed without 181 s.
template <class V>
NJ_LANES V njTimes181(V s) {
  return s + ((128 - s * 75) >> 8);
}

// One pass of the transform on lanes: c[k] holds input k of each lane's row
// or column. The inputs are scaled up by 2^kIn (the constant term also gets
// kBias); the products of each rotation get kRound and are scaled down by
// 2^kDown; the outputs are scaled down by 2^kOut and get kLevel.
template <int kIn, int kBias, int kRound, int kDown, int kOut, int kLevel, class V>
NJ_LANES void njPass(V c[8]) {
  V x0, x1, x2, x3, x4, x5, x6, x7, x8;
  x1 = c[4] << kIn;
  x2 = c[6];
  x3 = c[2];
  x4 = c[1];
  x5 = c[7];
  x6 = c[5];
  x7 = c[3];
  x0 = (c[0] << kIn) + kBias;
  x8 = (x4 + x5) * W7 + kRound;
  x4 = (x8 + x4 * (W1 - W7)) >> kDown;
  x5 = (x8 - x5 * (W1 + W7)) >> kDown;
  x8 = (x6 + x7) * W3 + kRound;
  x6 = (x8 - x6 * (W3 - W5)) >> kDown;
  x7 = (x8 - x7 * (W3 + W5)) >> kDown;
  x8 = x0 + x1;
  x0 = x0 - x1;
  x1 = (x3 + x2) * W6 + kRound;
  x2 = (x1 - x2 * (W2 + W6)) >> kDown;
  x3 = (x1 + x3 * (W2 - W6)) >> kDown;
  x1 = x4 + x6;
  x4 = x4 - x6;
  x6 = x5 + x7;
  x5 = x5 - x7;
  x7 = x8 + x3;
  x8 = x8 - x3;
  x3 = x0 + x2;
  x0 = x0 - x2;
  x2 = njTimes181(x4 + x5);
  x4 = njTimes181(x4 - x5);
  c[0] = ((x7 + x1) >> kOut) + kLevel;
  c[1] = ((x3 + x2) >> kOut) + kLevel;
  c[2] = ((x0 + x4) >> kOut) + kLevel;
  c[3] = ((x8 + x6) >> kOut) + kLevel;
  c[4] = ((x8 - x6) >> kOut) + kLevel;
  c[5] = ((x0 - x4) >> kOut) + kLevel;
  c[6] = ((x3 - x2) >> kOut) + kLevel;
  c[7] = ((x7 - x1) >> kOut) + kLevel;
}

// The row pass: c[k] holds coefficient k of each lane's row.
template <class V>
NJ_LANES void njRowPass(V c[8]) {
  njPass<11, 128, 0, 0, 8, 0>(c);
}

// The column pass: c[k] holds row k of each lane's column; the results with
// the level shift ((x >> 14) + 128), before clipping.
template <class V>
NJ_LANES void njColumnPass(V c[8]) {
  njPass<8, 8192, 4, 3, 14, 128>(c);
}

// Eight vectors as another type of the same size (the bits unchanged).
template <class To, class From>
NJ_LANES void njCast(const From* in, To* out) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) out[i] = (To)in[i];
}

// The unit of one data unit on eight lanes (AVX2): vector i holds row (or
// coefficient) i. A unit gives its vectors V, the lanes Lanes of the same
// size for the passes' arithmetic (the vector extensions' own operators, so
// that the passes take the instructions of the file they are inlined into),
// and the steps that move whole rows.
struct njUnit8 {
  static constexpr int kUnits = 1;
  typedef __m256i V;
  typedef Velmora_Lanes<int32_t, 32> Lanes;
  static NJ_LANES void Load(int32_t* const* blocks, V v[8]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_si256((const __m256i*)(blocks[0] + 8 * i));
  }
  static NJ_LANES void Spill(const V v[8], int32_t* const* blocks) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256((__m256i*)(blocks[0] + 8 * i), v[i]);
  }
  // True when some lane of m is not zero.
  static NJ_LANES bool Any(Lanes m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }
  // The rows of bytes, clipped to 0 .. 255 by the saturating packs.
  static NJ_LANES void StoreBytes(const V v[8], uint8_t* const* outs, const int32_t* strides) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const size_t stride = (size_t)strides[0];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const __m256i* r = v + 4 * h;
      const __m256i bytes = _mm256_permutevar8x32_epi32(
          _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3])), order);
      const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
      uint8_t* o = outs[0] + (size_t)(4 * h) * stride;
      _mm_storel_epi64((__m128i*)o, lo);
      _mm_storel_epi64((__m128i*)(o + stride), _mm_unpackhi_epi64(lo, lo));
      _mm_storel_epi64((__m128i*)(o + 2 * stride), hi);
      _mm_storel_epi64((__m128i*)(o + 3 * stride), _mm_unpackhi_epi64(hi, hi));
    }
  }
  // Data units beyond the row pass's limit: the plain transform.
  static NJ_LANES void Apart(int32_t* const* blocks, uint8_t* const* outs, const int32_t* strides) {
    njIDCTBlockScalar(blocks[0], outs[0], strides[0]);
  }
};

// The shuffles of the transpose, lane i of the result from lane index(i) of
// a followed by b (n lanes each). kWide 0, on 32-bit lanes: within each
// 128-bit block, its low (kHigh 0) or high pair of lanes of a and b
// interleaved. On 64-bit lanes, kWide 1: the same with single lanes; kWide 2:
// within each 256-bit half, its low or high pair of a, then that of b.
template <int kWide, int kHigh>
constexpr int njShuffleIndex(int i, int n) {
  if (kWide == 0) return (i & 1 ? n : 0) + (i & ~3) + 2 * kHigh + ((i & 3) >> 1);
  if (kWide == 1) return (i & 1 ? n : 0) + (i & ~1) + kHigh;
  return (i & 2 ? n : 0) + (i & ~3) + 2 * kHigh + (i & 1);
}

template <int kWide, int kHigh, class L, int... I>
NJ_LANES L njShuffleOf(L a, L b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, njShuffleIndex<kWide, kHigh>(I, int(sizeof...(I)))...);
}

template <int kWide, int kHigh, class L>
NJ_LANES L njShuffle(L a, L b) {
  if constexpr (kWide == 0) {
    return njShuffleOf<kWide, kHigh>(a, b, std::make_integer_sequence<int, int(sizeof(L) / 4)>());
  } else {
    typedef Velmora_Lanes<int64_t, int(sizeof(L))> Q;
    return (L)njShuffleOf<kWide, kHigh>((Q)a, (Q)b, std::make_integer_sequence<int, int(sizeof(L) / 8)>());
  }
}

// Each 8 x 8 block of 32-bit lanes (one per 256-bit half of the eight
// vectors) transposed.
template <class L>
NJ_LANES void njTranspose(L r[8]) {
  L t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = njShuffle<0, 0>(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = njShuffle<0, 1>(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 2
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = njShuffle<1, 0>(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = njShuffle<1, 1>(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = njShuffle<1, 0>(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = njShuffle<1, 1>(t[4 * i + 1], t[4 * i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[i] = njShuffle<2, 0>(u[i], u[i + 4]);
    r[i + 4] = njShuffle<2, 1>(u[i], u[i + 4]);
  }
}

// True when every lane of the eight vectors lies within [-limit, limit].
template <class U>
NJ_LANES bool njWithin(const typename U::Lanes c[8], int32_t limit) {
  typedef typename U::Lanes L;
  L hi = c[0], lo = c[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) {
    hi = Velmora_LanesMax(hi, c[i]);
    lo = Velmora_LanesMin(lo, c[i]);
  }
  return !U::Any((L)((hi > Velmora_LanesSplat<L>(limit)) | (lo < Velmora_LanesSplat<L>(-limit))));
}

NJ_LANES void njClear(int32_t* block) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256((__m256i*)(block + 8 * i), _mm256_setzero_si256());
}

// The transform of U::kUnits data units side by side (blocks[u] their
// coefficients, cleared afterwards; outs[u] and strides[u] their pixels).
template <class U>
NJ_LANES void njIDCTUnits(int32_t* const* blocks, uint8_t* const* outs, const int32_t* strides) {
  typename U::V v[8];
  U::Load(blocks, v);
  typename U::Lanes c[8];
  njCast(v, c);
  if (!njWithin<U>(c, kRowLimit)) {
    U::Apart(blocks, outs, strides);
    for (int u = 0; u < U::kUnits; ++u) njClear(blocks[u]);
    return;
  }
  for (int u = 0; u < U::kUnits; ++u) njClear(blocks[u]);
  njTranspose(c);  // c[k]: coefficient k of every row
  njRowPass(c);
  njTranspose(c);  // c[k]: row k, a column per lane
  if (!njWithin<U>(c, kColumnLimit)) {
    njCast(c, v);
    U::Spill(v, blocks);
    for (int u = 0; u < U::kUnits; ++u) {
      njIDCTColumnsScalar(blocks[u], outs[u], strides[u]);
      njClear(blocks[u]);
    }
    return;
  }
  njColumnPass(c);
  njCast(c, v);
  U::StoreBytes(v, outs, strides);
}

NJ_LANES void njIDCTAVX2(int32_t* block, uint8_t* out, int32_t stride) { njIDCTUnits<njUnit8>(&block, &out, &stride); }

}  // namespace

#endif
