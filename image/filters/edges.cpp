// Edge filters.
#include "image/filters/edges.h"

#include <cmath>

#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {

// Turns an image into one of gradient magnitudes, plane by plane for R, G and B. Both paths clone
// the source, read only the source planes and write into the clone, so a sample already written
// never feeds a neighbour and samples the loops skip keep their source values. The 3 x 3 path runs
// in row bands and normalises at the end; the fractional path runs serially, finding a peak before
// it scales.
typedef Velmora_VIB_Sample Sample;

// 3 x 3 gradient with side weights (a, b, a); each sum divided by `divide`
// (truncating) before its absolute value.
Velmora_VIB* Gradient3(const Velmora_VIB* image, Sample a, Sample b, Sample divide) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int32_t w = image->width, h = image->height;
  if (w >= 3 && h >= 3) {
    const Sample* src[3] = {image->red, image->green, image->blue};
    Sample* dst[3] = {out->red, out->green, out->blue};
    const size_t st = size_t(uint32_t(image->stride));
    // Rows 1 .. h - 2 from the image's alone: a band of them per worker.
    Velmora_VIB_Workers_ForBands(h - 2, [&](int32_t first, int32_t end) {
      // Bands count from 0 over h - 2 rows, hence the + 1 on both ends; workers share no output
      // row.
      for (int c = 0; c < 3; ++c)
        for (int32_t y = first + 1; y < end + 1; ++y) {
          const Sample* up = src[c] + size_t(y - 1) * st;
          const Sample* mid = src[c] + size_t(y) * st;
          const Sample* down = src[c] + size_t(y + 1) * st;
          Sample* o = dst[c] + size_t(y) * st;
          for (int32_t x = 1; x <= w - 2; ++x) {
            Sample gx =
                a * up[x - 1] + b * mid[x - 1] + a * down[x - 1] - a * up[x + 1] - b * mid[x + 1] - a * down[x + 1];
            Sample gy = a * down[x - 1] + b * down[x] + a * down[x + 1] - a * up[x - 1] - b * up[x] - a * up[x + 1];
            gx /= divide;
            gy /= divide;
            // With weights 1, 2, 1 and divide 1, a vertical step from 0 to 255 gives 4 * 255 =
            // 1020, so values may pass maxValue before normalising.
            o[x] = (gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy);
          }
        }
    });
  }
  Velmora_VIB_Normalize(out);
  return out;
}

}  // namespace

Velmora_VIB* Velmora_VIB_Sobel(const Velmora_VIB* image) { return Gradient3(image, 1, 2, 1); }

Velmora_VIB* Velmora_VIB_Prewitt(const Velmora_VIB* image) { return Gradient3(image, 3, 10, 16); }

Velmora_VIB* Velmora_VIB_FractionalDiff(const Velmora_VIB* image, double order, double power) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int32_t w = image->width, h = image->height;
  const double top = double(image->maxValue);
  // Order 1 leaves 1, -1, 0, 0, a plain backward difference; order 0.5 gives 1, -0.5, -0.125,
  // -0.0625. Dividing by top scales the samples as well.
  const double c0 = 1 / top, c1 = -order / top, c2 = 0.5 * order * (order - 1) / top,
               c3 = (2 - order) * order * (order - 1) * (1.0 / 6) / top;
  // The loops below start at 4, so a smaller image comes back as a plain copy.
  if (w <= 4 || h <= 4) return out;
  const size_t st = size_t(uint32_t(image->stride));
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {out->red, out->green, out->blue};
  auto magnitude = [&](const Sample* s, int32_t x, int32_t y) {
    const size_t i = size_t(y) * st + size_t(x);
    const double v = double(s[i]);
    const double dx = c0 * v + c1 * double(s[i - 1]) + c2 * double(s[i - 2]) + c3 * double(s[i - 3]);
    const double dy = c0 * v + c1 * double(s[i - st]) + c2 * double(s[i - 2 * st]) + c3 * double(s[i - 3 * st]);
    return std::sqrt(dx * dx + dy * dy);
  };
  double m = 0;  // carried from plane to plane
  for (int c = 0; c < 3; ++c) {
    for (int32_t y = 4; y <= h - 1; ++y)
      for (int32_t x = 4; x <= w - 1; ++x) {
        const double g = magnitude(src[c], x, y);
        if (g > m) m = g;
      }
    // Red is scaled by its own peak, green by the larger of red's and green's: after a red peak of
    // 0.2, a green peak of 0.1 scales to 0.5. Changing the plane order changes the result.
    const double scale = m != 0 ? 1 / m : 0;
    for (int32_t y = 4; y <= h - 1; ++y)
      for (int32_t x = 4; x <= w - 1; ++x) {
        Sample v = m != 0 ? Velmora_VIB_Trunc(std::pow(magnitude(src[c], x, y) * scale, power) * top) : 0;
        if (v < 0) v = 0;
        // A negative power lifts ratios below 1 above 1, past maxValue.
        if (v > image->maxValue) v = image->maxValue;
        dst[c][size_t(y) * st + size_t(x)] = v;
      }
  }
  return out;
}
