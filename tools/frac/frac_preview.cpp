// The preview's image work on the band workers. The luminance copies of the
// image are grey (R = G = B), so they are kept as single planes; the per-pixel
// steps of a mode run in one pass over a band of rows each, and the smoothed
// image of modes 2 to 4 is made and blended one plane at a time.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "image/analysis/stats.h"
#include "image/colour/lumamask.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/rank/rank_mean.h"
#include "image/rank/rank_median.h"
#include "tools/frac/frac.h"
#include "tools/frac/frac_pixel.h"

namespace {

typedef Velmora_VIB_Sample Sample;
using frac_pixel::CancelRequested;
using frac_pixel::Luma;
using frac_pixel::Power;
using frac_pixel::Wide;

struct PlaneRelease {
  void operator()(Sample* plane) const { Velmora_VIB_PlaneFree(plane); }
};
typedef std::unique_ptr<Sample, PlaneRelease> Plane;

Plane NewPlane(const Velmora_VIB* image) { return Plane(Velmora_VIB_PlaneAlloc(image->stride, image->height)); }

// row(first sample of the row) for every row, a band of rows per worker.
template <typename Row>
void ForRows(const Velmora_VIB* image, const Row& row) {
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) row(size_t(y) * stride);
  });
}

// The plane blurred as the Gaussian blur of an image blurs each of its planes;
// sigma 0 (or not a number) leaves the plane itself. Null when it fails.
const Sample* Blurred(const Velmora_VIB* geometry, const Sample* plane, double sigma, Velmora_State* state,
                      Plane* owned) {
  if (sigma == 0 || std::isnan(sigma)) return plane;
  owned->reset(
      Velmora_VIB_FractionalGaussianBlurChannel(geometry, plane, Application_Velmora_ThreadStatus, state, sigma));
  return owned->get();
}

// The luminance weights of the YCbCr transfer (R 0.299, B 0.114).
constexpr double kWr = 0.299, kWb = 0.114, kWg = 1.0 - kWr - kWb;

// The colour pixel (r, g, b) given the luminance of the grey value s, its
// colour differences kept (a grey pixel takes the luminance alone).
void TakeLuminance(Sample r, Sample g, Sample b, Sample s, Sample out[3]) {
  const double R = double(r), G = double(g), B = double(b), S = double(s);
  const double yt = kWr * R + kWg * G + kWb * B;
  const double ys = kWr * S + kWg * S + kWb * S;
  if (r == g && g == b) {
    out[0] = out[1] = out[2] = Velmora_VIB_Trunc(ys);
    return;
  }
  out[0] = Velmora_VIB_Trunc(R - yt + ys);
  out[1] = Velmora_VIB_Trunc(ys - (kWb / kWg) * (B - yt) - (kWr / kWg) * (R - yt));
  out[2] = Velmora_VIB_Trunc(ys + (B - yt));
}

Sample Capped(Sample v, Sample limit) {
  if (v >= limit) v = limit - 1;
  return v < 0 ? 0 : v;
}

// The result image with the image's header; its alpha and luminance planes
// are the image's, capped below the maximum. Null without memory.
Velmora_VIB* NewResult(const Velmora_VIB* cur) {
  Velmora_VIB* p = Velmora_VIB_CloneHeaderOnly(cur);
  if (!p) return nullptr;
  bool ok = true;
  for (Sample** plane : {&p->red, &p->green, &p->blue}) ok = ok && (*plane = NewPlane(p).release());
  if (ok && cur->alpha) ok = (p->alpha = NewPlane(p).release()) != nullptr;
  if (ok && cur->lum) ok = (p->lum = NewPlane(p).release()) != nullptr;
  if (!ok) return Velmora_VIB_Free(p), nullptr;
  const Sample m = cur->maxValue;
  const int32_t w = cur->width;
  for (auto [to, from] : {std::pair{p->alpha, cur->alpha}, {p->lum, cur->lum}})
    if (to)
      ForRows(cur, [&, to = to, from = from](size_t row) {
        for (size_t i = row; i < row + size_t(w); ++i) to[i] = Capped(from[i], m);
      });
  return p;
}

// The colour image given the luminance of the grey plane s, capped.
void FillFromLuminance(Velmora_VIB* p, const Velmora_VIB* cur, const Sample* s) {
  const Sample m = cur->maxValue;
  const int32_t w = cur->width;
  ForRows(cur, [&](size_t row) {
    for (size_t i = row; i < row + size_t(w); ++i) {
      Sample v[3];
      TakeLuminance(cur->red[i], cur->green[i], cur->blue[i], s[i], v);
      p->red[i] = Capped(v[0], m), p->green[i] = Capped(v[1], m), p->blue[i] = Capped(v[2], m);
    }
  });
}

// Mode 0: the difference added to the luminance, then the geometric mean of
// that image and the current one.
Velmora_VIB* ModeAdd(const Velmora_VIB* cur, const Sample* lum, const Sample* diff) {
  Velmora_VIB* p = NewResult(cur);
  if (!p) return nullptr;
  const Sample m = cur->maxValue;
  const int n = cur->bitsPerChannel;
  const int32_t w = cur->width;
  const double inv = 1.0 / double(m);
  ForRows(cur, [&](size_t row) {
    for (size_t i = row; i < row + size_t(w); ++i) {
      Sample v[3];
      TakeLuminance(cur->red[i], cur->green[i], cur->blue[i], Velmora_VIB_Add2(lum[i], diff[i]), v);
      const Sample c[3] = {cur->red[i], cur->green[i], cur->blue[i]};
      for (int k = 0; k < 3; ++k) {
        Sample t = Velmora_VIB_Mul(c[k], Capped(v[k], m)) >> n;
        if (m > 0) {
          t = std::clamp<Sample>(t, 0, m);
          t = Velmora_VIB_Trunc(std::sqrt(double(t) * inv) * double(m));
        }
        v[k] = t;
      }
      p->red[i] = v[0], p->green[i] = v[1], p->blue[i] = v[2];
    }
  });
  return p;
}

// Mode 1: unsharp masking of the luminance, weighted by the blurred difference.
// Takes the luminance and the difference planes (both are freed).
Velmora_VIB* ModeSharpen(Velmora_State* state, const Velmora_VIB* cur, Plane lum, Plane diff) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  Plane bdOwned, bsOwned;
  const Sample* bd = Blurred(cur, diff.get(), fr.fracDifferenceSigma, state, &bdOwned);
  if (bdOwned) diff.reset();
  const Sample* bs = bd ? Blurred(cur, lum.get(), fr.fracFilterSize, state, &bsOwned) : nullptr;
  if (!bd || !bs || CancelRequested(state)) return nullptr;
  const Sample m = cur->maxValue;
  const int bits = cur->bitsPerChannel;
  const int32_t w = cur->width;
  const double strength = double(fr.fracStrength) * 0.01;
  // The sharpened luminance replaces the blurred one (or the luminance itself
  // when it was not blurred: each pixel reads only its own sample).
  Sample* sharp = bsOwned ? bsOwned.get() : lum.get();
  const Sample* l = lum.get();
  ForRows(cur, [&](size_t row) {
    for (size_t i = row; i < row + size_t(w); ++i) {
      const Sample a = std::min<Sample>(bd[i] < 0 ? -bd[i] : bd[i], m);
      const Sample v = l[i];
      const Sample x = Velmora_VIB_Trunc(double(v) + (double(v) - double(bs[i])) * strength);
      sharp[i] = Sample((Wide(v) * Wide(m - a) + Wide(x) * Wide(a) + Wide(v)) >> bits);
    }
  });
  bdOwned.reset(), diff.reset();
  if (bsOwned) lum.reset();
  Velmora_VIB* p = NewResult(cur);
  if (p) FillFromLuminance(p, cur, sharp);
  return p;
}

// Modes 2 to 4: one plane of the smoothed image (or the plane itself when
// there is nothing to smooth); null when it fails.
const Sample* SmoothedPlane(Velmora_State* state, const Velmora_VIB* cur, const Sample* plane, Plane* owned) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  const int32_t size = int32_t(fr.fracFilterSize);
  if (fr.fracMode == 2) return Blurred(cur, plane, fr.fracFilterSize, state, owned);
  // A window of one pixel (size below 2) gives the pixel itself.
  if (size < 2) return plane;
  switch (fr.fracMode) {
    case 3:
      owned->reset(Velmora_VIB_MedianChannel(cur, plane, size, Application_Velmora_ThreadStatus, state));
      return owned->get();
    default:
      owned->reset(Velmora_VIB_MeanOfMedianHalfChannel(cur, plane, size, Application_Velmora_ThreadStatus, state));
      return owned->get();
  }
}

// Modes 2 to 5: the image blended towards a smoothed one where the blurred,
// widened difference is small (its 3 x 3 maximum, the window cut at the
// border and never below 0, as the maximum filter takes it). Takes the
// luminance and the difference planes (both are freed).
Velmora_VIB* ModeBlend(Velmora_State* state, const Velmora_VIB* cur, Plane lum, Plane diff) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  Velmora_VIB_Held result(NewResult(cur));
  Velmora_VIB* p = result.get();
  if (!p) return nullptr;
  FillFromLuminance(p, cur, lum.get());
  lum.reset();
  Plane bdOwned;
  const Sample* bd = Blurred(cur, diff.get(), fr.fracDifferenceSigma, state, &bdOwned);
  if (bdOwned) diff.reset();
  if (!bd || CancelRequested(state)) return nullptr;
  const Velmora_VIB* previous = state->hImagePrevious ? state->hImagePrevious : cur;
  const Sample m = cur->maxValue;
  const int bits = cur->bitsPerChannel;
  const int32_t w = cur->width, h = cur->height;
  const double strength = double(fr.fracStrength) * 0.01;
  // The blend weight of every pixel, made once for the three planes.
  Plane weights = NewPlane(cur);
  if (!weights) return nullptr;
  Sample* const weight = weights.get();
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    std::vector<Sample> column(static_cast<size_t>(w));
    for (int32_t y = first; y < end; ++y) {
      const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
      for (int32_t x = 0; x < w; ++x) {
        Sample v = 0;
        for (int32_t k = y0; k <= y1; ++k) v = std::max(v, bd[size_t(k) * size_t(w) + size_t(x)]);
        column[size_t(x)] = v;
      }
      Sample* row = weight + size_t(y) * size_t(w);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
        Sample wide = column[size_t(x0)];
        for (int32_t k = x0 + 1; k <= x1; ++k) wide = std::max(wide, column[size_t(k)]);
        const Sample a = Velmora_VIB_Trunc(double(wide) * strength);
        row[x] = std::min<Sample>(a < 0 ? -a : a, m);
      }
    }
  });
  bdOwned.reset(), diff.reset();
  Sample* const planes[3] = {p->red, p->green, p->blue};
  const Sample* const sources[3] = {cur->red, cur->green, cur->blue};
  const Sample* const kept[3] = {previous->red, previous->green, previous->blue};
  for (int c = 0; c < 3; ++c) {
    Plane owned;
    const Sample* s = fr.fracMode == 5 ? kept[c] : SmoothedPlane(state, cur, sources[c], &owned);
    if (!s || CancelRequested(state)) return nullptr;
    Sample* out = planes[c];
    ForRows(cur, [&](size_t row) {
      for (size_t i = row; i < row + size_t(w); ++i)
        out[i] = Sample((Wide(m - weight[i]) * Wide(s[i]) + Wide(weight[i]) * Wide(out[i])) >> bits);
    });
  }
  return result.Take();
}

// Mode 4's last step: the image's SNR equalised against the result p (as
// Velmora_VIB_EqualizeSNR does for two images of one size), a plane at a
// time, each plane of p freed once it has served. Takes p.
Velmora_VIB* EqualizedAgainst(Velmora_State* state, const Velmora_VIB* cur, Velmora_VIB* p) {
  Velmora_VIB_Held taken(p);
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(cur));
  Velmora_VIB* out = held.get();
  if (!out) return nullptr;
  Velmora_VIB_SetMetadata(out, nullptr, 0);
  out->singlePlane = 0;
  Sample* src[5];
  Sample* ref[5];
  Velmora_VIB_EnumerateChannels(cur, src);
  Velmora_VIB_EnumerateChannels(p, ref);
  Sample** slots[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  Sample** kept[5] = {&p->red, &p->green, &p->blue, &p->alpha, &p->lum};
  for (int c = 0; c < 5; ++c) {
    if (src[c] && ref[c])
      *slots[c] =
          Velmora_VIB_EqualizeSNRChannel(out, src[c], ref[c], Application_Velmora_ThreadStatus, state, 0.501f, 100.0);
    Velmora_VIB_PlaneFree(*kept[c]);
    *kept[c] = nullptr;
  }
  return held.Take();
}

}  // namespace

// The filters give planes of unpadded rows.
static bool Plain(const Velmora_VIB* cur, const Velmora_VIB* flux) {
  return cur->stride != cur->width || flux->stride != cur->stride;
}

bool Velmora_Frac_PreviewApplies(const Velmora_State* state) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  const Velmora_VIB* cur = state->hImage;
  const Velmora_VIB* flux = fr.hFracFlux;
  if (!flux || !cur || fr.fracMode < 0 || fr.fracMode > 5) return false;
  if (flux->width != cur->width || flux->height != cur->height) return false;
  if (Plain(cur, flux)) return true;
  const Velmora_VIB* previous = state->hImagePrevious;
  return !(fr.fracMode == 5 && previous &&
           (previous->width != cur->width || previous->height != cur->height || previous->stride != cur->stride));
}

Velmora_VIB* Velmora_Frac_Preview(Velmora_State* state) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  const Velmora_VIB* cur = state->hImage;
  const Velmora_VIB* flux = fr.hFracFlux;
  if (!Velmora_Frac_PreviewApplies(state)) return nullptr;
  if (Plain(cur, flux)) return Velmora_Frac_PreviewPlain(state);
  if (CancelRequested(state)) return nullptr;
  const Sample m = cur->maxValue;
  const int bits = cur->bitsPerChannel;
  const int32_t w = cur->width;

  // The image's luminance, and the flux giving way to it in the highlights:
  // weight (Y / M)^8.
  Plane lum = NewPlane(cur), mixed = NewPlane(cur);
  if (!lum || !mixed) return nullptr;
  {
    const Sample fm = flux->maxValue;
    const int fb = flux->bitsPerChannel;
    Sample *l = lum.get(), *f = mixed.get();
    ForRows(cur, [&](size_t row) {
      for (size_t i = row; i < row + size_t(w); ++i) {
        const Sample y = Velmora_VIB_StatsLuminance(cur->red[i], cur->green[i], cur->blue[i]);
        const Sample wt = Power(Luma(y, y, y, fm), fb, 3);
        l[i] = y;
        f[i] = Sample((Wide(fm - wt) * Wide(flux->red[i]) + Wide(wt) * Wide(y)) >> fb);
      }
    });
  }

  // Difference of the smoothed image and the smoothed flux, with its gains; a
  // window of one pixel (size below 2) leaves both as they are.
  const int32_t radius = int32_t(fr.fracSmoothRadius);
  if (radius >= 2) {
    mixed.reset(Velmora_VIB_MeanOfMedianHalfChannel(cur, mixed.get(), radius, Application_Velmora_ThreadStatus, state));
    if (!mixed || CancelRequested(state)) return nullptr;
  }
  Plane smoothed;
  if (radius >= 2) {
    smoothed.reset(
        Velmora_VIB_MeanOfMedianHalfChannel(cur, lum.get(), radius, Application_Velmora_ThreadStatus, state));
    if (!smoothed) return nullptr;
  }
  // A cancelled filter leaves a partial plane: nothing of it is used.
  if (CancelRequested(state)) return nullptr;
  {
    const Sample* s = smoothed ? smoothed.get() : lum.get();
    Sample* d = mixed.get();
    ForRows(cur, [&](size_t row) {
      for (size_t i = row; i < row + size_t(w); ++i) {
        const Sample v = s[i] - d[i];
        d[i] = Velmora_VIB_Trunc(double(v) * (v < 0 ? fr.fracNegativeGain : fr.fracPositiveGain));
      }
    });
  }
  smoothed.reset();

  Velmora_VIB_Held result;
  Velmora_VIB*& p = result.ref();
  if (fr.fracMode == 0) p = ModeAdd(cur, lum.get(), mixed.get());
  else if (fr.fracMode == 1) p = ModeSharpen(state, cur, std::move(lum), std::move(mixed));
  else p = ModeBlend(state, cur, std::move(lum), std::move(mixed));
  lum.reset(), mixed.reset();
  if (!p || CancelRequested(state)) return nullptr;

  // Luminance protection.
  if (fr.fracLumaMode >= 1 && fr.fracLumaMode <= 4) {
    Velmora_VIB_LumaMask(p, cur, fr.fracLumaMode, fr.fracLumaExponent);
    if (CancelRequested(state)) return nullptr;
    const int g = std::clamp(int(fr.fracLumaExponent), 0, 64);
    if (fr.fracLumaMode == 1 || fr.fracLumaMode == 2) {
      ForRows(cur, [&](size_t row) {
        for (size_t i = row; i < row + size_t(w); ++i) {
          Sample t;
          if (fr.fracLumaMode == 1) {
            const Sample y = Luma(p->red[i], p->green[i], p->blue[i], m);
            t = std::max(Power(y, bits, g), Power(m - y, bits, g));
          } else {
            t = Power(Luma(cur->red[i], cur->green[i], cur->blue[i], m), bits, g);
          }
          for (auto [pp, cp] : {std::pair{p->red, cur->red}, {p->green, cur->green}, {p->blue, cur->blue}})
            pp[i] = Sample((Wide(cp[i]) * Wide(t) + Wide(pp[i]) * Wide(m - t)) >> bits);
        }
      });
    }
  }

  if (fr.fracMode == 4 && !CancelRequested(state)) p = EqualizedAgainst(state, cur, result.Take());
  if (fr.fracMode != 5)
    Application_Velmora_ApplyMask(state, p, cur, state->hMask, fr.fracMaskFeather, fr.fracMaskFeather);
  return result.Take();
}
