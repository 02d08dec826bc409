// The interior rows of the contrast maps, compiled for AVX2 as a whole
// (contrast_map_lanes.h).
#include "image/analysis/contrast_map_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
void Velmora_VIB_ContrastInteriorRowAVX2(const Velmora_VIB_Sample* up2, const Velmora_VIB_Sample* up,
                                         const Velmora_VIB_Sample* p, const Velmora_VIB_Sample* down,
                                         const Velmora_VIB_Sample* down2, Velmora_VIB_Sample* out, int32_t x0,
                                         int32_t x1) {
  InteriorLanes<4, false>(up2, up, p, down, down2, out, x0, x1);
}
#endif
