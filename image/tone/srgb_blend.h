// The adaptive stretch's final blend: each R, G, B sample s decoded from sRGB
// (s / max clamped into 0 .. 1), re-encoded with gamma 2.2, and blended with
// the sample itself.
#pragma once

#include "image/core/vib.h"

// In place: s := trunc(lin(t)^(1/2.2) x (blend x max) + s (1 - blend)) with
// t = s / max clamped into 0 .. 1, lin(t) = t / 12.92 up to 0.04045 and
// ((t + 0.055) / 1.055)^2.4 above, each power as the C library computes it.
void Velmora_VIB_SRGBRegammaBlend(Velmora_VIB* image, double blend);
