// Running window minimum and maximum along the rows or the columns of a plane
// (van Herk / Gil-Werman: three comparisons per sample whatever the window).
// The window of sample i is i - r .. i + r cut at the plane's edge; the
// identity value takes part in every window, so a minimum never exceeds it and
// a maximum never falls below it (pass the largest sample for a plain minimum).
// The result equals the direct scan of every window exactly.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

enum Velmora_Extreme { Velmora_Extreme_Min, Velmora_Extreme_Max };

// dst[y][x] = extreme(identity, src[y][x - r .. x + r] inside the row).
// src and dst may not overlap; both have the given stride. Runs on the workers.
void Velmora_VIB_RunningExtremeRows(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                    int32_t height, int32_t stride, int32_t r, Velmora_Extreme which,
                                    Velmora_VIB_Sample identity);

// dst[y][x] = extreme(identity, src[y - r .. y + r][x] inside the column).
void Velmora_VIB_RunningExtremeColumns(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                       int32_t height, int32_t stride, int32_t r, Velmora_Extreme which,
                                       Velmora_VIB_Sample identity);
