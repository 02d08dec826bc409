// The chroma doubling's four-tap interpolation on 256-bit lanes: 32 outputs
// at once, with exactly the bytes of the plain loops.
#pragma once

#include <cstdint>

// Whether this processor runs the vector doubling.
bool njUpsampleVectorAvailable();
// Whether the lanes take the taps ta .. td: signed bytes, each pair (ta, tb)
// and (tc, td) with magnitudes of at most 128 together, the negative taps of
// at least -24 together and the positive ones of at most 224.
bool njUpsampleTapsFit(int32_t ta, int32_t tb, int32_t tc, int32_t td);
// Outputs 2 x + 3 and 2 x + 4 of row `lin` doubled horizontally (from
// lin[x .. x + 3] with the taps ta .. td, and with them mirrored) for x from 0
// up to a multiple of 32 of at most xmax; returns that multiple. The taps must
// fit (njUpsampleTapsFit).
int32_t njUpsampleHVector(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                          int32_t td);
// o[x] from a[x], b[x], c[x], d[x] with the taps ta .. td for x from 0 up to
// a multiple of 32 of at most w; returns that multiple. The taps must fit.
int32_t njUpsampleVVector(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta,
                          int32_t tb, int32_t tc, int32_t td, uint8_t* o, int32_t w);

#if defined(VELMORA_SIMD_SETS)
// The AVX2 lanes of the two (jpeg_upsample_avx2.cpp).
int32_t njUpsampleHAVX2(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                        int32_t td);
int32_t njUpsampleVAVX2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta, int32_t tb,
                        int32_t tc, int32_t td, uint8_t* o, int32_t w);
#endif
