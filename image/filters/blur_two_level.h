// The AVX2 forms of the two-level blur's row counts and column sums
// (blur_two_level_avx2.cpp), chosen by blur_two_level.cpp where the switch
// allows AVX2: the same sums as its generic forms, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/simd_level.h"

// Columns summed in registers along y.
constexpr int32_t kVelmora_TwoLevelBlock = 8;

#if defined(VELMORA_SIMD_SETS_SYSV)
// acc[x] = sum over the taps of w[j] where set[x + j] (all ones for a set
// sample, else 0), x < n: on 32-bit lanes any weights, on 16-bit ones weights
// whose total lies below 2^16.
void Velmora_VIB_TwoLevelCountRowAVX2(int32_t* acc, const int32_t* set, const int32_t* w, int32_t taps, int32_t n);
void Velmora_VIB_TwoLevelCountRowAVX2(int32_t* acc, const uint16_t* set, const uint16_t* w, int32_t taps, int32_t n);
// The weighted column sums of two blocks of kVelmora_TwoLevelBlock columns,
// the second `apart` doubles after the first, into out[0 .. 15]: out[k] =
// w[0] v(0, k) + sum over d = 1 .. e of w[d] (v(-d, k) + v(d, k)), v(j, k) =
// block[at[j] + k].
void Velmora_VIB_TwoLevelColumnBlockPairAVX2(const double* block, size_t apart, const int32_t* at, const double* w,
                                             int32_t e, double* out);
#endif
