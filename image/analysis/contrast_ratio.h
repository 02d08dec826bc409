// Gain maps from two contrast maps: the per-pixel ratio of a numerator map to
// a denominator map in 1/32768 steps, scaled so that its mean is a chosen
// level. The wavelet tools build their guide and noise gain maps with it.
#pragma once

#include "image/core/vib.h"

// (num << 15) / den (integer division) where both are nonzero, else 0, then
// every value times width x height x (level / sum of the values), truncated.
// The image argument gives width, height and stride. Null when every ratio is
// 0 (nothing to scale by) or when the callback, asked every eighth row, says
// stop. New plane (height x stride, Velmora_VIB_PlaneFree).
Velmora_VIB_Sample* Velmora_VIB_ContrastRatioMap(const Velmora_VIB* image, const Velmora_VIB_Sample* num,
                                                 const Velmora_VIB_Sample* den, Velmora_VIB_Sample level,
                                                 Velmora_VIB_ProgressFn progress, void* context);
