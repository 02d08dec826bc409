// Gradient-magnitude filters: new images whose R, G, B hold |Gx| + |Gy| (Sobel,
// Prewitt, normalised afterwards) or the fractional-order gradient; border
// samples where the stencil does not fit keep the source values.
#pragma once

#include "image/core/vib.h"

Velmora_VIB* Velmora_VIB_Sobel(const Velmora_VIB* image);
// Weights 3, 10, 3 with each sum divided by 16.
Velmora_VIB* Velmora_VIB_Prewitt(const Velmora_VIB* image);
// Grünwald-Letnikov difference of the given order (four terms), magnitude
// scaled by the largest so far and raised to the power.
Velmora_VIB* Velmora_VIB_FractionalDiff(const Velmora_VIB* image, double order, double power);
