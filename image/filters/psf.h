// Point-spread-function generators: the Airy pattern of a circular aperture
// and the column-normalised PSF of a motion streak.
#pragma once

#include "image/core/vib.h"

// width x height image, R = G = B up to rounding, of the given depth: the
// magnitude of the Fourier transform of a disk of the given radius (pixels,
// drawn with 16 x 16 subsamples per pixel) with the zero frequency moved to the
// centre, under a window that falls as exp(-4 d / (width / 2)). Sizes that are
// not powers of two give a black image. Reports to the application's progress
// function (image/core/app_progress.h) through the transform. Nothing is clamped to
// the new maximum.
Velmora_VIB* Velmora_VIB_GenerateAiryDisk(int32_t width, int32_t height, int32_t bits, int32_t radius);

// Clone whose every column of R, G and B holds (grey << bits) / S, with grey =
// (R + G + B) / 3 and S the column's sum of grey (1 for a black column): each
// column sums to about 2^bits.
Velmora_VIB* Velmora_VIB_GenerateMotionBlurPSF(const Velmora_VIB* image);
