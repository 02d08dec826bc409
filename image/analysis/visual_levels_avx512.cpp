// The AVX-512 lanes of the visual levels. This file is compiled for AVX-512
// as a whole (image/CMakeLists.txt) and runs only where the processor has it;
// it uses nothing from other headers but types and the vector lanes, so none
// of its code can stand in for another file's.
#include "image/analysis/visual_levels.h"

#include "image/analysis/visual_levels_body.h"

#if defined(VELMORA_VECTOR_WIDE)

bool Velmora_VIB_VisualLevelsWideBuilt() { return true; }

unsigned Velmora_VIB_VisualLevelsWide(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, double inverseMax,
                                      double m) {
  return VisualLanes<Velmora_Vec8<2>>(src, dst, inverseMax, m);
}

#else

bool Velmora_VIB_VisualLevelsWideBuilt() { return false; }

unsigned Velmora_VIB_VisualLevelsWide(const Velmora_VIB_Sample*, Velmora_VIB_Sample*, double, double) { return 0; }

#endif
