// SNR equalisation of a whole image against a reference image.
#pragma once

#include "image/core/vib.h"

// Every plane pair of two images of one size (R, G, B, alpha, luminance when
// both have it). Strength 0 (or NaN), a cap of 1 or less, or a reference of
// another size give a clone of the image.
Velmora_VIB* Velmora_VIB_EqualizeSNR(const Velmora_VIB* image, const Velmora_VIB* reference,
                                     Velmora_VIB_ProgressFn progress, void* context, float strength, double cap);
