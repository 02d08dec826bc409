// Inpainting of data gaps (transparent pixels): the gaps are filled from their
// rims inward by geometric means of known pixels mirrored across every gap run
// along the rows and the columns, then the filled pixels get a fine detail
// band no stronger than half the spread of the image's own.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// New image (alpha and luminance copied from the input). map: one byte per
// pixel, W bytes a row, 0 = gap, 255 = known; every accepted gap pixel becomes
// 255. The callback gets (accepted so far, gaps on entry) before every row and
// column of a pass; a stop returns the input with only the detail step applied
// to the gaps. The input is not changed.
Velmora_VIB* Velmora_VIB_HealInpainting(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                        uint8_t* map);
