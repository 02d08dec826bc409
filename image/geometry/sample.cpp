// Bilinear samplers and the bicubic kernel.
#include "image/geometry/sample.h"

#include <cmath>

Velmora_VIB_BilinearAxis Velmora_VIB_BilinearAxisAt(int32_t size, double position) {
  Velmora_VIB_BilinearAxis axis{0, 0, 0.0, false};
  // NaN fails both comparisons and so leaves with inside false. With size 4, position 3.5 gives
  // near 3, far 3 and fraction 0.5, which mixes the last entry with itself and returns it
  // unchanged.
  if (!(position > -1.0 && position < double(size))) return axis;
  axis.near = int32_t(position);
  axis.far = axis.near < size - 1 ? axis.near + 1 : axis.near;
  axis.fraction = position - axis.near;
  axis.inside = true;
  return axis;
}

namespace {

struct Bilinear {
  Velmora_VIB_BilinearAxis x, y;
};

bool Locate(const Velmora_VIB* image, double x, double y, Bilinear* b) {
  b->x = Velmora_VIB_BilinearAxisAt(image->width, x);
  b->y = Velmora_VIB_BilinearAxisAt(image->height, y);
  return b->x.inside && b->y.inside;
}

}  // namespace

void Velmora_VIB_GetFractionalPixelChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                           Velmora_VIB_Sample* out, double x, double y) {
  Bilinear b;
  // Outside, *out keeps its old value, so a caller who needs a defined result sets it first.
  if (Locate(image, x, y, &b)) *out = Velmora_VIB_BilinearMix(image, plane, b.x, b.y);
}

void Velmora_VIB_GetFractionalPixel(const Velmora_VIB* image, Velmora_VIB_Sample* outR, Velmora_VIB_Sample* outG,
                                    Velmora_VIB_Sample* outB, double x, double y) {
  Bilinear b;
  const bool inside = Locate(image, x, y, &b);
  if (outR) *outR = inside ? Velmora_VIB_BilinearMix(image, image->red, b.x, b.y) : 0;
  if (outG) *outG = inside ? Velmora_VIB_BilinearMix(image, image->green, b.x, b.y) : 0;
  if (outB) *outB = inside ? Velmora_VIB_BilinearMix(image, image->blue, b.x, b.y) : 0;
}

void Velmora_VIB_GetFractionalPixelAndWrap(const Velmora_VIB* image, Velmora_VIB_Sample* outR, Velmora_VIB_Sample* outG,
                                           Velmora_VIB_Sample* outB, double x, double y) {
  const double pw = double(image->width - 1), ph = double(image->height - 1);
  // With a period of 0 (one pixel wide or high) or a position that is not a
  // number, nothing can be brought inside: the sample is then 0.
  auto wrap = [](double v, double period) {
    if (!std::isfinite(v) || !(period > 0)) return v;
    // fmod keeps the sign, so the loops below still have to bring v into 0 to period; without it,
    // subtracting the period from a huge v could round back to v and never end. With width 5 the
    // period is 4: 5.5 becomes 1.5 and -1 becomes 3.
    if (std::fabs(v) > period * 1e6) v = std::fmod(v, period);  // far out: skip whole periods
    while (v < 0) v += period;
    while (v > period) v -= period;
    return v;
  };
  x = wrap(x, pw);
  y = wrap(y, ph);
  Bilinear b;
  const bool inside = x >= 0 && x <= pw && y >= 0 && y <= ph && Locate(image, x, y, &b);
  if (outR) *outR = inside ? Velmora_VIB_BilinearMix(image, image->red, b.x, b.y) : 0;
  if (outG) *outG = inside ? Velmora_VIB_BilinearMix(image, image->green, b.x, b.y) : 0;
  if (outB) *outB = inside ? Velmora_VIB_BilinearMix(image, image->blue, b.x, b.y) : 0;
}

int64_t Velmora_BicubicInterpolate(const int64_t window[16], int64_t fx, int64_t fy) {
  // Twice the Catmull-Rom basis; 256 * A = 64 * K2 P K2^T, all integers.
  static const int64_t k2[4][4] = {{0, 2, 0, 0}, {-1, 0, 1, 0}, {2, -5, 4, -1}, {-1, 3, -3, 1}};
  int64_t kp[4][4];  // K2 * P
  for (int m = 0; m < 4; ++m)
    for (int j = 0; j < 4; ++j) {
      int64_t s = 0;
      for (int i = 0; i < 4; ++i) s += k2[m][i] * window[4 * i + j];
      kp[m][j] = s;
    }
  // Powers of the fraction with 8 fraction bits, each product cut back by >> 8: fx = 128 gives 1,
  // 128, 64, 32. Entry 0 is a plain 1, not 256, which is why the shift below is 0, 8 or 16.
  const int64_t xs[4] = {1, fx, (fx * fx) >> 8, (fx * ((fx * fx) >> 8)) >> 8};
  const int64_t ys[4] = {1, fy, (fy * fy) >> 8, (fy * ((fy * fy) >> 8)) >> 8};
  int64_t result = 0;
  for (int m = 0; m < 4; ++m)
    for (int n = 0; n < 4; ++n) {
      int64_t a = 0;  // 256 * A[m][n]
      for (int j = 0; j < 4; ++j) a += kp[m][j] * k2[n][j];
      // Both passes use the doubled basis, so a holds 4 times the coefficient and 64 brings it to
      // 256. At fx = fy = 0 only the first term counts and gives 256 x window[5], the centre.
      a *= 64;
      const int shift = (m == 0 && n == 0) ? 0 : (m == 0 || n == 0) ? 8 : 16;
      // The product is formed unsigned so that overflow wraps instead of being undefined, then
      // made signed again for the shift.
      result += int64_t(uint64_t(a) * uint64_t(xs[m]) * uint64_t(ys[n])) >> shift;
    }
  return result;
}
