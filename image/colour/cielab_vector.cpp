// The vector pass of the CIELAB inheritance (see cielab_vector.h and, for
// the lanes and their bound, cielab_vector_lanes.h): the choice of rows, the
// AVX2 rows in cielab_vector_avx2.cpp, the AVX-512 rows in
// cielab_vector_avx512.cpp.
#include "image/colour/cielab_vector.h"
#include "image/core/simd_level.h"

#include "image/core/vector_math.h"

namespace {

// Every column of a row left to the per-pixel code.
int32_t LeaveAll(int32_t width, int32_t* left) {
  for (int32_t x = 0; x < width; ++x) left[x] = x;
  return width;
}

}  // namespace

#if defined(VELMORA_VECTOR_MATH)

namespace {

typedef int32_t (*RowFn)(const Velmora_VIB_CIELABJob*, bool, int32_t, int32_t*);
typedef int32_t (*SaturateRow)(Velmora_VIB_Sample* const[3], uint32_t, int32_t, double, double, int32_t*);

// The generic rows leave every column: a caller that did not ask
// Velmora_VIB_CIELABVectorUsable() first still never runs a path the
// processor (or the switch) does not allow.
int32_t GenericRow(const Velmora_VIB_CIELABJob* job, bool, int32_t, int32_t* left) {
  return LeaveAll(job->width, left);
}
int32_t GenericSaturateRow(Velmora_VIB_Sample* const[3], uint32_t, int32_t width, double, double, int32_t* left) {
  return LeaveAll(width, left);
}

}  // namespace

bool Velmora_VIB_CIELABVectorUsable() { return sizeof(Velmora_VIB_Sample) == 8 && Velmora_VectorMath_Usable(); }

int32_t Velmora_VIB_CIELABVectorRow(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left) {
  const RowFn row = sizeof(Velmora_VIB_Sample) == 8
                        ? Velmora_Simd_Pick<RowFn>(GenericRow, Velmora_VIB_CIELABRowAVX2, Velmora_VIB_CIELABRowAVX512)
                        : GenericRow;
  return row(job, lightness, y, left);
}

int32_t Velmora_VIB_CIELABSaturateRow(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width, double scale,
                                      double amount, int32_t* left) {
  const SaturateRow rows = sizeof(Velmora_VIB_Sample) == 8
                               ? Velmora_Simd_Pick<SaturateRow>(GenericSaturateRow, Velmora_VIB_CIELABSaturateRowAVX2,
                                                                Velmora_VIB_CIELABSaturateRowAVX512)
                               : GenericSaturateRow;
  return rows(planes, row, width, scale, amount, left);
}

#else

bool Velmora_VIB_CIELABVectorUsable() { return false; }

int32_t Velmora_VIB_CIELABSaturateRow(Velmora_VIB_Sample* const[3], uint32_t, int32_t width, double, double,
                                      int32_t* left) {
  return LeaveAll(width, left);
}

int32_t Velmora_VIB_CIELABVectorRow(const Velmora_VIB_CIELABJob* job, bool, int32_t, int32_t* left) {
  return LeaveAll(job->width, left);
}

#endif
