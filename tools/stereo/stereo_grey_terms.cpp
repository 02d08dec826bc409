// The job's cached terms made grey from the start: each holds its red plane
// alone, the plane that the three equal planes of the whole-image steps
// (Velmora_Stereo_StructureMap, _VolumeBase, _SubtractBase) would each hold.
// Per-sample passes run on the band workers.
#include <cstdint>
#include <cstdlib>

#include "app/job/job.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/stereo/stereo.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Stopped(const Velmora_State* state) { return state && state->bCancelRequested; }

Velmora_VIB_ProgressFn StatusOf(const Velmora_State* state) {
  return state ? Application_Velmora_ThreadStatus : nullptr;
}

// A grey image of the image's geometry and depth, with no plane yet.
Velmora_VIB* GreyHeader(const Velmora_VIB* image) {
  Velmora_VIB* g = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!g) Velmora_VIB_OutOfMemory();
  g->width = image->width;
  g->height = image->height;
  g->stride = image->stride;
  g->bitsPerChannel = image->bitsPerChannel;
  g->maxValue = image->maxValue;
  return g;
}

// f(y, x) for every pixel of the rows of the image, on the band workers.
template <typename F>
void ForPixels(const Velmora_VIB* image, F f) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) f(size_t(y) * size_t(uint32_t(image->stride)) + size_t(x));
  });
}

// Velmora_VIB_Normalize of an image whose three planes equal this one.
void NormalizeGrey(const Velmora_VIB* grey, Sample* plane) {
  if (grey->width <= 0 || grey->height <= 0) return;
  Sample lo = 0, hi = 0;
  const Sample* planes[1] = {plane};
  Velmora_VIB_PlanesRange(grey, planes, 1, &lo, &hi);
  const Sample top = grey->maxValue;
  if (hi == 0 || int64_t(hi) - int64_t(lo) < 1) return;
  const double k = double(top) / double(int64_t(hi) - int64_t(lo));
  ForPixels(grey, [&](size_t i) {
    const Sample n = Velmora_VIB_Trunc(double(int64_t(plane[i]) - int64_t(lo)) * k);
    plane[i] = n >= top ? top - 1 : n;
  });
}

// The image blurred with sigma, plane by plane, and the truncated mean of the
// three blurred planes (the grey plane of Velmora_VIB_DesaturateAverage).
Sample* MeanOfBlurs(const Velmora_VIB* image, const Velmora_VIB* grey, double sigma, Velmora_State* state) {
  if (sigma == 0 || sigma != sigma) {
    Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(grey));
    Sample* mean = held.get();
    ForPixels(image, [&](size_t i) {
      mean[i] = Sample((int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3);
    });
    return held.Take();
  }
  // Held, so that a give-up in a later blur frees the earlier ones.
  Velmora_VIB_HeldPlane r(Velmora_VIB_FractionalGaussianBlurChannel(image, image->red, StatusOf(state), state, sigma));
  const Velmora_VIB_HeldPlane g(
      Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, StatusOf(state), state, sigma));
  const Velmora_VIB_HeldPlane b(
      Velmora_VIB_FractionalGaussianBlurChannel(image, image->blue, StatusOf(state), state, sigma));
  Sample* const sum = r.get();
  const Sample *const gp = g.get(), *const bp = b.get();
  ForPixels(grey, [&](size_t i) { sum[i] = Sample((int64_t(sum[i]) + int64_t(gp[i]) + int64_t(bp[i])) / 3); });
  return r.Take();
}

}  // namespace

Velmora_VIB* Velmora_Stereo_GreyStructureMap(const Velmora_VIB* image, double base, Velmora_State* state) {
  // The map and the planes of its steps are held, so that a stop or a
  // give-up frees them.
  Velmora_VIB_Held held(GreyHeader(image));
  Velmora_VIB* s = held.get();
  s->red = Velmora_VIB_PlaneNew(s);
  Sample* top = s->red;
  ForPixels(image, [&](size_t i) {
    const Sample r = image->red[i], g = image->green[i], b = image->blue[i];
    top[size_t(i)] = r > g ? (r > b ? r : b) : (g > b ? g : b);
  });
  // The bands |blur i - blur i+1| of the seven blurs of the plane (sigma i =
  // base^i), each blurred again with sigma i and summed in order; each blur is
  // made when its band needs it and freed once the next band is made.
  double sigma = base;
  Velmora_VIB_HeldPlane finer(Velmora_VIB_FractionalGaussianBlurChannel(s, top, StatusOf(state), state, sigma));
  Velmora_VIB_HeldPlane heldBand(Velmora_VIB_PlaneNew(s));
  Sample* band = heldBand.get();
  Velmora_VIB_HeldPlane heldSum;
  bool cancelled = Stopped(state);
  for (int i = 1; i <= 6 && !cancelled; ++i) {
    const double coarserSigma = sigma * base;
    Velmora_VIB_HeldPlane coarser(
        Velmora_VIB_FractionalGaussianBlurChannel(s, top, StatusOf(state), state, coarserSigma));
    cancelled = Stopped(state);
    if (!cancelled) {
      const Sample *p = finer.get(), *q = coarser.get();
      ForPixels(s, [&](size_t k) { band[k] = p[k] > q[k] ? p[k] - q[k] : q[k] - p[k]; });
    }
    finer.Reset();
    finer.ref() = coarser.Take();
    if (cancelled) break;
    Velmora_VIB_HeldPlane smooth(Velmora_VIB_FractionalGaussianBlurChannel(s, band, StatusOf(state), state, sigma));
    if (!heldSum.get()) {
      heldSum.ref() = smooth.Take();
    } else {
      Sample* sum = heldSum.get();
      const Sample* add = smooth.get();
      ForPixels(s, [&](size_t k) { sum[k] += add[k]; });
      smooth.Reset();
    }
    sigma = coarserSigma;
    cancelled = Stopped(state);
  }
  finer.Reset();
  heldBand.Reset();
  Sample* grown =
      cancelled ? nullptr : Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(s, heldSum.get(), 3, state);
  heldSum.Reset();
  if (!grown) return nullptr;
  Velmora_VIB_PlaneFree(top);
  s->red = grown;
  NormalizeGrey(s, grown);
  return held.Take();
}

Velmora_VIB* Velmora_Stereo_GreyVolumeBase(const Velmora_VIB* image, Velmora_State* state) {
  Velmora_VIB_Held held(GreyHeader(image));
  Velmora_VIB* v = held.get();
  Velmora_VIB_HeldPlane heldMean(MeanOfBlurs(image, v, image->width / 24, state));
  const Sample* a = heldMean.get();
  v->red = Velmora_VIB_FractionalGaussianBlurChannel(v, a, StatusOf(state), state, image->width / 12);
  Sample* blurred = v->red;
  ForPixels(v, [&](size_t i) { blurred[i] = Velmora_VIB_Sub2(blurred[i], a[i]); });
  heldMean.Reset();
  NormalizeGrey(v, blurred);
  return held.Take();
}

Velmora_VIB* Velmora_Stereo_GreySubtractBase(const Velmora_VIB* image, Velmora_State* state) {
  Velmora_VIB_Held held(GreyHeader(image));
  Velmora_VIB* a = held.get();
  a->red = MeanOfBlurs(image, a, image->width / 64, state);
  Velmora_VIB_GammaCorrect_Channel(a, a->red, 0.2);
  return held.Take();
}
