// Desaturation, cast removal and colour balance of R, G and B in place. The
// weights wR and wB give wG = 1 - wR - wB. A null image is ignored.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// amount 0 (or NaN): R = G = B = weighted grey; otherwise CIELAB a and b scaled by amount.
void Velmora_VIB_Desaturate(Velmora_VIB* image, double amount, double wR, double wB);
// The same on rows first .. end - 1 only, on the calling thread (for callers
// that run their own bands).
void Velmora_VIB_DesaturateRows(Velmora_VIB* image, double amount, double wR, double wB, int32_t first, int32_t end);
// Each channel mixed with the weighted grey: amount 1 keeps the colour, 0 gives grey.
void Velmora_VIB_DesaturateOLD(Velmora_VIB* image, double amount, double wR, double wB);
// R = G = B = CIE lightness L* / 100 of the sRGB luminance, in sample units.
void Velmora_VIB_DesaturatePerceivedSRGBLuminance(Velmora_VIB* image);
// R = G = B = (R + G + B) / 3.
void Velmora_VIB_DesaturateAverage(Velmora_VIB* image);
// R = G = B = the largest of the three.
void Velmora_VIB_DesaturateMax(Velmora_VIB* image);
// Green above both red and blue (NoGreen) or above the smaller (NoYellow) is
// taken out and the pixel brought back to its weighted luminance; every plane
// present is then clamped to [0, maximum - 1].
void Velmora_VIB_NoGreen(Velmora_VIB* image);
void Velmora_VIB_NoYellow(Velmora_VIB* image);
// Each channel stretched so that its maximum, lowered by `percentage` percent,
// reaches the image maximum (for percentages below 100).
void Velmora_VIB_AutoWB(Velmora_VIB* image, int32_t percentage);
// R *= fR, G *= fG, B *= fB, truncated.
void Velmora_VIB_MultiplyChannels(Velmora_VIB* image, double fR, double fG, double fB);
