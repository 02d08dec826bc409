// Products with exponentials truncated toward zero, on the vector units where
// they run, and bit for bit what the C library gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/simd_level.h"

// out[i] = Velmora_VIB_TruncI64(a[i] * std::exp(z[i])) for i < n. Where the
// vector math runs, the exponentials come from it and a product whose
// truncation its error bound leaves open is redone with the C library.
void Velmora_ExactTruncTimesExp(const double* a, const double* z, int64_t* out, size_t n);

#if defined(VELMORA_SIMD_SETS_SYSV)
// The AVX2 lanes (exact_exp_avx2.cpp): kVelmora_ExactExpLanes products from
// a, z into out where the vector exponential's bound settles them, one bit
// per product stored.
constexpr int kVelmora_ExactExpLanes = 8;
unsigned Velmora_ExactTruncTimesExpAVX2(const double* a, const double* z, int64_t* out);
#endif
