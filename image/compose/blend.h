// Whole-image blends: percentage mix, soft light, luminance overlay, mask combination.
#pragma once

#include <cstdint>

#include "image/compose/paste.h"

// New images: a clone of a with p percent of b mixed in (integer arithmetic).
Velmora_VIB* Velmora_VIB_BlendPow(const Velmora_VIB* a, const Velmora_VIB* b, int percent);
Velmora_VIB* Velmora_VIB_Blend(const Velmora_VIB* a, const Velmora_VIB* b, int percent);
Velmora_VIB* Velmora_VIB_SoftLight(const Velmora_VIB* base, const Velmora_VIB* blend);
Velmora_VIB_Sample Velmora_VIB_Overlay_DoPixel(Velmora_VIB_Sample a, Velmora_VIB_Sample b, int bits);
void Velmora_VIB_Overlay(Velmora_VIB* image, const Velmora_VIB* other);
Velmora_VIB* Velmora_VIB_CombineByMask(const Velmora_VIB* a, const Velmora_VIB* b, const Velmora_VIB* mask);
