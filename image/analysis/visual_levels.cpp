// The sRGB-encoded levels of the visual contrast maps (see visual_levels.h).
#include "image/analysis/visual_levels.h"
#include "image/core/simd_level.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "image/core/vector_math.h"

namespace {

typedef Velmora_VIB_Sample Sample;

double Unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double Level(Sample v, double inverseMax) {
  double t = double(v) * inverseMax;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return t;
}

Sample Encoded(Sample v, double inverseMax, double m) {
  const double t = Level(v, inverseMax);
  return Sample(Unit(t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t) * m);
}

#if defined(VELMORA_VECTOR_MATH)

constexpr bool kWordSamples = std::is_same_v<Sample, int64_t>;

// Eight lanes per step on AVX2, sixteen on AVX-512.
constexpr int32_t kNarrowLanes = 8, kWideLanes = 16;

// Steps of `lanes` samples from x on; the lanes a step leaves go to the
// formula. Returns where the steps ended.
template <typename Step>
int32_t Steps(const Sample* src, Sample* dst, int32_t x, int32_t n, int32_t lanes, double inverseMax, double m,
              Step step) {
  const unsigned all = (1u << lanes) - 1;
  for (; x + lanes <= n; x += lanes) {
    const unsigned done = step(src + x, dst + x, inverseMax, m);
    if (done == all) continue;
    for (int32_t l = 0; l < lanes; ++l)
      if (!(done >> l & 1)) dst[x + l] = Encoded(src[x + l], inverseMax, m);
  }
  return x;
}

#endif

}  // namespace

Sample Velmora_VIB_VisualLevel(Sample v, Sample max) { return Encoded(v, 1.0 / double(max), double(max)); }

void Velmora_VIB_VisualLevelsRow(const Sample* src, Sample* dst, int32_t n, Sample max) {
  const double inverseMax = 1.0 / double(max), m = double(max);
  int32_t x = 0;
#if defined(VELMORA_VECTOR_MATH)
  // Levels times max stay below 2^50 (max below 2^49): the truncation of a
  // conversion is then the vector truncation.
  if (kWordSamples && Velmora_VectorMath_Usable() && m >= 1 && m < 0x1p49) {
    typedef unsigned (*Step)(const Sample*, Sample*, double, double);
    // The wide steps first, then the narrow ones for what they leave.
    if (Step wide = Velmora_Simd_Pick<Step>(nullptr, {{Velmora_SimdFeature::AVX512, Velmora_VIB_VisualLevelsAVX512}}))
      x = Steps(src, dst, x, n, kWideLanes, inverseMax, m, wide);
    x = Steps(src, dst, x, n, kNarrowLanes, inverseMax, m, Velmora_VIB_VisualLevelsAVX2);
  }
#endif
  for (; x < n; ++x) dst[x] = Encoded(src[x], inverseMax, m);
}
