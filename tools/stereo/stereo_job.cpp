// The stereo tool's background job and its image work.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/job.h"
#include "app/tool/picture_spill.h"
#include "app/tool/tool_conventions.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/parallax.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/stereo/stereo.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Cancelled(const Velmora_State* state) { return state && state->bCancelRequested; }

Velmora_VIB_ProgressFn Progress(const Velmora_State* state) {
  return state ? Application_Velmora_ThreadStatus : nullptr;
}

// R, G and B of every pixel set to their largest.
// Each term holds what it makes while its passes may give up.
Velmora_VIB* MaxCopy(const Velmora_VIB* image) {
  Velmora_VIB_Held m(Velmora_VIB_CloneRGB(image));
  Velmora_VIB_DesaturateMax(m.get());
  return m.Take();
}

// A new image blurred with sigma, then R, G and B set to their truncated mean.
Velmora_VIB* MeanBlur(const Velmora_VIB* image, double sigma, Velmora_State* state) {
  Velmora_VIB_Held a(Velmora_VIB_FractionalGaussianBlur(image, Progress(state), state, sigma));
  Velmora_VIB_DesaturateAverage(a.get());
  return a.Take();
}

// f(i) for every sample index of the image's planes, on the band workers.
template <typename F>
void ForSamples(const Velmora_VIB* image, F f) {
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (size_t i = size_t(first) * stride; i < size_t(end) * stride; ++i) f(i);
  });
}

void Absolute(Velmora_VIB* image, const Sample* src, Sample* dst, const Sample* other) {
  ForSamples(image, [&](size_t i) { dst[i] = src[i] > other[i] ? src[i] - other[i] : other[i] - src[i]; });
}

}  // namespace

Velmora_VIB_Sample* Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(const Velmora_VIB* image,
                                                                                 const Velmora_VIB_Sample* plane,
                                                                                 int32_t passes, Velmora_State* state) {
  // Held, so that a stop or a give-up frees them.
  Velmora_VIB_HeldPlane heldQ(Velmora_VIB_PlaneClone(image, plane));
  Sample*& q = heldQ.ref();
  if (passes <= 0) return heldQ.Take();
  Velmora_VIB_HeldPlane heldOut(Velmora_VIB_PlaneNewZero(image));
  Sample*& out = heldOut.ref();
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(image->stride);
  const Sample cap = image->maxValue;
  for (int32_t pass = 0; pass < passes; ++pass) {
    if (Cancelled(state)) return nullptr;
    for (int32_t y = 0; y < h; ++y) {
      Sample* row = q + size_t(y) * stride;
      Sample* dst = out + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x) {
        int64_t sum = 0;
        int32_t count = 0;
        if (x > 0) sum += row[x - 1], ++count;
        if (x + 1 < w) sum += row[x + 1], ++count;
        if (y > 0) sum += row[size_t(x) - stride], ++count;
        if (y + 1 < h) sum += row[size_t(x) + stride], ++count;
        // A lone pixel has no neighbours: it keeps its value.
        const Sample mean = count ? Sample(sum / count) : row[x];
        if (mean > row[x]) row[x] = mean;
        dst[x] = mean > cap ? cap : mean;
      }
    }
    std::swap(q, out);
  }
  return heldQ.Take();
}

Velmora_VIB* Velmora_Stereo_StructureMap(const Velmora_VIB* image, double base, Velmora_State* state) {
  Velmora_VIB_Held held(MaxCopy(image));
  Velmora_VIB* s = held.get();
  Velmora_VIB_HeldPlane blurs[8];
  double sigma[8] = {};
  bool cancelled = false;
  for (int i = 1; i <= 7 && !cancelled; ++i) {
    sigma[i] = i == 1 ? base : sigma[i - 1] * base;
    blurs[i].ref() = Velmora_VIB_FractionalGaussianBlurChannel(s, s->red, Progress(state), state, sigma[i]);
    cancelled = Cancelled(state);
  }
  if (!cancelled) {
    const size_t n = Velmora_VIB_PlaneSamples(s);
    std::fill(s->red, s->red + n, Sample(0));
    const Velmora_VIB_HeldPlane band(Velmora_VIB_PlaneNew(s));
    for (int i = 1; i <= 6 && !cancelled; ++i) {
      Absolute(s, blurs[i].get(), band.get(), blurs[i + 1].get());
      const Velmora_VIB_HeldPlane smooth(
          Velmora_VIB_FractionalGaussianBlurChannel(s, band.get(), Progress(state), state, sigma[i]));
      const Sample* sm = smooth.get();
      ForSamples(s, [&](size_t k) { s->red[k] += sm[k]; });
      cancelled = Cancelled(state);
    }
  }
  for (Velmora_VIB_HeldPlane& b : blurs) b.Reset();
  const Velmora_VIB_HeldPlane grown(
      cancelled ? nullptr : Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(s, s->red, 3, state));
  if (!grown.get()) return nullptr;
  const size_t bytes = Velmora_VIB_PlaneSamples(s) * sizeof(Sample);
  std::memcpy(s->red, grown.get(), bytes);
  std::memcpy(s->green, grown.get(), bytes);
  std::memcpy(s->blue, grown.get(), bytes);
  Velmora_VIB_Normalize(s);
  return held.Take();
}

Velmora_VIB* Velmora_Stereo_DistanceTerm(const Velmora_VIB* image) {
  Velmora_VIB_Held held(MaxCopy(image));
  Velmora_VIB* m = held.get();
  Sample mean = 0;
  Velmora_VIB_Stats(m, nullptr, nullptr, &mean, nullptr);
  Sample* planes[3] = {m->red, m->green, m->blue};
  ForSamples(m, [&](size_t i) {
    for (Sample* p : planes) p[i] = p[i] > mean ? p[i] - mean : mean - p[i];
  });
  return held.Take();
}

Velmora_VIB* Velmora_Stereo_VolumeBase(const Velmora_VIB* image, Velmora_State* state) {
  const Velmora_VIB_Held heldA(MeanBlur(image, image->width / 24, state));
  Velmora_VIB* a = heldA.get();
  // The three planes of a are equal: one blur serves all three.
  Velmora_VIB_Held heldV(Velmora_VIB_CloneRGB(a));
  Velmora_VIB* v = heldV.get();
  Velmora_VIB_HeldPlane blurred(
      Velmora_VIB_FractionalGaussianBlurChannel(a, a->red, Progress(state), state, image->width / 12));
  const size_t bytes = Velmora_VIB_PlaneSamples(v) * sizeof(Sample);
  for (Sample* plane : {v->red, v->green, v->blue}) std::memcpy(plane, blurred.get(), bytes);
  blurred.Reset();
  Velmora_VIB_PasteSubtract(v, a, 0, 0);
  Velmora_VIB_Normalize(v);
  return heldV.Take();
}

Velmora_VIB* Velmora_Stereo_VolumeTerm(const Velmora_VIB* base, int32_t lumaToVolume) {
  Velmora_VIB_Held v(Velmora_VIB_Clone(base));
  if (lumaToVolume > 50) Velmora_VIB_MultiplyChannels(v.get(), -1, -1, -1);
  Velmora_VIB_Normalize(v.get());
  const double f = std::abs(50 - lumaToVolume) * 0.02;
  Velmora_VIB_MultiplyChannels(v.get(), f, f, f);
  return v.Take();
}

Velmora_VIB* Velmora_Stereo_SubtractBase(const Velmora_VIB* image, Velmora_State* state) {
  Velmora_VIB_Held held(MeanBlur(image, image->width / 64, state));
  Velmora_VIB* a = held.get();
  // The three planes are equal: one gamma serves all three.
  Velmora_VIB_GammaCorrect_Channel(a, a->red, 0.2);
  const size_t bytes = Velmora_VIB_PlaneSamples(a) * sizeof(Sample);
  std::memcpy(a->green, a->red, bytes);
  std::memcpy(a->blue, a->red, bytes);
  return held.Take();
}

namespace {

// Row y of plane c (0 .. 2) of a term; a grey term may carry its red plane alone.
const Sample* TermRow(const Velmora_VIB* term, int c, int32_t y) {
  const Sample* p = c == 0 ? term->red : c == 1 ? term->green : term->blue;
  return (p ? p : term->red) + size_t(y) * size_t(uint32_t(term->stride));
}

// The screen blend of two samples at the depth's maximum and depth.
inline Sample Screen(Sample d, Sample s, Sample m, int bits) {
  return Velmora_VIB_Sub2(m, Velmora_VIB_Mul(Velmora_VIB_Sub2(m, d), Velmora_VIB_Sub2(m, s)) >> bits);
}

}  // namespace

// The depth in two sweeps of the band workers: the weighted terms screened
// together per sample, then the range stretched to the maximum and the gamma
// applied. Per sample the same steps, in the same order and precision, as
// scaling, screening and blending whole images one after the other.
Velmora_VIB* Velmora_Stereo_Depth(const Velmora_VIB* image, const Velmora_VIB* structure, const Velmora_VIB* distance,
                                  const Velmora_VIB* volume, const Velmora_VIB* subtract,
                                  const Velmora_StereoParams& p) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(structure));  // while the sweeps may give up
  Velmora_VIB* depth = held.get();
  if (!depth) Velmora_VIB_OutOfMemory();
  depth->red = Velmora_VIB_PlaneNew(depth);
  depth->green = Velmora_VIB_PlaneNew(depth);
  depth->blue = Velmora_VIB_PlaneNew(depth);
  const Sample m = depth->maxValue;
  const int bits = depth->bitsPerChannel;
  const double amount = p.structureAmount * 0.01;
  const double f = 0.01 * double(100 - p.distanceWeight);
  const double b = p.brightnessWeight * 0.01;
  const double s = p.blurredLumaSubtract * 0.01;
  const int32_t w = depth->width, h = depth->height;
  const size_t stride = size_t(uint32_t(depth->stride));
  Sample* out[3] = {depth->red, depth->green, depth->blue};
  std::vector<Sample> rowLow(size_t(std::max(h, 0))), rowHigh(size_t(std::max(h, 0)));
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const Sample* im[3] = {TermRow(image, 0, y), TermRow(image, 1, y), TermRow(image, 2, y)};
      Sample lo = 0, hi = 0;
      for (int c = 0; c < 3; ++c) {
        const Sample* st = TermRow(structure, c, y);
        const Sample* di = TermRow(distance, c, y);
        const Sample* vo = TermRow(volume, c, y);
        const Sample* su = TermRow(subtract, c, y);
        Sample* o = out[c] + size_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
          const Sample r = im[0][x], g = im[1][x], bl = im[2][x];
          const Sample top = r > g ? (r > bl ? r : bl) : (g > bl ? g : bl);
          const Sample plain = Velmora_VIB_Trunc(double(st[x]) * amount);
          Sample d = Screen(plain, di[x], m, bits);
          d = Velmora_VIB_Trunc(double(d) * (1 - f) + double(plain) * f);
          d = Screen(d, vo[x], m, bits);
          d = Screen(d, Velmora_VIB_Trunc(double(top) * b), m, bits);
          d -= Velmora_VIB_Trunc(double(su[x]) * s);
          o[x] = d;
          if (c == 0 && x == 0) lo = hi = d;
          lo = d < lo ? d : lo;
          hi = d > hi ? d : hi;
        }
      }
      rowLow[size_t(y)] = lo, rowHigh[size_t(y)] = hi;
    }
  });
  // The range over all three planes, as the image statistics take it.
  const bool any = w > 0 && h > 0;
  const Sample lo = any ? *std::min_element(rowLow.begin(), rowLow.end()) : 0;
  const Sample hi = any ? *std::max_element(rowHigh.begin(), rowHigh.end()) : 0;
  const bool stretch = any && hi != 0 && int64_t(hi) - int64_t(lo) >= 1;
  const double k = stretch ? double(m) / double(int64_t(hi) - int64_t(lo)) : 0.0;
  const double gamma = p.depthGamma;
  const double inv = 1.0 / double(m), e = 1.0 / gamma;
  auto finish = [&](Sample v) {
    if (stretch) {
      const Sample q = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(lo)) * k);
      v = q >= m ? m - 1 : q;
    }
    if (m <= 0) return v;
    if (v < 0) v = 0;
    if (v > m) v = m;
    const double t = double(v) * inv;
    const double g = gamma == 2.0 ? std::sqrt(t) : gamma == 0.5 ? t * t : std::pow(t, e);
    return Velmora_VIB_Trunc(g * double(m));
  };
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* o[3] = {out[0] + size_t(y) * stride, out[1] + size_t(y) * stride, out[2] + size_t(y) * stride};
      for (int32_t x = 0; x < w; ++x) {
        // Equal samples give equal results: a grey depth map takes one power per pixel.
        const Sample r = o[0][x], g = o[1][x], bl = o[2][x];
        const Sample nr = finish(r);
        const Sample ng = g == r ? nr : finish(g);
        o[0][x] = nr, o[1][x] = ng;
        o[2][x] = bl == r ? nr : bl == g ? ng : finish(bl);
      }
    }
  });
  return held.Take();
}

Velmora_VIB* Velmora_Stereo_Render(const Velmora_VIB* image, Velmora_VIB* left, Velmora_VIB* right,
                                   const Velmora_VIB* depth, int32_t mode) {
  const Sample M = image->maxValue;
  switch (mode) {
    case 0:
    case 1: {
      // The two views side by side, row by row on the band workers.
      Velmora_VIB_Held held(Velmora_VIB_NewNoClear(image->width * 2, image->height));  // while the rows may give up
      Velmora_VIB* e = held.get();
      e->bitsPerChannel = image->bitsPerChannel;
      e->maxValue = M;
      const Velmora_VIB* first = mode == 0 ? right : left;
      const Velmora_VIB* second = mode == 0 ? left : right;
      const int32_t w = image->width;
      Velmora_VIB_Workers_ForBands(e->height, [&](int32_t top, int32_t end) {
        for (int32_t y = top; y < end; ++y)
          for (int c = 0; c < 3; ++c) {
            Sample* to = (c == 0 ? e->red : c == 1 ? e->green : e->blue) + size_t(y) * size_t(uint32_t(e->stride));
            std::copy_n(TermRow(first, c, y), w, to);
            std::copy_n(TermRow(second, c, y), w, to + w);
          }
      });
      return held.Take();
    }
    case 2:
    case 3: {
      Velmora_VIB_DesaturateAverage(left);
      Velmora_VIB_DesaturateAverage(right);
      Velmora_VIB_Held held(Velmora_VIB_Clone(left));
      Velmora_VIB* e = held.get();
      if (mode == 2) Velmora_VIB_MultiplyChannels(right, 0, 0.31516184, 1);
      Velmora_VIB_Channel_InheritGreen(e, right);
      Velmora_VIB_Channel_InheritBlue(e, right);
      if (mode == 2) {
        Velmora_VIB_MultiplyChannels(e, 1, 1.3, 1.3);
        Velmora_VIB_Cap(e, M);
      }
      return held.Take();
    }
    case 4: {
      Velmora_VIB_Held held(Velmora_VIB_Clone(left));
      Velmora_VIB* e = held.get();
      const size_t n = Velmora_VIB_PlaneSamples(left);
      for (size_t i = 0; i < n; ++i) {
        left->red[i] = Velmora_VIB_Trunc(0.7 * double(left->green[i]) + 0.3 * double(left->blue[i]));
        left->green[i] = left->blue[i] = 0;
        right->red[i] = 0;
      }
      Velmora_VIB_GammaCorrect_RGB(left, 1.5);
      Velmora_VIB_Channel_InheritGreen(e, right);
      Velmora_VIB_Channel_InheritBlue(e, right);
      Velmora_VIB_Channel_InheritRed(e, left);
      Velmora_VIB_Cap(e, M);
      return held.Take();
    }
    case 5:
      return Velmora_Stereo_FullPlanes(depth);
    default:
      return nullptr;
  }
}

namespace {

// Rows first .. first + rows of a picture as a picture of its own (no
// metadata, no alpha or luminance plane); the depth may be grey.
Velmora_VIB RowsOf(const Velmora_VIB* picture, int32_t first, int32_t rows) {
  Velmora_VIB band = *picture;
  const size_t at = size_t(first) * size_t(uint32_t(picture->stride));
  band.height = rows;
  band.metadata = nullptr;
  band.metadataLength = 0;
  band.alpha = band.lum = nullptr;
  band.red += at;
  if (band.green) band.green += at;
  if (band.blue) band.blue += at;
  return band;
}

// An anaglyph band by band: the eye views of each band of rows made, rendered
// and copied into the picture. Every step of the views and of the rendering
// is one row (or one sample) at a time, so the bands give the picture of the
// whole views; only the picture is image-sized.
Velmora_VIB* AnaglyphInBands(const Velmora_VIB* image, const Velmora_VIB* depth, const Velmora_StereoParams& p) {
  constexpr int32_t kBandRows = 128;
  // The picture and the band views are held, so that a give-up frees them.
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* e = held.get();
  if (!e) Velmora_VIB_OutOfMemory();
  e->red = Velmora_VIB_PlaneNew(e);
  e->green = Velmora_VIB_PlaneNew(e);
  e->blue = Velmora_VIB_PlaneNew(e);
  const bool usable = depth && depth->width == image->width && depth->height == image->height && image->width > 0 &&
                      depth->maxValue > 0;
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Held heldViews[2];
  Velmora_VIB* views[2] = {};
  for (int32_t first = 0; first < image->height; first += kBandRows) {
    const int32_t rows = std::min(kBandRows, image->height - first);
    const Velmora_VIB rowsOfImage = RowsOf(image, first, rows);
    if (!views[0] || views[0]->height != rows)
      for (int k = 0; k < 2; ++k) {
        heldViews[k].Reset();
        views[k] = nullptr;
        views[k] = heldViews[k].ref() = Velmora_VIB_CloneNoCopy(&rowsOfImage);
      }
    if (usable) {
      const Velmora_VIB rowsOfDepth = RowsOf(depth, first, rows);
      Velmora_VIB_ParallaxViewsInto(&rowsOfImage, &rowsOfDepth, p.stereoMaxShift, p.stereoConvergence, views[0],
                                    views[1]);
    } else {
      // Black views, as the whole-image views of a depth map they cannot use.
      const size_t n = Velmora_VIB_PlaneSamples(views[0]);
      for (Velmora_VIB* view : views)
        for (Velmora_VIB_Sample* plane : {view->red, view->green, view->blue})
          std::fill_n(plane, n, Velmora_VIB_Sample(0));
    }
    const Velmora_VIB_Held band(Velmora_Stereo_Render(&rowsOfImage, views[0], views[1], depth, p.stereoMode));
    const size_t at = size_t(first) * stride, n = size_t(rows) * stride;
    std::copy_n(band.get()->red, n, e->red + at);
    std::copy_n(band.get()->green, n, e->green + at);
    std::copy_n(band.get()->blue, n, e->blue + at);
  }
  return held.Take();
}

}  // namespace

Velmora_VIB* Velmora_Stereo_RenderFromDepth(const Velmora_VIB* image, const Velmora_VIB* depth,
                                            const Velmora_StereoParams& p) {
  const int32_t mode = p.stereoMode;
  if (mode == 5) return Velmora_Stereo_FullPlanes(depth);
  if (mode < 0 || mode > 5) return nullptr;
  if (mode >= 2) return AnaglyphInBands(image, depth, p);
  if (image->stride != image->width) {
    // Rows with spare samples: the views as images of their own.
    Velmora_VIB_Held left, right;
    Velmora_VIB_ParallaxViews(image, depth, p.stereoMaxShift, p.stereoConvergence, &left.ref(), &right.ref());
    return Velmora_Stereo_Render(image, left.get(), right.get(), depth, mode);
  }
  // The pair: each view is written straight into its half of the picture
  // (the right view first for mode 0, the left first for mode 1).
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(image->width * 2, image->height));  // while the views may give up
  Velmora_VIB* e = held.get();
  e->bitsPerChannel = image->bitsPerChannel;
  e->maxValue = image->maxValue;
  Velmora_VIB halves[2];
  for (int k = 0; k < 2; ++k) {
    const size_t at = size_t(k) * size_t(uint32_t(image->width));
    halves[k] = *image;
    halves[k].metadata = nullptr;
    halves[k].metadataLength = 0;
    halves[k].alpha = halves[k].lum = nullptr;
    halves[k].stride = e->stride;
    halves[k].red = e->red + at;
    halves[k].green = e->green + at;
    halves[k].blue = e->blue + at;
  }
  Velmora_VIB* left = &halves[mode == 0 ? 1 : 0];
  Velmora_VIB* right = &halves[mode == 0 ? 0 : 1];
  if (!Velmora_VIB_ParallaxViewsInto(image, depth, p.stereoMaxShift, p.stereoConvergence, left, right)) {
    // A depth map the views cannot use gives black views.
    const size_t n = Velmora_VIB_PlaneSamples(e);
    for (Velmora_VIB_Sample* plane : {e->red, e->green, e->blue}) std::fill_n(plane, n, Velmora_VIB_Sample(0));
  }
  return held.Take();
}

namespace {

// The launch's picture of the image before any run: what "Last" shows after
// the first run (it becomes the last result when the first one comes in).
void PrepareBefore(Velmora_State* state) {
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  if (!st.hStereoResult) st.hStereoResult = Velmora_VIB_Clone(state->hImage);
}

// One run: the terms it needs, the depth map and the rendering.
void Run(Velmora_State* state) {
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  const Velmora_StereoParams p = st.params;
  const Velmora_VIB* image = state->hImage;

  // Each cached term is rebuilt only when its own control changed; each is
  // kept grey (one plane).
  if (!st.hStereoStructureCache || st.structureBuiltBase != p.structureScaleBase) {
    // The map of another scale is not read again: it goes before the new one
    // is made (a cancelled run leaves none, and the next run makes it).
    Velmora_VIB_Free(st.hStereoStructureCache);
    st.hStereoStructureCache = nullptr;
    Velmora_VIB* s = Velmora_Stereo_GreyStructureMap(image, p.structureScaleBase, state);
    if (!s) return;
    st.hStereoStructureCache = s;
    st.structureBuiltBase = p.structureScaleBase;
  } else if (Cancelled(state)) {
    return;
  }
  // The distance and volume terms are made in the depth pass, from the image
  // and the volume base.
  if (!st.hStereoVolumeBase) st.hStereoVolumeBase = Velmora_Stereo_GreyVolumeBase(image, state);
  if (Cancelled(state)) return;
  if (!st.hStereoSubtractCache) st.hStereoSubtractCache = Velmora_Stereo_GreySubtractBase(image, state);
  if (Cancelled(state)) return;
  // After the terms, so that the copy does not add to the structure map's
  // working set.
  Application_Velmora_Tool_PrepareInJob(state, &st.bStereoPrepared, PrepareBefore);

  Velmora_VIB_Held depth(
      Velmora_Stereo_GreyDepth(image, st.hStereoStructureCache, st.hStereoVolumeBase, st.hStereoSubtractCache, p));
  // A rendering mode replaces the job output whatever happens next (the
  // return handler takes it or, after a cancel, frees it): the old one goes
  // before the new one is made.
  if (p.stereoMode >= 0 && p.stereoMode <= 5) {
    Velmora_VIB_Free(st.hStereoJobOutput);
    st.hStereoJobOutput = nullptr;
  }
  Velmora_VIB* e = Velmora_Stereo_RenderFromDepth(image, depth.get(), p);
  if (Cancelled(state)) {
    Velmora_VIB_Free(e);
    return;
  }
  Velmora_VIB_Free(st.hStereoDepthMap);
  st.hStereoDepthMap = depth.Take();
  if (e) {
    Velmora_VIB_Free(st.hStereoJobOutput);
    st.hStereoJobOutput = e;
  }
  st.lastRun = p;
}

}  // namespace

void Application_Velmora_OrbStereo_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  // What the form holds for its views, Keep and the exports (the result, the
  // one before it, the depth map), which no run reads, leaves memory while a
  // run goes that would otherwise take the program past its envelope
  // (app/tool/picture_spill.h): first all but what the view shows, then that
  // one too when the rest was not enough (the view draws it again only from
  // the system's cache).
  auto held = [&st](Velmora_VIB* picture) { return picture == st.hStereoJobShown ? nullptr : picture; };
  if (Application_Velmora_SpillWanted(state->jobWorkingSet)) {
    Application_Velmora_SpillImages({held(st.hStereoResult), held(st.hStereoLastPreview), held(st.hStereoDepthMap)});
    if (Application_Velmora_SpillWanted(state->jobWorkingSet))
      for (Velmora_VIB* picture : {st.hStereoResult, st.hStereoLastPreview})
        if (picture && picture == st.hStereoJobShown) Application_Velmora_SpillImages({picture});
  }
  // An allocation that fails past the memory check gives the run up: each
  // term and output reaches the tool's area only once whole.
  Application_Velmora_RunGivingUpOnMemory([](void* context) { Run(static_cast<Velmora_State*>(context)); }, state);
  // What the form reads itself comes back into memory: the result Keep
  // commits unless a rendering replaces it, the depth map the exports read,
  // and the picture the view showed when it goes on showing it (no
  // rendering). Last stays in its file until freed; the view draws it from
  // the system's cache (app/tool/picture_spill.h).
  const bool rendered = st.hStereoJobOutput && !Cancelled(state);
  Velmora_VIB* shown = nullptr;
  if (!rendered)
    for (Velmora_VIB* picture : {st.hStereoResult, st.hStereoLastPreview})
      if (picture && picture == st.hStereoJobShown) shown = picture;
  Application_Velmora_ReadBackImages({rendered ? nullptr : st.hStereoResult, st.hStereoDepthMap, shown});
}
