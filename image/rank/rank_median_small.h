// Medians of the 3 x 3 and 5 x 5 windows, computed for eight neighbouring
// pixels at a time with min / max selection instead of the sliding list.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// Exact medians of the 1 x 1, 3 x 3 and 5 x 5 windows of row y (radius 0 .. 2),
// vectorised across the row: the same values as the sliding window.
void Velmora_VIB_MedianSmallRow(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                                int32_t stride, int32_t radius, int32_t y);

// The 3 x 3 medians of rows y and y + 1 (y + 1 < height) at once, the same
// values as two calls of the row function with radius 1.
void Velmora_VIB_MedianSmallRowPair(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                    int32_t height, int32_t stride, int32_t y);
