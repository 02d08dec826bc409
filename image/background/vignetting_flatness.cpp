// The flatness scores of the vignetting fit's trial centres, lanes over the
// centres of one box row (see vignetting_flatness.h).
#include "image/background/vignetting_flatness.h"
#include "image/core/simd_level.h"

#include <algorithm>

#include "image/background/vignetting_flatness_lanes.h"

namespace {

typedef Velmora_FlatnessLanesFn LanesFn;

// The plain body: G units of eight lanes, each two vectors of the baseline's
// sixteen bytes.
template <int G>
uint32_t LanesPlain(const float* values, int32_t w, int32_t h, const float* window, size_t stride, uint32_t live,
                    float loStart, float hiStart, float* sum, float* lo, float* hi) {
  return FlatnessLanes<16, 2 * G>(values, w, h, window, stride, live, loStart, hiStart, sum, lo, hi);
}

// A body: lanes per unit, its calls of one and of two units, and of eight
// lanes (for a box's last eight centres or fewer).
struct Body {
  int32_t lanes;
  LanesFn one, two, eight;
};

constexpr Body kPlain = {8, LanesPlain<1>, LanesPlain<2>, LanesPlain<1>};

// The widest body the instruction-set switch allows.
Body Widest() {
#if defined(VELMORA_SIMD_SETS_SYSV)
  static constexpr Body k512 = {16, Velmora_FlatnessLanesAVX512, Velmora_FlatnessLanesTwoAVX512,
                                Velmora_FlatnessLanesAVX2};
  static constexpr Body k256 = {8, Velmora_FlatnessLanesAVX2, Velmora_FlatnessLanesTwoAVX2, Velmora_FlatnessLanesAVX2};
  return *Velmora_Simd_Pick<const Body*>(&kPlain, &k256, &k512);
#else
  return kPlain;
#endif
}

}  // namespace

void Velmora_VignettingFlatness(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                int32_t cols, int32_t rows, float loStart, float hiStart, float* flatness,
                                uint8_t* rejected) {
  const Body body = Widest();
  const float count = float(w * h);
  constexpr int32_t kMostLanes = 32;
  float sum[kMostLanes], lo[kMostLanes], hi[kMostLanes];
  const size_t bottom = size_t(h - 1) * stride, right = size_t(w - 1);
  for (int32_t k = 0; k < rows; ++k) {
    const float* row = window + size_t(k) * stride;
    for (int32_t i = 0; i < cols;) {
      const bool two = cols - i > body.lanes, eight = cols - i <= 8;
      const int32_t n = std::min(cols - i, two ? 2 * body.lanes : (eight ? 8 : body.lanes));
      // A centre whose window has a rejecting corner is rejected; a call
      // whose centres all are is not made.
      uint32_t live = 0;
      for (int32_t l = 0; l < n; ++l) {
        const float* c = row + i + l;
        if (c[0] < 0.0f || c[right] < 0.0f || c[bottom] < 0.0f || c[bottom + right] < 0.0f)
          rejected[size_t(i + l) * size_t(rows) + size_t(k)] = 1;
        else live |= uint32_t(1) << l;
      }
      if (live) {
        const LanesFn lanes = two ? body.two : (eight ? body.eight : body.one);
        const uint32_t bad = lanes(values, w, h, row + i, stride, live, loStart, hiStart, sum, lo, hi);
        for (int32_t l = 0; l < n; ++l) {
          if (!(live >> l & 1)) continue;
          const size_t at = size_t(i + l) * size_t(rows) + size_t(k);
          rejected[at] = uint8_t(bad >> l & 1);
          if (!rejected[at]) flatness[at] = (sum[l] / count - lo[l]) / (hi[l] - lo[l]);
        }
      }
      i += n;
    }
  }
}
