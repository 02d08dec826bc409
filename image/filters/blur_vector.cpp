// The choice between the AVX2 and AVX-512 passes of the separable blur (see
// blur_vector.h; the passes in blur_vector_lanes.h).
#include "image/filters/blur_vector.h"

#include <cstdint>

#include "image/core/simd_level.h"
#include "image/filters/blur_vector_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)

namespace {

constexpr Sample kMaxWeightSum = Sample(1) << 16;

// The two passes of one width.
struct Passes {
  bool (*row)(const Sample*, const Sample*, int32_t*, int32_t, const Sample*, int32_t, double*);
  void (*columns)(const int32_t* const*, const Sample*, int32_t, bool, Sample, Sample* const*, int32_t, int32_t);
};
constexpr Passes kAVX2{Velmora_VIB_BlurVectorRowAVX2, Velmora_VIB_BlurVectorColumnsAVX2};
constexpr Passes kAVX512{Velmora_VIB_BlurVectorRowAVX512, Velmora_VIB_BlurVectorColumnsAVX512};

// The widest passes allowed now, null where none is.
const Passes* Chosen() { return Velmora_Simd_Pick<const Passes*>(nullptr, &kAVX2, &kAVX512); }

}  // namespace

bool Velmora_VIB_BlurVectorUsable(const Sample* weights, int32_t taps) {
  if (!Chosen() || sizeof(Sample) != 8 || taps < 3 || taps > kVelmora_BlurVectorMaxTaps || (taps & 1) == 0)
    return false;
  Sample sum = 0;
  for (int32_t j = 0; j < taps; ++j) {
    if (weights[j] < 0 || weights[j] > kMaxWeightSum || weights[j] != weights[taps - 1 - j]) return false;
    sum += weights[j];
  }
  return sum > 0 && sum <= kMaxWeightSum;
}

bool Velmora_VIB_BlurVectorRow(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                               int32_t taps, double* scratch) {
  const Passes* passes = Chosen();
  return passes && passes->row(src, ahead, out, width, w, taps, scratch);
}

void Velmora_VIB_BlurVectorColumns(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric, Sample wsum,
                                   Sample* const* out, int32_t count, int32_t width) {
  if (const Passes* passes = Chosen()) passes->columns(rows, w, n, symmetric, wsum, out, count, width);
}

#else

// Without the per-set files the callers keep the plain loops; these are never reached.
bool Velmora_VIB_BlurVectorUsable(const Sample*, int32_t) { return false; }
bool Velmora_VIB_BlurVectorRow(const Sample*, const Sample*, int32_t*, int32_t, const Sample*, int32_t, double*) {
  return false;
}
void Velmora_VIB_BlurVectorColumns(const int32_t* const*, const Sample*, int32_t, bool, Sample, Sample* const*, int32_t,
                                   int32_t) {}

#endif
