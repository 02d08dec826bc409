// The AVX-512 lanes of the visual levels, compiled for AVX-512 as a whole
// (visual_levels_lanes.h).
#include "image/analysis/visual_levels.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include "image/analysis/visual_levels_lanes.h"

unsigned Velmora_VIB_VisualLevelsAVX512(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, double inverseMax,
                                        double m) {
  return VisualLanes<Velmora_Vec8<2>>(src, dst, inverseMax, m);
}
#endif
