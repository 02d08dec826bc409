// Luminance masks: mix another version of a picture into an image with a weight
// that follows brightness (mode 1 shadows, 2 highlights, 3 both extremes,
// 4 mid-tones, 5 and 6 the inverted 1 and 2). Power <= 0 pastes other whole.
#pragma once

#include "image/core/vib.h"

void Velmora_VIB_LumaMask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power);
void Velmora_VIB_LumaMaskWithReference(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                       int mode, double power);
// The weight curve of a luminance mask, w(s) = trunc((s / max)^power x max)
// for brightness s of an image of that maximum, and what can be known of it
// before any pixel: the levels 0 .. zeroTo weigh 0 without a power (zeroTo
// -1: none do), and the powers of s / max in [vectorLow, vectorHigh] may come
// from the vector math, their truncation checked against its error bound
// (the rest come from the C library). The same weights either way.
struct Velmora_VIB_LumaWeight {
  double power, r, m;
  double zeroTo;
  double vectorLow, vectorHigh;
};
// For power > 0; the rows function below takes the image's weight curve.
Velmora_VIB_LumaWeight Velmora_VIB_LumaWeightOf(const Velmora_VIB* image, double power);

// The general operation on rows first .. end - 1 only, on the calling thread,
// for images that share width, height and stride (callers that run their own
// bands); weight from Velmora_VIB_LumaWeightOf(image, power). Power <= 0
// pastes those rows of other (every plane both have).
void Velmora_VIB_LumaMaskWithReferenceRows(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                           int mode, const Velmora_VIB_LumaWeight& weight, int32_t first, int32_t end);

// Two masks one after the other on rows first .. end - 1, as two calls of the
// rows function would apply them, for powers > 0 and modes 1 .. 6, with
// other and reference not the image itself.
void Velmora_VIB_LumaMaskPairWithReferenceRows(Velmora_VIB* image, const Velmora_VIB* other,
                                               const Velmora_VIB* reference, int modeA,
                                               const Velmora_VIB_LumaWeight& weightA, int modeB,
                                               const Velmora_VIB_LumaWeight& weightB, int32_t first, int32_t end);

// The same as the general operation with mode 2 and mode 1.
void Velmora_VIB_LumaMaskWithReferenceHighlights(Velmora_VIB* image, const Velmora_VIB* other,
                                                 const Velmora_VIB* reference, double power);
void Velmora_VIB_LumaMaskWithReferenceShadows(Velmora_VIB* image, const Velmora_VIB* other,
                                              const Velmora_VIB* reference, double power);
