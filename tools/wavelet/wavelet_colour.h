// The colour of the wavelet denoiser's whole-image preview: S takes the
// CIELAB chroma of the image's SNR equalisation against S, strip by strip of
// rows so that only a strip's planes are held instead of the image's.
#pragma once

#include "image/core/vib.h"

// S's colour from the visual-map equalisation of the image against S
// (strength q, cap 100000), capped; S has the image's geometry. False,
// nothing done, for images too small for the strips. When the callback asks
// to stop, S is left partly coloured (the caller drops it).
bool Velmora_Wavelet_ColourInStrips(const Velmora_VIB* image, Velmora_VIB* s, float q, Velmora_VIB_ProgressFn progress,
                                    void* context);

// The same with one equalisation after the other through the plane
// operations (every build; the GPU builds run this one). For the tests.
bool Velmora_Wavelet_ColourInStripsOneByOne(const Velmora_VIB* image, Velmora_VIB* s, float q,
                                            Velmora_VIB_ProgressFn progress, void* context);
