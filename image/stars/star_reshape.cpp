// Rim tracer, radial warp and ring redistribution of one star box.
#include "image/stars/star_reshape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "image/core/util.h"
#include "image/geometry/scale.h"
#include "image/geometry/triangle.h"

// Measures how far a star reaches in each direction and redraws it as a circle, through either of
// two reshapers that share no state. Both scale the box and its mask up by the budgeted factor,
// draw into a cleared canvas of that size, scale the canvas back down and free the intermediate
// images. The warp calls the rim tracer once per direction and turns the radii into textured
// triangles; the ring version traces nothing and needs only the masked pixels and their distance
// from the centre.
typedef Velmora_VIB_Sample Sample;

namespace {

inline bool Inside(const Velmora_VIB* im, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < im->width && y < im->height;
}

inline Sample Brightness(const Velmora_VIB* im, uint32_t i) {
  return Velmora_VIB_Trunc(0.333 * double(im->red[i]) + 0.334 * double(im->green[i]) + 0.333 * double(im->blue[i]));
}

// The size of a side upscaled by f: at least one pixel.
inline int32_t Upscaled(int32_t side, double f) { return std::max<int32_t>(1, int32_t(double(side) * f)); }

}  // namespace

double Velmora_Stars_TraceToRim(const Velmora_VIB* image, const Velmora_VIB* mask, double x, double y, double angle) {
  if (!image || !mask || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return 0;
  if (mask->width != image->width || mask->height != image->height) return 0;
  const double a = angle * 0.017453292519943295;
  const double sx = std::sin(a), sy = -std::cos(a);
  // Coordinates far beyond the image cannot start a walk.
  if (std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return 0;
  int32_t px = int32_t(x), py = int32_t(y);
  if (!Inside(image, px, py)) return 0;
  const Sample max = image->maxValue, maskHalf = mask->maxValue / 2;
  const Sample stop = Brightness(image, Velmora_VIB_Index(image, px, py)) / 2;
  const int32_t shift = std::max(0, int32_t(image->bitsPerChannel) - 8);
  Sample low = max;
  std::vector<double> samples;
  for (;;) {
    const uint32_t m = Velmora_VIB_Index(mask, px, py);
    if (std::max({mask->red[m], mask->green[m], mask->blue[m]}) < maskHalf) break;
    const Sample b = Brightness(image, Velmora_VIB_Index(image, px, py));
    // The rise is measured from the darkest pixel so far, so slow rises add up: with max 65535 and
    // low 1000 the walk ends at the first b above 7553.
    if (b - max / 10 > low) break;
    low = std::min(low, b);
    if (low < stop) break;
    samples.push_back(double(b >> shift));
    x += sx;
    y += sy;
    px = int32_t(x);
    py = int32_t(y);
    if (!Inside(image, px, py)) break;
  }
  const size_t k = samples.size();
  if (k == 0) return 0;
  std::reverse(samples.begin(), samples.end());
  double width = 0;
  // The fit can only shorten the radius: for 12 samples a width of 10 gives 7.5, while a width of
  // 20 would give 15, so the walked 12 is returned, as it is when the fit fails.
  if (Velmora_Util_FitGaussian(uint32_t(k), samples.data(), &width, nullptr, nullptr) && 0.75 * width < double(k))
    return 0.75 * width;
  return double(k);
}

double Velmora_Stars_UpscaleFactor(int32_t scale, int32_t width, int32_t height) {
  double f = scale;
  const double area = f * f * double(width) * double(height);
  // The area goes with the square of f, so the result lands below the budget: a 100 x 100 box at
  // scale 4 has 160000 samples, f becomes 4 x 0.64 = 2.56 and the area 65536.
  if (area > kVelmora_StarsSampleBudget) f *= kVelmora_StarsSampleBudget / area;
  return f;
}

Velmora_VIB* Velmora_Stars_RoundStar(const Velmora_VIB* box, const Velmora_VIB* maskBox, int32_t directions,
                                     int32_t scale, bool multiCore, double cx, double cy) {
  // The upper bound is also the size of the fixed arrays r, va and vb.
  const int32_t n = std::clamp(directions, int32_t(4), kVelmora_StarsMaxDirections);
  // The same budget as the ring redistribution: a box near the image's size
  // would otherwise ask for (size x scale)^2 samples.
  const double f = Velmora_Stars_UpscaleFactor(scale, box->width, box->height);
  const int32_t wu = Upscaled(box->width, f), hu = Upscaled(box->height, f);
  Velmora_VIB* up = Velmora_VIB_Scale_Bilinear(box, wu, hu);
  // Scaled to the same size as the box, since the tracer returns 0 for every direction when image
  // and mask differ in size.
  Velmora_VIB* upMask = Velmora_VIB_Scale_Bilinear(maskBox, wu, hu);
  Velmora_VIB* canvas = Velmora_VIB_Clone(up);
  Velmora_VIB_Clear(canvas);
  const double ux = cx * f, uy = cy * f;

  const double smallest = std::min({std::trunc(ux), std::trunc(wu - ux), std::trunc(uy), std::trunc(hu - uy)});
  // The outer ring stays one pixel inside the nearest box edge: a width of 164 with ux = 80 allows
  // at most 79. The floor of 1 keeps the ring from collapsing.
  const double g = smallest < 2 ? 1 : smallest - 1;

  std::array<double, kVelmora_StarsMaxDirections> r{};
  double e = 0;
  for (int32_t i = 0; i < n; ++i) {
    r[size_t(i)] = Velmora_Stars_TraceToRim(up, upMask, ux, uy, double(i) * 360.0 / double(n));
    e += r[size_t(i)];
  }
  e /= n;
  if (multiCore) {
    // Another star in the same blob stretches the rim towards it: that
    // direction falls back to the opposite one.
    for (int32_t i = 0; i < n / 2; ++i) {
      double& p = r[size_t(i)];
      double& q = r[size_t(i + n / 2)];
      const double lo = std::min(p, q), hi = std::max(p, q);
      // With 32 directions, 0 is paired with 16: radii 6 and 9 have the ratio 1.5 and both become
      // 6. Testing lo for 0 first avoids the division; such a pair becomes 0 and gets the mean
      // below.
      if (lo == 0 || hi / lo > 1.25) p = q = lo;
    }
    e = 0;
    for (int32_t i = 0; i < n; ++i) e += r[size_t(i)];
    e /= n;
  }
  for (int32_t i = 0; i < n; ++i)
    if (r[size_t(i)] == 0) r[size_t(i)] = e;

  struct Vertex {
    int32_t x, y, sx, sy;
  };
  auto at = [&](double radius, double t) {
    return std::array<int32_t, 2>{int32_t(radius * std::sin(t) + ux), int32_t(-radius * std::cos(t) + uy)};
  };
  std::array<Vertex, kVelmora_StarsMaxDirections> va{}, vb{};
  for (int32_t i = 0; i < n; ++i) {
    const double t = double(i) * (1.0 / double(n)) * 6.283185307179586;
    const auto d = at(e, t), s = at(r[size_t(i)], t), o = at(g, t);
    // Drawn at the mean radius but read at the traced one: with e = 8 and r = 6 the rim pixel
    // moves from 6 out to 8. The outer ring reads where it draws, so the warp fades to nothing
    // there.
    va[size_t(i)] = Vertex{d[0], d[1], s[0], s[1]};
    vb[size_t(i)] = Vertex{o[0], o[1], o[0], o[1]};
  }
  const Vertex m{int32_t(ux), int32_t(uy), int32_t(ux), int32_t(uy)};
  auto draw = [&](const Vertex& p, const Vertex& q, const Vertex& s) {
    Velmora_VIB_DrawTriangleTextured(canvas, up, p.x, p.y, q.x, q.y, s.x, s.y, p.sx, p.sy, q.sx, q.sy, s.sx, s.sy);
  };
  for (int32_t i = 0; i < n; ++i) {
    const size_t a = size_t(i), b = size_t((i + 1) % n);
    draw(m, va[a], va[b]);
    // The four-sided patch between circle and outer ring is split along the line from vb[b] to
    // va[a]; both triangles must share it to leave no gap.
    draw(vb[b], va[a], va[b]);
    draw(vb[b], vb[a], va[a]);
  }
  Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(canvas, box->width, box->height);
  Velmora_VIB_Free(canvas);
  Velmora_VIB_Free(upMask);
  Velmora_VIB_Free(up);
  return out;
}

Velmora_VIB* Velmora_Stars_RoundStarNewAverage(const Velmora_VIB* box, const Velmora_VIB* maskBox, int32_t scale,
                                               double cx, double cy) {
  const double f = Velmora_Stars_UpscaleFactor(scale, box->width, box->height);
  const int32_t wu = Upscaled(box->width, f), hu = Upscaled(box->height, f);
  Velmora_VIB* up = Velmora_VIB_Scale_Bilinear(box, wu, hu);
  Velmora_VIB* upMask = Velmora_VIB_Scale_Bilinear(maskBox, wu, hu);
  Velmora_VIB* canvas = Velmora_VIB_Clone(up);
  Velmora_VIB_Clear(canvas);

  struct Pixel {
    Sample r, g, b;
    int64_t sum;
  };
  std::vector<Pixel> list;
  for (int32_t y = 0; y < hu; ++y)
    for (int32_t x = 0; x < wu; ++x) {
      const uint32_t i = Velmora_VIB_Index(up, x, y);
      // Any nonzero red sample counts, so the soft edge that bilinear scaling gives the mask is
      // included.
      if (upMask->red[Velmora_VIB_Index(upMask, x, y)] == 0) continue;
      list.push_back(Pixel{up->red[i], up->green[i], up->blue[i],
                           int64_t(up->red[i]) + int64_t(up->green[i]) + int64_t(up->blue[i])});
    }
  std::stable_sort(list.begin(), list.end(), [](const Pixel& p, const Pixel& q) { return p.sum > q.sum; });

  // Rounded up so that every distance below half the larger side has a ring: 163 gives 82 rings,
  // and distances under 81.5 need 0 to 81.
  const int32_t q = (std::max(wu, hu) + 1) / 2;
  std::vector<std::array<Sample, 3>> rings(size_t(q), std::array<Sample, 3>{0, 0, 0});
  const double pi = 3.141592653589793;
  if (list.empty()) {
    if (q > 0) rings[0] = {up->maxValue, up->maxValue, up->maxValue};
  } else {
    size_t next = 0;
    for (int32_t i = 0; i < q && next < list.size(); ++i) {
      // The first quotas are 3, 9 and 16. Differences of truncated circle areas keep rounding from
      // piling up; 20 pixels fill two rings and leave 8 for the third, averaged over those 8.
      const int64_t quota = int64_t(pi * double(i + 1) * double(i + 1)) - int64_t(pi * double(i) * double(i));
      int64_t r = 0, g = 0, b = 0, taken = 0;
      for (; taken < quota && next < list.size(); ++taken, ++next) {
        r += list[next].r;
        g += list[next].g;
        b += list[next].b;
      }
      if (taken > 0) rings[size_t(i)] = {Sample(r / taken), Sample(g / taken), Sample(b / taken)};
    }
  }

  const float o = float(std::max(wu, hu)) * 0.5f;
  for (int32_t y = 0; y < hu; ++y)
    for (int32_t x = 0; x < wu; ++x) {
      const double dx = cx * f - x, dy = cy * f - y;
      const double d2 = dx * dx + dy * dy;
      if (!(float(d2) < o * o)) continue;
      const int64_t ring = int64_t(std::sqrt(d2));
      if (ring < 0 || ring >= q) continue;
      const uint32_t i = Velmora_VIB_Index(canvas, x, y);
      canvas->red[i] = rings[size_t(ring)][0];
      canvas->green[i] = rings[size_t(ring)][1];
      canvas->blue[i] = rings[size_t(ring)][2];
    }
  Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(canvas, box->width, box->height);
  Velmora_VIB_Free(canvas);
  Velmora_VIB_Free(upMask);
  Velmora_VIB_Free(up);
  return out;
}
