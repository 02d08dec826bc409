// Medians of the 3 x 3 and 5 x 5 windows, computed for many neighbouring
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

// Most rows of the 3 x 3 median computed together (a fourth row makes more
// rows streamed at once and runs slower on full-size images).
constexpr int32_t kVelmora_VIB_MedianSmallRowsMax = 3;

// The 3 x 3 medians of rows y .. y + count - 1 (count 1 .. the most above, the
// rows below height), the same values as count calls of the row function with
// radius 1.
void Velmora_VIB_MedianSmallRows(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                                 int32_t stride, int32_t y, int32_t count);
