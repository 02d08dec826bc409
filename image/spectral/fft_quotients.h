// The FFT convolution's outputs from its tiles' sums: each output is
// (offset weight + sum) / weight truncated toward zero, as the division of
// that whole total gives it (its low 64 bits), for the tile's offset (its
// first sample, taken from every sample before the transform) and the rounded
// sum of the offset samples times the taps.
#pragma once

#include <complex>
#include <cstdint>

#include "image/core/simd_level.h"

// Where weight > 0 and |sum| and weight lie below 2^53; negative: the total
// is. The quotient is offset plus sum / weight rounded down (a total of 0 or
// more) or up (a negative one), and sum / weight truncated comes from the
// doubles (both exact): their rounded quotient of sum / weight = n + r / weight
// (|r| < weight, r of the sign of sum) is no nearer to zero than n (the
// rounding is monotonic and symmetric, and n is a double) and within
// |sum| / weight 2^-53 < 1 / weight of the exact one, so short of the next
// whole number beyond n: it truncates to n. No 64-bit division (several times
// the cost) and none of the total's size.
constexpr int64_t kVelmora_FFT_ExactDoubles = int64_t(1) << 53;
inline int64_t Velmora_FFT_OffsetQuotient(int64_t sum, int64_t offset, int64_t weight, bool negative) {
  const int64_t n = int64_t(double(sum) / double(weight));
  const int64_t r = sum - n * weight;
  const int64_t rounded = negative ? n + (r > 0) : n - (r < 0);
  return int64_t(uint64_t(offset) + uint64_t(rounded));
}

// out[x] for x from 0 on, one weight and offset for all (weight > 0, below
// 2^52): each the quotient as above of row[x]'s part (0: real, 1: imaginary)
// rounded to the nearest whole number (std::nearbyint), four at a time where
// the processor has AVX2 and FMA. Stops before the first four of count with a
// sum of 2^62 or more in magnitude or a quotient of 2^50 (or at once without
// those units): returns how many it did.
constexpr int64_t kVelmora_FFT_QuotientRunWeights = int64_t(1) << 52;
int32_t Velmora_FFT_OffsetQuotients(const std::complex<double>* row, int part, int64_t* out, int32_t count,
                                    int64_t weight, int64_t offset);
#if defined(VELMORA_SIMD_SETS_SYSV)
// The AVX2 lanes of the above (fft_quotients_avx2.cpp), where the switch
// allows AVX2.
int32_t Velmora_FFT_OffsetQuotientsAVX2(const std::complex<double>* row, int part, int64_t* out, int32_t count,
                                        int64_t weight, int64_t offset);
#endif
