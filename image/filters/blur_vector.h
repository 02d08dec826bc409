// The vector form of the separable blur's two passes for 64-bit samples on
// processors with AVX2 and FMA (eight samples at a time where AVX-512 F and DQ
// are there). It covers weights that are symmetric, not negative and sum to at
// most 2^16, over samples in [-2^30, 2^30): there every weighted sum is an
// integer of magnitude at most 2^46, so the passes add in doubles without
// rounding, and the truncating quotient comes exactly from one product (see
// blur_vector.cpp). The rows between the passes, quotients of such sums, lie
// in [-2^30, 2^30) too and are kept as 32-bit integers. Inside that range the
// samples are the same as the tap-by-tap filter's; outside it the callers keep
// the plain loops.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// At most this many taps take the vector form.
constexpr int32_t kVelmora_BlurVectorMaxTaps = 63;

// The pass along the columns makes at most this many output rows in one sweep
// over its input rows (each input line is then fetched once for all of them).
constexpr int32_t kVelmora_BlurVectorGroup = 4;

// True when the processor and the weights (taps odd) allow the vector form.
bool Velmora_VIB_BlurVectorUsable(const Velmora_VIB_Sample* weights, int32_t taps);

// One row along x, every column: out[x] = sum of w[j] src[x - e + j] over the
// taps inside the row (taps = 2e + 1) divided by the sum of those taps'
// weights, truncating (0 where that sum is 0). scratch holds
// width doubles and 8 more on either side. The row of width samples at ahead
// (one the caller filters later) is fetched into the caches meanwhile. False
// when a sample of the row lies outside [-2^30, 2^30); out is then undefined.
bool Velmora_VIB_BlurVectorRow(const Velmora_VIB_Sample* src, const Velmora_VIB_Sample* ahead, int32_t* out,
                               int32_t width, const Velmora_VIB_Sample* w, int32_t taps, double* scratch);

// count (1 .. kVelmora_BlurVectorGroup; 1 unless symmetric) output rows of
// the pass along the columns from rows of Velmora_VIB_BlurVectorRow:
// out[i][x] for x in [0, width) is sum over k < n of w[k] rows[i + k][x],
// divided by wsum (in [1, 2^16]), truncating. symmetric: w is symmetric and n
// odd (the taps are then added in pairs). Streams the rows past the caches
// where they are aligned (the caller fences them).
void Velmora_VIB_BlurVectorColumns(const int32_t* const* rows, const Velmora_VIB_Sample* w, int32_t n, bool symmetric,
                                   Velmora_VIB_Sample wsum, Velmora_VIB_Sample* const* out, int32_t count,
                                   int32_t width);
