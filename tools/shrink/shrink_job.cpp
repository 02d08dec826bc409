// Star shrink's job: the passes averaged, the colour from the median cache,
// the halo blur, and the background job that runs them with the tool's
// controls.
#include <algorithm>
#include <cstdlib>

#include "app/job/job.h"
#include "host/kernel.h"
#include "image/colour/colour.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/rank/rank_median.h"
#include "image/tone/levels.h"
#include "tools/shrink/shrink.h"

typedef Velmora_VIB_Sample Sample;

namespace {

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// The job's copy of the mask: only its red plane is read (and grown), so the
// copy holds that plane alone; null when out of memory.
Velmora_VIB* RedMaskCopy(const Velmora_VIB* mask) {
  Velmora_VIB_Held m(Velmora_VIB_CloneHeaderOnly(mask));
  if (!m.get()) return nullptr;
  m.get()->red = Velmora_VIB_PlaneClone(mask, mask->red);
  if (!m.get()->red) return nullptr;
  return m.Take();
}

bool Stopped(Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_ReportProgress(progress, context, 1, 1);
}

// f(index) for every masked pixel, on the band workers (f changes only its
// own pixel).
template <typename F>
void ForMasked(const Velmora_VIB* image, const Velmora_VIB* mask, F f) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x)
        if (mask->red[Velmora_VIB_Index(mask, x, y)] != 0) f(Velmora_VIB_Index(image, x, y));
  });
}

// The colour of every masked pixel from the median image: its CIELAB a and b
// with the pixel's own L. A grey median pixel gives a grey pixel (the mean of
// the three), as the conversion's white point would otherwise tint it.
void TakeColour(Velmora_VIB* a, const Velmora_VIB* median, const Velmora_VIB* mask) {
  const double scale = double(median->maxValue);
  ForMasked(a, mask, [&](uint32_t i) {
    double cl, ca, cb, l, ignoredA, ignoredB;
    Velmora_VIB_Channel_RGB2CIELAB(&cl, &ca, &cb, double(median->red[i]) / scale, double(median->green[i]) / scale,
                                   double(median->blue[i]) / scale);
    Velmora_VIB_Channel_RGB2CIELAB(&l, &ignoredA, &ignoredB, double(a->red[i]) / scale, double(a->green[i]) / scale,
                                   double(a->blue[i]) / scale);
    double r, g, b;
    Velmora_VIB_Channel_CIELAB2RGB(&r, &g, &b, l, ca, cb);
    a->red[i] = Velmora_VIB_Trunc(r * scale);
    a->green[i] = Velmora_VIB_Trunc(g * scale);
    a->blue[i] = Velmora_VIB_Trunc(b * scale);
    if (median->red[i] == median->green[i] && median->green[i] == median->blue[i]) {
      const int64_t sum = int64_t(a->red[i]) + int64_t(a->green[i]) + int64_t(a->blue[i]);
      a->red[i] = a->green[i] = a->blue[i] = Sample(sum / 3);
    }
  });
}

// Masked pixels darker than their blurred neighbourhood take the blurred value.
bool FillHalo(Velmora_VIB* a, const Velmora_VIB* mask, double sigma, Velmora_VIB_ProgressFn progress, void* context) {
  // Held while the masked pass may give up.
  const Velmora_VIB_Held held(Velmora_VIB_FractionalGaussianBlur(a, progress, context, sigma));
  const Velmora_VIB* blurred = held.get();
  if (Stopped(progress, context)) return false;
  ForMasked(a, mask, [&](uint32_t i) {
    if (blurred->red[i] + blurred->green[i] + blurred->blue[i] > a->red[i] + a->green[i] + a->blue[i]) {
      a->red[i] = blurred->red[i];
      a->green[i] = blurred->green[i];
      a->blue[i] = blurred->blue[i];
    }
  });
  return true;
}

}  // namespace

Velmora_VIB* Velmora_Shrink_Apply(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_ShrinkParams& params,
                                  Velmora_VIB** medianCache, int32_t* medianCacheSize, Velmora_VIB_ProgressFn progress,
                                  void* context) {
  if (!image || !SameSize(image, mask) || !mask->red) return nullptr;
  // Held, so that a stop or a give-up frees them.
  Velmora_VIB_Held m(RedMaskCopy(mask));
  if (!m.get()) return nullptr;
  const int32_t passes = std::max(params.extraPasses, 0) + 1;
  Velmora_VIB_Held sum(Velmora_Shrink_ErodePasses(image, m.get(), passes, params.iterations, params.mode,
                                                  double(params.keep), progress, context));
  if (!sum.get()) return nullptr;

  if (params.medianSize > 0) {
    if (!*medianCache || *medianCacheSize != params.medianSize || !SameSize(*medianCache, image)) {
      Velmora_VIB_Free(*medianCache);
      *medianCache = nullptr;
      *medianCacheSize = 0;
      *medianCache = Velmora_VIB_Median(image, params.medianSize, progress, context);
      *medianCacheSize = params.medianSize;
      // A median stopped half-way is no cache for the next run.
      if (Stopped(progress, context)) {
        Velmora_VIB_Free(*medianCache);
        *medianCache = nullptr;
        *medianCacheSize = 0;
        return nullptr;
      }
    }
    TakeColour(sum.get(), *medianCache, m.get());
  }
  if (params.haloSigma > 0 && !FillHalo(sum.get(), m.get(), params.haloSigma, progress, context)) return nullptr;
  m.Reset();
  Velmora_VIB_Cap(sum.get(), sum.get()->maxValue);
  if (Stopped(progress, context)) return nullptr;
  return sum.Take();
}

void Application_Velmora_OrbShrink_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbShrink_State& sh = state->tools.OrbShrink;
  Velmora_VIB* result = Velmora_Shrink_Apply(state->hImage, state->hMask, sh.shrink, &sh.hShrinkMedian,
                                             &sh.shrinkMedianSize, Application_Velmora_ThreadStatus, state);
  Velmora_VIB_Free(sh.hShrinkJobResult);
  sh.hShrinkJobResult = result;
}
