// Luminance masks: mix another version of a picture into an image with a weight
// that follows brightness (mode 1 shadows, 2 highlights, 3 both extremes,
// 4 mid-tones, 5 and 6 the inverted 1 and 2). Power <= 0 pastes other whole.
#pragma once

#include "image/core/vib.h"

void Velmora_VIB_LumaMask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power);
void Velmora_VIB_LumaMaskWithReference(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                       int mode, double power);
// The same as the general operation with mode 2 and mode 1.
void Velmora_VIB_LumaMaskWithReferenceHighlights(Velmora_VIB* image, const Velmora_VIB* other,
                                                 const Velmora_VIB* reference, double power);
void Velmora_VIB_LumaMaskWithReferenceShadows(Velmora_VIB* image, const Velmora_VIB* other,
                                              const Velmora_VIB* reference, double power);
