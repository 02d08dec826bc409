// The mean of the median half of the 5 x 5, 5 x 1 and 1 x 5 windows, computed
// for many neighbouring pixels at a time instead of with the sliding list.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Whether a window of the half sizes rx, ry has rows here: 2 x 2, 2 x 0, 0 x 2.
bool Velmora_VIB_CentralMeanSmallFits(int32_t rx, int32_t ry);

// The means of row y for such a window (coordinates clamped to the plane's
// edges): the sum of the 2f + 1 values around the median (f = N / 4 of the
// window's N samples) divided by 2f + 1, truncated, as the list gives them.
void Velmora_VIB_CentralMeanSmallRow(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                     int32_t height, int32_t stride, int32_t rx, int32_t ry, int32_t y);
