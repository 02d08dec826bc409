// The AVX2 rows of the CIELAB inheritance's vector pass, compiled for AVX2
// as a whole (cielab_vector_lanes.h).
#include "image/colour/cielab_vector.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include "image/colour/cielab_vector_lanes.h"

namespace {

typedef Velmora_Vec<4> Sixteen;  // sixteen pixels per step, four AVX2 vectors

}  // namespace

int32_t Velmora_VIB_CIELABRowAVX2(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left) {
  return lightness ? Lanes<Sixteen, true>(job, y, left) : Lanes<Sixteen, false>(job, y, left);
}

int32_t Velmora_VIB_CIELABSaturateRowAVX2(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                          double scale, double amount, int32_t* left) {
  return SaturateLanes<Sixteen>(planes, row, width, scale, amount, left);
}

#endif
