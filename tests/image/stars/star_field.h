// Synthetic star fields of the star tests: Gaussian stars (round, elongated,
// saturated, with a vertical bloom streak) over a flat, slightly noisy
// background, the matching star mask, and a second-moment ellipticity.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/core/vib.h"

namespace starfield {

typedef Velmora_VIB_Sample Sample;
using bandtest::kMax;
const double kBackground = 0.05;  // of the maximum

struct Star {
  double x, y;    // centre
  double sx, sy;  // Gaussian sigmas
  double peak;    // of the maximum (above 1: a saturated, clipped core)
  double streak;  // half-length of a vertical bloom streak (0: none)
};

// The star signal (fraction of the maximum, before clipping) at (x, y).
inline double Signal(const std::vector<Star>& stars, double x, double y) {
  double v = 0;
  for (const Star& s : stars) {
    const double dx = (x - s.x) / s.sx, dy = (y - s.y) / s.sy;
    v += s.peak * std::exp(-0.5 * (dx * dx + dy * dy));
    if (s.streak > 0 && std::fabs(x - s.x) < 1.0 && std::fabs(y - s.y) < s.streak) v += 0.5 * (1 - std::fabs(x - s.x));
  }
  return v;
}

// The field: background plus signal, clipped below the maximum, with a
// small deterministic noise.
inline Velmora_VIB* Field(int32_t w, int32_t h, const std::vector<Star>& stars) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  uint64_t state = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double noise = double((state >> 40) % 1000) / 1000.0 * 0.004;
      const double v = std::min(0.999, kBackground + noise + Signal(stars, x, y));
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = im->green[i] = im->blue[i] = Sample(v * double(kMax));
    }
  return im;
}

// The star mask: every pixel whose signal exceeds the level.
inline Velmora_VIB* Mask(int32_t w, int32_t h, const std::vector<Star>& stars, double level = 0.01) {
  Velmora_VIB* m = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      const Sample v = Signal(stars, x, y) > level ? kMax : 0;
      m->red[i] = m->green[i] = m->blue[i] = v;
    }
  return m;
}

// 1 - minor / major axis of the light above the background within radius r
// of (cx, cy), counting only what exceeds `level` times the brightest such
// pixel: 0 for a round star.
inline double Ellipticity(const Velmora_VIB* im, double cx, double cy, int32_t r, double level = 0) {
  double peak = 0;
  for (int32_t y = int32_t(cy) - r; y <= int32_t(cy) + r; ++y)
    for (int32_t x = int32_t(cx) - r; x <= int32_t(cx) + r; ++x)
      if (x >= 0 && y >= 0 && x < im->width && y < im->height)
        peak = std::max(peak, double(im->red[Velmora_VIB_Index(im, x, y)]) / double(kMax) - kBackground - 0.004);
  double sw = 0, sx = 0, sy = 0;
  std::vector<double> wv, xv, yv;
  for (int32_t y = int32_t(cy) - r; y <= int32_t(cy) + r; ++y)
    for (int32_t x = int32_t(cx) - r; x <= int32_t(cx) + r; ++x) {
      if (x < 0 || y < 0 || x >= im->width || y >= im->height) continue;
      const double v = double(im->red[Velmora_VIB_Index(im, x, y)]) / double(kMax) - kBackground - 0.004 - level * peak;
      if (v <= 0) continue;
      wv.push_back(v);
      xv.push_back(x);
      yv.push_back(y);
      sw += v;
      sx += v * x;
      sy += v * y;
    }
  if (sw <= 0) return 0;
  const double mx = sx / sw, my = sy / sw;
  double xx = 0, yy = 0, xy = 0;
  for (size_t k = 0; k < wv.size(); ++k) {
    xx += wv[k] * (xv[k] - mx) * (xv[k] - mx);
    yy += wv[k] * (yv[k] - my) * (yv[k] - my);
    xy += wv[k] * (xv[k] - mx) * (yv[k] - my);
  }
  const double t = (xx + yy) / 2, d = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
  const double l1 = t + d, l2 = std::max(0.0, t - d);
  return l1 > 0 ? 1 - std::sqrt(l2 / l1) : 0;
}

// The source image of detection: the field with the mask in its alpha plane.
inline Velmora_VIB* WithMaskAlpha(const Velmora_VIB* field, const Velmora_VIB* mask) {
  Velmora_VIB* s = Velmora_VIB_Clone(field);
  if (!s->alpha) Velmora_VIB_AttachAlphaChannel(s);
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x)
      s->alpha[Velmora_VIB_Index(s, x, y)] = mask->red[Velmora_VIB_Index(mask, x, y)] ? kMax : 0;
  return s;
}

}  // namespace starfield
