// The separable filter under the fractional Gaussian blur: the radius and the
// integer weights of the blur and of its second-order companion, the band
// worker that runs a weight vector along the rows and then the columns, and
// the second-order companion of one plane.
#pragma once

#include "image/core/vib.h"
#include "image/core/workers.h"

// sqrt(12 ln 2): the radius per unit of sigma.
constexpr double kVelmora_BlurRadiusPerSigma = 2.884053773201766;

// r = trunc(sigma * 2.884053773201766 + 1); below 2 the blurs copy.
int32_t Velmora_VIB_BlurRadius(double sigma);

// The radius to filter a plane of the image with: r, but never more than one
// past the longer side (taps that far out never fall inside the image, so the
// result is the same).
int32_t Velmora_VIB_BlurRadiusFor(const Velmora_VIB* image, double sigma);

// The 2r - 1 CPU weights floor(256 * 2^(-d^2/sigma^2)) for d = 1-r .. r-1 into
// out (which holds at least 2r - 1 entries); returns the tap count 2r - 1.
int32_t Velmora_VIB_BlurWeights(double sigma, int32_t r, Velmora_VIB_Sample* out);

// The second-order weights trunc((d + sigma) * (2^(-d^2/sigma^2) * 256 q * (d - sigma))),
// q = 1 / sigma^2, for d = 1-r .. r-1; returns the tap count 2r - 1.
int32_t Velmora_VIB_SecondOrderWeights(double sigma, int32_t r, Velmora_VIB_Sample* out);

// The separable band worker: for the rows of its band it filters along the rows
// with the job's weights, then along the columns with the same weights; each
// output is sum(w * v) / sum(w) over the taps inside the image (truncating);
// where the in-image weights sum to 0 the output is 0. Before each of its rows it
// calls progress(context, row, height) and stops at a nonzero answer, leaving
// the rows of its band it did not reach 0.
void Velmora_VIB_FractionalGaussianBlurChannelThreadHorizontal(void* job);

// Runs the separable filter of the given weights (taps odd) over a plane of the
// image's geometry on all workers; returns a new plane (the caller frees it).
Velmora_VIB_Sample* Velmora_VIB_SeparableFilterChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* weights, int32_t taps,
                                                       Velmora_VIB_ProgressFn progress, void* context);

// The second-order companion (a scaled second derivative of the Gaussian) of one
// plane; a copy when r < 2. Nothing is clamped.
Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianSecondOrderChannel(const Velmora_VIB* image,
                                                                     const Velmora_VIB_Sample* plane,
                                                                     Velmora_VIB_ProgressFn progress, void* context,
                                                                     double sigma);
