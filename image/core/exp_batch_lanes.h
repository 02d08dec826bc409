// What the wide evaluations of the window weights share (exp_batch.cpp holds
// the reasoning): the table of 2^(j/64), the per-thread list of values left
// to the library, and the two bodies, AVX-512 (eight lanes in one vector) and
// AVX2 with FMA (the same eight lanes in two vectors of four). Both do the
// same operations lane by lane, so they settle the same values with the same
// bits; only the processors they run on differ.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS_X64) && defined(__GNUC__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#define VELMORA_EXP_WIDE 1

// The widest window side the products cover.
constexpr int32_t kExpBatchMaxSide = 32;

// 2^(j/64), j = 0 .. 63, as hi + lo.
struct Velmora_ExpBatchTable {
  double hi[64], lo[64];
  Velmora_ExpBatchTable();
};
const Velmora_ExpBatchTable& Velmora_ExpBatch_Table();

// Room for one bit per lane of each of n distances (the lanes the wide
// evaluation leaves open), the calling thread's own.
uint8_t* Velmora_ExpBatch_OpenLanes(size_t n);
// The open lanes' weights from std::exp, with the argument the library is
// given everywhere, fl(d2 beta[l]); returns how many values the wide
// evaluation settled.
size_t Velmora_ExpBatch_FromLibrary(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                    const uint8_t* open, double* out, size_t outStride);

// The lanes' weights of one block of betas (see Velmora_VIB_ExpSquaredDistancesMasked),
// the pairs' every a[k] and b[k] within 0 .. side <= kExpBatchMaxSide; each
// returns how many values the wide evaluation settled. beta[l] is read for
// the lanes in the mask only.
size_t Velmora_ExpBatch_Block512(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride);
size_t Velmora_ExpBatch_Block256(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride);
// The largest of a[k] and b[k], k < n; -1 where one is negative (AVX-512).
int32_t Velmora_ExpBatch_Side512(const int32_t* a, const int32_t* b, size_t n);

#endif
