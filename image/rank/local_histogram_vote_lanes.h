// The chunks of the exponent vote (local_histogram_vote.cpp) on vectors of
// any width, one body compiled for AVX2 in local_histogram_vote_avx2.cpp and
// for AVX-512 in local_histogram_vote_avx512.cpp. Each file has its own copy
// (internal linkage).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

// Cells 0 .. cells (a multiple of 64, the chunk) of one row take the votes
// padded[cx + j], j = 0 .. 2 reach, each added through double. moderate: every
// vote of the row is 0 or of a magnitude within 2^-60 .. 2^60.
typedef void (*Velmora_VoteChunksFn)(const double* padded, int32_t cells, int32_t reach, bool moderate, float* sums);

#if defined(VELMORA_SIMD_SETS_SYSV)
void Velmora_VoteChunksAVX2(const double* padded, int32_t cells, int32_t reach, bool moderate, float* sums);
void Velmora_VoteChunksAVX512(const double* padded, int32_t cells, int32_t reach, bool moderate, float* sums);
#endif

namespace {

constexpr int32_t kVoteChunk = 64;  // cells a pass keeps in registers

// Floats to doubles, lane by lane. GCC 12 builds the 128-bit to 256-bit
// conversion of __builtin_convertvector from two 128-bit conversions, a store
// and an insert, and the accumulators of a chunk then spill: the one
// instruction for it, where the file's set has it.
template <typename D, typename F>
VELMORA_LANES_INLINE D VoteWiden(F f) {
#if defined(__AVX__)
  if constexpr (sizeof(F) == 16 && sizeof(D) == 32) {
    const __m256d d = _mm256_cvtps_pd(__m128(f));
    D out;
    static_assert(sizeof out == sizeof d);
    __builtin_memcpy(&out, &d, sizeof out);
    return out;
  }
#endif
  return __builtin_convertvector(f, D);
}

// Each sum through double and back to float per vote, on lanes of DoubleBytes
// bytes of doubles. With kHeld, moderate rows keep the sums as doubles that
// hold floats instead: a sum s of the binade 2^e is rounded to the float grid
// there (ulp 2^(e - 23), ties to even) by adding and taking away
// C = 1.5 2^(e + 29), whose binade has that ulp and whose last bit is even; C
// comes from s's sign and exponent. This is the float conversion for every s
// in the float's normal range or 0, which moderate votes keep the sums in
// (they stay multiples of 2^-112 and far below 2^128); other rows take the
// conversions. (kHeld wants a register for each of a chunk's vectors.)
template <int DoubleBytes, bool kHeld>
VELMORA_LANES_INLINE void VoteChunksLanes(const double* padded, int32_t cells, int32_t reach, bool moderate,
                                          float* sums) {
  typedef Velmora_Lanes<double, DoubleBytes> D;
  typedef Velmora_Lanes<float, DoubleBytes / 2> F;
  typedef Velmora_Lanes<int64_t, DoubleBytes> I;
  constexpr int L = kVelmora_LaneCount<D>, kVectors = kVoteChunk / L;
  const I signAndExponent = Velmora_LanesSplat<I>(int64_t(0xfff0000000000000ull));
  const D k = Velmora_LanesSplat<D>(805306368.0);  // 1.5 2^29
  for (int32_t c0 = 0; c0 < cells; c0 += kVoteChunk) {
    if (kHeld && moderate) {
      D acc[kVectors];
#pragma GCC unroll 16
      for (int32_t i = 0; i < kVectors; ++i) acc[i] = VoteWiden<D>(Velmora_LanesLoad<F>(sums + c0 + L * i));
      for (int32_t j = 0; j <= 2 * reach; ++j) {
        const double* v = padded + c0 + j;
#pragma GCC unroll 16
        for (int32_t i = 0; i < kVectors; ++i) {
          const D sum = acc[i] + Velmora_LanesLoad<D>(v + L * i);
          const D e = (D)((I)sum & signAndExponent);
          acc[i] = Velmora_LanesMulAdd(e, k, sum) - e * k;
        }
      }
#pragma GCC unroll 16
      for (int32_t i = 0; i < kVectors; ++i) Velmora_LanesStore(sums + c0 + L * i, __builtin_convertvector(acc[i], F));
      continue;
    }
    F acc[kVectors];
#pragma GCC unroll 16
    for (int32_t i = 0; i < kVectors; ++i) acc[i] = Velmora_LanesLoad<F>(sums + c0 + L * i);
    for (int32_t j = 0; j <= 2 * reach; ++j) {
      const double* v = padded + c0 + j;
#pragma GCC unroll 16
      for (int32_t i = 0; i < kVectors; ++i)
        acc[i] = __builtin_convertvector(VoteWiden<D>(acc[i]) + Velmora_LanesLoad<D>(v + L * i), F);
    }
#pragma GCC unroll 16
    for (int32_t i = 0; i < kVectors; ++i) Velmora_LanesStore(sums + c0 + L * i, acc[i]);
  }
}

}  // namespace
