// CPU body of the adaptive stretch: the grey working copy, its blur on the
// workers, the brightness-weighted blend, the gamma-corrected contrast map and
// the weighted level histograms, then the shared curve and the final blend.
// The public forms and the grey working copy are in image/tone.
#include <cmath>
#include <cstdlib>

#include "image/analysis/contrast_map.h"
#include "image/filters/blur.h"
#include "image/tone/adaptive_stretch.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int kBits = kVelmora_AdaptiveStretchBits;
constexpr Sample kTop = Sample((int64_t(1) << kBits) - 1);

// A double to a 64-bit integer, truncated, saturating (NaN gives 0).
int64_t TruncWide(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

// sRGB decoding of s / M (clamped into 0 .. 1), re-encoded with gamma 2.2 at
// the share `blend`; the rest keeps the sample.
void FinalBlend(Velmora_VIB* image, double blend) {
  const double M = double(image->maxValue);
  Sample* planes[3] = {image->red, image->green, image->blue};
  for (Sample* plane : planes)
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        Sample& s = plane[Velmora_VIB_Index(image, x, y)];
        double t = double(s) / M;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const double lin = t <= 0.04045 ? t * 0.07739938080495357 : std::pow((t + 0.055) * 0.9478672985781991, 2.4);
        s = Velmora_VIB_Trunc(std::pow(lin, 0.45454545454545453) * (blend * M) + double(s) * (1 - blend));
      }
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                              double sigma, double gamma, double blend) {
  const int32_t W = image->width, H = image->height;
  const double outside = region.outside;

  Velmora_VIB* work = Velmora_VIB_AdaptiveStretch_Grey(image);
  Sample* grey = work->red;

  // Bright pixels keep their level, dark ones take the blurred one.
  Sample* detail = Velmora_VIB_FractionalGaussianBlurChannel(work, grey, nullptr, nullptr, sigma);
  const double inverseTop = 1.0 / double(kTop);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t i = Velmora_VIB_Index(work, x, y);
      const double v = double(grey[i]), m = std::pow(v * inverseTop, 0.45454543828964233);
      detail[i] = Velmora_VIB_Trunc(m * v + (1 - m) * double(detail[i]));
    }
  Sample* contrast = Velmora_VIB_GenerateContrastMapChannelGammaCorrect(W, H, work->stride, kTop, detail, gamma);
  Velmora_VIB_PlaneFree(detail);

  Velmora_VIB_LevelTable* count = Velmora_VIB_LevelTable_New();
  Velmora_VIB_LevelTable* weight = Velmora_VIB_LevelTable_New();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t i = Velmora_VIB_Index(work, x, y);
      Velmora_VIB_LevelTable_At(count, grey[i]) += 1;
      int64_t& w = Velmora_VIB_LevelTable_At(weight, grey[i]);
      if (region.Holds(x, y)) {
        if (__builtin_add_overflow(w, int64_t(contrast[i]), &w)) w = INT64_MAX;  // contrast is never negative
      } else w = TruncWide(double(contrast[i]) * outside + double(w));
    }
  Velmora_VIB_PlaneFree(contrast);
  Velmora_VIB_Free(work);

  Velmora_VIB_ToneCurve* curve = Velmora_VIB_AdaptiveStretch_ToneCurve(count, weight, (int64_t(W) * int64_t(H)) >> 12);
  Velmora_VIB* out = Velmora_VIB_AdaptiveStretch_Apply(image, curve);
  Velmora_VIB_ToneCurve_Free(curve);
  if (blend != 0) FinalBlend(out, blend);
  return out;
}
