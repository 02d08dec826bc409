// The AVX-512 rows of the CIELAB inheritance's vector pass. This file is
// compiled for AVX-512 as a whole (image/CMakeLists.txt) and runs only where
// the processor has it; it uses nothing from other headers but types and the
// vector lanes, so none of its code can stand in for another file's.
#include "image/colour/cielab_vector.h"

#include "image/colour/cielab_vector_body.h"

#if defined(VELMORA_VECTOR_WIDE)

bool Velmora_VIB_CIELABWideBuilt() { return true; }

int32_t Velmora_VIB_CIELABWideRow(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left) {
  typedef Velmora_Vec8<2> Wide;  // sixteen pixels per step
  return lightness ? Lanes<Wide, true>(job, y, left) : Lanes<Wide, false>(job, y, left);
}

int32_t Velmora_VIB_CIELABWideSaturateRow(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                          double scale, double amount, int32_t* left) {
  typedef Velmora_Vec8<2> Wide;
  return SaturateLanes<Wide>(planes, row, width, scale, amount, left);
}

#else

bool Velmora_VIB_CIELABWideBuilt() { return false; }

int32_t Velmora_VIB_CIELABWideRow(const Velmora_VIB_CIELABJob*, bool, int32_t, int32_t*) { return -1; }

int32_t Velmora_VIB_CIELABWideSaturateRow(Velmora_VIB_Sample* const[3], uint32_t, int32_t, double, double, int32_t*) {
  return -1;
}

#endif
