// Local tone curves from the local histogram. Every pixel computes the exponent
// that would move a local level of the luminance to a target level and votes it
// into every cell of the (2r + 1) x (2r + 1) window around it; each colour
// sample is then raised to its cell's mean exponent: out = max (v / max)^p.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Local level: the compressed local bisection mode of the luminance; target:
// half the range. Exponents are kept within 0.1 .. 10. New image (a full copy
// of the input with new R, G, B). A cancel stops only the rank filter; the
// result is then to be discarded by the caller.
Velmora_VIB* Velmora_VIB_LocalHistogramEqualize(const Velmora_VIB* image, int32_t r, Velmora_VIB_ProgressFn progress,
                                                void* context);

// Local level: the local mode estimate; target: the local mid-range (mean of the
// window minimum and maximum). The exponent is not limited; where the local mode
// reaches the maximum (no exponent moves it) the exponent is 1.
Velmora_VIB* Velmora_VIB_LocalHistogramOptimize(const Velmora_VIB* image, int32_t r, Velmora_VIB_ProgressFn progress,
                                                void* context);

// The vote: for every pixel in row order, each cell within r of it (inside the
// image) adds the pixel's exponent to its single-precision sum (through double)
// and counts the vote. sums and counts hold width x height cells, zeroed here.
void Velmora_VIB_LocalHistogramVote(const double* exponents, int32_t width, int32_t height, int32_t r, float* sums,
                                    int32_t* counts);
