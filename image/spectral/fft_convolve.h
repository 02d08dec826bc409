// Convolution with large kernels through the FFT: tiles of the plane are
// transformed (two real tiles packed into one complex one), multiplied by the
// kernel's spectrum and transformed back (overlap-save), on the workers. The
// arithmetic is double precision, so results match the direct sums to within
// rounding (a unit of the last place after truncation), while the cost per
// sample grows with the logarithm of the tile instead of the kernel's area.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Correlation of a w x h plane of doubles (rows `stride` apart) with a kw x kh
// kernel of doubles centred on (kw / 2, kh / 2): out(x, y) = sum over the
// kernel of k(i, j) * in(x - kw/2 + i, y - kh/2 + j), with samples outside the
// plane counting as 0 (so k(0, 0) weighs the upper left neighbour). `out` has
// the same layout as the input and must not alias it. False when the callback
// asked to stop (out is then partly written) or a tile buffer could not be had.
bool Velmora_FFT_CorrelatePlane(const double* in, int32_t w, int32_t h, int32_t stride, const double* kernel,
                                int32_t kw, int32_t kh, double* out, Velmora_VIB_ProgressFn progress, void* context);

// The side of the square tiles used for a kernel of that size (a power of two
// from 32 to 1024 with the least work per sample).
int32_t Velmora_FFT_ConvolveTileSide(int32_t kw, int32_t kh);

// Velmora_VIB_ConvolveChannelWithPSF computed through the FFT: the weighted
// mean of the neighbourhood with the weights of the PSF's red plane >> 4, taps
// outside the image counting in neither sum. New plane (height x stride);
// samples not reached when the callback asks to stop are 0.
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFFFT(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                          const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                          void* context);

// Kernels with more taps than this go through the FFT.
constexpr int32_t kVelmora_FFTConvolveMinTaps = 121;

// The direct sums for small kernels, the FFT above that.
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFAuto(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context);
