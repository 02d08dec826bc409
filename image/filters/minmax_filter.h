// Window minimum (erosion), maximum (dilation) and mid-range of R, G and B.
// Windows are cut at the image border, never extended; the minimum starts at
// the image's maximum sample value and the maximum at 0. The result is a clone
// of the source with R, G, B overwritten (null when the copy cannot be made).
#pragma once

#include "image/core/vib.h"

Velmora_VIB* Velmora_VIB_MinFilter(const Velmora_VIB* image, int32_t radius);
Velmora_VIB* Velmora_VIB_MaxFilter(const Velmora_VIB* image, int32_t radius);
// (minimum + maximum) / 2, integer division.
Velmora_VIB* Velmora_VIB_MinMaxFilter(const Velmora_VIB* image, int32_t radius);
// Windows of 2 (a / 2) + 1 columns by 2 (b / 2) + 1 rows.
Velmora_VIB* Velmora_VIB_MinFilterNonSquare(const Velmora_VIB* image, int32_t a, int32_t b);
Velmora_VIB* Velmora_VIB_MaxFilterNonSquare(const Velmora_VIB* image, int32_t a, int32_t b);
