// Sub-pixel star paste: a small image drawn at a fractional position with
// bilinear weights, screened (keeping the brighter value) or added.
#pragma once

#include "image/core/vib.h"

// Draw a small star image at a fractional top-left position, per-channel weighted.
void Velmora_VIB_PasteSpecialMultiplyChannel(Velmora_VIB* dst, const Velmora_VIB* star, double x, double y, double wR,
                                             double wG, double wB);
void Velmora_VIB_PasteAdditionChannel(Velmora_VIB* dst, const Velmora_VIB* star, double x, double y, double wR,
                                      double wG, double wB);
