// The PSF convolution of Velmora_VIB_ConvolveChannelWithPSF (weights = the
// PSF's red samples >> 4, PSF(0, 0) on the upper-left neighbour, taps outside
// the image in neither sum) for large kernels, through the FFT.
//
// The weighted sum of every output comes from overlap-save tiles: each tile of
// the plane, with the kernel's margin around it, is transformed in double
// precision (two real tiles per complex transform, as its real and imaginary
// parts; rows, then strips of columns, each strip transformed, multiplied by
// the kernel's spectrum and transformed back while it is in the cache), then
// the rows transformed back. The divisor, the sum of the weights that fall
// inside the image, is a rectangle of the kernel and comes exact from the kernel's prefix sums, so the border
// normalisation of the direct form holds exactly. Results match the direct form within 1 (rounding of the sum), at a
// cost per sample that does not grow with the kernel.
#pragma once

#include <cstdint>
#include <memory>

#include "image/core/vib.h"

// A kernel prepared for repeated convolutions (its spectrum at the tile size,
// its prefix sums). Small kernels take the direct form, where it is faster.
struct Velmora_PSFConvolver;

// Taps (kernel width x height) from which the automatic choice takes the FFT
// (one thread, 1 megapixel: equal at 7 x 7, the FFT 5 times faster at 15 x 15).
constexpr int64_t kVelmora_PSFConvolver_FFTMinTaps = 100;

enum Velmora_PSFConvolver_Path { VELMORA_PSF_PATH_AUTO = 0, VELMORA_PSF_PATH_DIRECT = 1, VELMORA_PSF_PATH_FFT = 2 };

// Prepares the PSF image's kernel (the PSF is copied; it may be freed after).
Velmora_PSFConvolver* Velmora_PSFConvolver_New(const Velmora_VIB* psf, Velmora_PSFConvolver_Path path);
void Velmora_PSFConvolver_Free(Velmora_PSFConvolver* convolver);
bool Velmora_PSFConvolver_UsesFFT(const Velmora_PSFConvolver* convolver);
// Owns a convolver: frees it when it goes out of scope, also when a job gives
// up on a failed allocation (Velmora_VIB_GiveUpScope).
struct Velmora_PSFConvolver_Release {
  void operator()(Velmora_PSFConvolver* convolver) const { Velmora_PSFConvolver_Free(convolver); }
};
using Velmora_PSFConvolver_Held = std::unique_ptr<Velmora_PSFConvolver, Velmora_PSFConvolver_Release>;
// Plain arithmetic (true): one butterfly at a time and the sums divided in
// 128 bits, as the transforms were first written; the tests hold the vector
// butterflies and the narrow division to it. Affects every convolver.
void Velmora_PSFConvolver_SetPlainArithmetic(bool plain);

// New plane (stride x height samples) of the image's shape; an image of fewer
// than 2 pixels is copied. The first run at a new size prepares the kernel's
// spectrum (on the calling thread). Progress and cancel through the callback; a
// cancelled call still returns its plane, the tiles not reached left 0.
Velmora_VIB_Sample* Velmora_PSFConvolver_Run(Velmora_PSFConvolver* convolver, const Velmora_VIB* image,
                                             const Velmora_VIB_Sample* plane, Velmora_VIB_ProgressFn progress,
                                             void* context);

// One-shot forms: always through the FFT, or the automatic choice.
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFByFFT(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                            const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                            void* context);
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFAuto(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context);
