// Masks of image defects. A mask is an image of the picture's size whose red,
// green and blue samples are equal: 0 not selected, the maximum fully
// selected, values between partial weights; a pixel counts as selected when
// its red sample is nonzero. The detectors here write only 0 and the maximum,
// leave their argument unchanged and return a new image (Velmora_VIB_Free).
#pragma once

#include "image/core/vib.h"

// Per colour plane: the maximum where some in-image 8-neighbour differs from
// the pixel by more than trunc(t x maximum), else 0 (a clone of the image).
Velmora_VIB* Velmora_DustAndScratchesMask(const Velmora_VIB* image, double t);

// Bright columns (rows): a 3 x 7 line filter, clamp, normalise, tag the pixels
// above the level below which the fraction f lies, then a one-dimensional
// opening of radius n / 2 along the columns (rows), which keeps only tagged
// runs at least n / 2 * 2 + 1 long. Null for a null image.
Velmora_VIB* Velmora_VerticalBandingMask(const Velmora_VIB* image, int n, double f);
Velmora_VIB* Velmora_HorizontalBandingMask(const Velmora_VIB* image, int n, double f);

// Clone of the mask with every interior sample cleared whose eight
// neighbours are 0 in its plane (each colour plane by itself); the outermost
// rows and columns are copied unchanged.
Velmora_VIB* Velmora_RemoveSolorPixelsMask(const Velmora_VIB* mask);

// Specks against the 3 x 3 median: an interior pixel whose normalised median
// difference differs from one of its four direct neighbours' by more than a
// (red plane decides); the outermost rows and columns keep the image samples.
Velmora_VIB* Velmora_VIB_SingleSpecksMask(const Velmora_VIB* image, Velmora_VIB_Sample a);

// Dark and bright specks against a Gaussian blur (sigma 1.5): an interior pixel
// whose difference exceeds all eight neighbours' by more than a.
Velmora_VIB* Velmora_VIB_SingleSpecksMask2(const Velmora_VIB* image, Velmora_VIB_Sample a);
