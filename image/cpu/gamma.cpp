// CPU body of the gamma correction: a band of rows per worker.
#include <cmath>

#include "image/core/workers.h"
#include "image/tone/tone.h"

namespace {

// Rewrites the plane in place. Row bands run on several workers at once, so map must not keep
// state between calls. With maxValue 255 and a square-root map, sample 64 becomes 0.251, then
// 0.501, then 127.75 before Velmora_VIB_Trunc.
template <typename Map>
void MapPlane(const Velmora_VIB* image, Velmora_VIB_Sample* plane, Map map) {
  if (!plane) return;
  const double inv = 1.0 / double(image->maxValue);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Velmora_VIB_Sample* row = plane + size_t(uint32_t(y) * uint32_t(image->stride));
      for (int32_t x = 0; x < image->width; ++x) {
        Velmora_VIB_Sample v = row[x];
        // Clamping first keeps the input of map within 0 to 1; a negative sample would turn the
        // square root into NaN.
        if (v < 0) v = 0;
        if (v > image->maxValue) v = image->maxValue;
        row[x] = Velmora_VIB_Trunc(map(double(v) * inv) * double(image->maxValue));
      }
    }
  });
}

void Correct(const Velmora_VIB* image, Velmora_VIB_Sample* plane, double gamma) {
  // Must come before MapPlane, which divides by maxValue.
  if (!image || image->maxValue <= 0) return;
  // The exponent is 1/gamma, so exactly 2.0 and 0.5 reduce to a root and a square without pow.
  if (gamma == 2.0) {
    MapPlane(image, plane, [](double t) { return std::sqrt(t); });
  } else if (gamma == 0.5) {
    MapPlane(image, plane, [](double t) { return t * t; });
  } else {
    const double e = 1.0 / gamma;
    MapPlane(image, plane, [e](double t) { return std::pow(t, e); });
  }
}

}  // namespace

void Velmora_VIB_GammaCorrect_Channel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, double gamma) {
  Correct(image, plane, gamma);
}

// A null colour plane is skipped by MapPlane while the others are still corrected.
void Velmora_VIB_GammaCorrect_RGB(Velmora_VIB* image, double gamma) {
  if (!image) return;
  Correct(image, image->red, gamma);
  Correct(image, image->green, gamma);
  Correct(image, image->blue, gamma);
}

void Velmora_VIB_GammaAdjust(Velmora_VIB* image, double gamma) { Velmora_VIB_GammaCorrect_RGB(image, gamma); }
