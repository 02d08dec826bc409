// The weights exp((a^2 + b^2) * beta) of Gaussian windows, several betas at
// once, with the C library's bits.
#pragma once

#include <cstddef>
#include <cstdint>

// Window weights of up to kExpBatchLanes betas: out[k * kExpBatchLanes + l] =
// std::exp(double(a[k]^2 + b[k]^2) * beta[l]) for k < n and l < lanes, bit for
// bit (0 <= a[k], b[k]; other lanes of out are left undefined). Where the
// processor and the C library allow, most values come from a wide, more
// precise evaluation that is accepted only where it proves which double the
// library returns; the others, and every value elsewhere, come from std::exp.
constexpr int kExpBatchLanes = 8;
void Velmora_VIB_ExpSquaredDistances(const double* beta, int lanes, const int32_t* a, const int32_t* b, size_t n,
                                     double* out);

// The same for the lanes l < kExpBatchLanes whose bit is set in mask, each
// written to out[k * outStride + l]; the rest of out is left alone.
void Velmora_VIB_ExpSquaredDistancesMasked(const double* beta, unsigned mask, const int32_t* a, const int32_t* b,
                                           size_t n, double* out, size_t outStride);

// The same for pairs whose every a[k] and b[k] (k < n) is known to lie in
// 0 .. side, so that they need not be looked through for it.
void Velmora_VIB_ExpSquaredDistancesMaskedWithin(const double* beta, unsigned mask, const int32_t* a, const int32_t* b,
                                                 size_t n, int32_t side, double* out, size_t outStride);

// How many of those values the wide evaluation settles (the rest go to
// std::exp); 0 where there is no wide evaluation. For the tests.
size_t Velmora_VIB_ExpSquaredDistancesSettled(const double* beta, int lanes, const int32_t* a, const int32_t* b,
                                              size_t n);

// The width in bits of the wide path the batches take now: 512, 256 or 0 for
// none (the build or the C library lacks it, or the instruction-set switch
// allows neither). For the tests.
int Velmora_VIB_ExpBatchWidth();
