// The vector form of the separable blur's two passes for 64-bit samples on
// processors with AVX2 (eight samples at a time where AVX-512 is there). It
// covers weights that are symmetric, not negative and sum to at most 2^16,
// over samples in [-2^30, 2^30): there a pair of symmetric taps sums to a
// 32-bit value, so w * (a + b) is one 32x32->64 multiply, no sum can wrap, and
// the truncating quotient comes exactly from a double product (see
// blur_vector.cpp). Inside that range the samples are the
// same as the tap-by-tap filter's; outside it the callers keep the plain loops.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// At most this many taps take the vector form.
constexpr int32_t kVelmora_BlurVectorMaxTaps = 63;

// True when the processor and the weights (taps odd) allow the vector form.
bool Velmora_VIB_BlurVectorUsable(const Velmora_VIB_Sample* weights, int32_t taps);

// True when every sample of src[0 .. n) lies in [-2^30, 2^30).
bool Velmora_VIB_BlurVectorInRange(const Velmora_VIB_Sample* src, int32_t n);

// The interior of one row, out[x] for x in [e, width - e) (taps = 2e + 1):
// sum of w[j] src[x - e + j] over sum(w), truncating. The weights passed
// Velmora_VIB_BlurVectorUsable and the row Velmora_VIB_BlurVectorInRange.
void Velmora_VIB_BlurVectorRow(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* out, int32_t width,
                               const Velmora_VIB_Sample* w, int32_t taps);

// One output row of the pass along the columns: out[x] for x in [0, width) is
// (sum over k of pairW[k] (pairA[k][x] + pairB[k][x]) + sum over k of
// oneW[k] one[k][x]) / wsum, truncating; wsum in [1, 2^16], weights as
// above, every row in range. Streams the row past the caches when it is aligned.
void Velmora_VIB_BlurVectorColumn(const Velmora_VIB_Sample* const* pairA, const Velmora_VIB_Sample* const* pairB,
                                  const Velmora_VIB_Sample* pairW, int32_t pairs, const Velmora_VIB_Sample* const* one,
                                  const Velmora_VIB_Sample* oneW, int32_t ones, Velmora_VIB_Sample wsum,
                                  Velmora_VIB_Sample* out, int32_t width);

// Whether the passes take eight samples at a time where the processor allows
// (the default); returns whether they now do. For tests of the four-sample
// passes on processors with AVX-512.
bool Velmora_VIB_BlurVectorWide(bool allowed);
