// The AVX-512 rows of the CIELAB inheritance's vector pass, compiled for
// AVX-512 as a whole (cielab_vector_lanes.h).
#include "image/colour/cielab_vector.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include "image/colour/cielab_vector_lanes.h"

namespace {

typedef Velmora_Vec8<2> Sixteen;  // sixteen pixels per step, two AVX-512 vectors

}  // namespace

int32_t Velmora_VIB_CIELABRowAVX512(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left) {
  return lightness ? Lanes<Sixteen, true>(job, y, left) : Lanes<Sixteen, false>(job, y, left);
}

int32_t Velmora_VIB_CIELABSaturateRowAVX512(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                            double scale, double amount, int32_t* left) {
  return SaturateLanes<Sixteen>(planes, row, width, scale, amount, left);
}

#endif
