// Local contrast: the expensive stage (the contrast map) and the realtime
// composite, as plain image work and as the two background jobs.
#include <cmath>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/scale.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/contrast/contrast.h"

// Builds a low and a high brightness envelope around each pixel, then stretches a grey copy of the
// image between them and brings the colour back from the source. The map builder works on a
// reduced copy and scales the result up to full size; the composite reads that map pixel by pixel.
// Two job functions wrap these stages and share the tool state: the first stores the map and the
// image's mode, and the second needs that map before it can do anything. A stop request makes
// either stage free its work and return null.
typedef Velmora_VIB_Sample Sample;

// fn(sample, index) for every pixel of the plane, a band of rows per worker
// (every fn here writes its own pixel alone).
static void Each(Velmora_VIB* image, Sample* plane, auto fn) {
  if (!plane) return;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* row = plane + size_t(y) * size_t(image->stride);
      for (int32_t x = 0; x < image->width; ++x) fn(row[x], size_t(y) * size_t(image->stride) + size_t(x));
    }
  });
}

Velmora_VIB* Velmora_Contrast_BuildMap(const Velmora_VIB* image, const Velmora_ContrastMapParams& params, double* mode,
                                       Velmora_VIB_ProgressFn progress, void* context,
                                       void (*stage)(void* context, const char* text)) {
  if (!image) return nullptr;
  auto say = [&](const char* text) {
    if (stage) stage(context, text);
  };
  say("Dark Anomaly Filter");
  // The envelopes are searched on a gamma-lifted copy, so that dark detail counts.
  Velmora_VIB* a = Velmora_VIB_Clone(image);
  Velmora_VIB_GammaCorrect_RGB(a, 2.2);
  double m = 0;
  // The mode is measured on the untouched image, not the lifted copy, and is stored before the
  // slow stages, so it is set even when a later stop returns null.
  Velmora_VIB_MeanMedianMode(image, nullptr, nullptr, &m);
  if (mode) *mode = m;
  // With the filter off, b is the same image as a; with it on, a is freed below. Either way b is
  // the one image left to release.
  Velmora_VIB* b = a;
  if (params.darkFilter >= 1) {
    // Dark specks below their blurred surroundings are lifted to them.
    b = Velmora_VIB_FractionalGaussianBlur(a, progress, context, 2 * params.darkFilter + 1);
    Sample* pa[3] = {a->red, a->green, a->blue};
    Sample* pb[3] = {b->red, b->green, b->blue};
    // One stride indexes both images, so the blurred image must have the same row layout as a.
    const size_t stride = size_t(b->stride);
    Velmora_VIB_Workers_ForBands(b->height, [&](int32_t first, int32_t end) {
      for (int c = 0; c < 3; ++c)
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < b->width; ++x) {
            const size_t i = size_t(y) * stride + size_t(x);
            // A pixel of 10 with a blurred value of 40 becomes 40, while one of 90 keeps its 90.
            if (pa[c][i] > pb[c][i]) pb[c][i] = pa[c][i];
          }
    });
    Velmora_VIB_Free(a);
  }
  // The blur's result is not tested for a stop, so the question is asked here before the next
  // stage.
  if (Velmora_VIB_ReportProgress(progress, context, 0, 1)) {
    Velmora_VIB_Free(b);
    return nullptr;
  }
  say("Generating minmax map");
  int32_t mapW, mapH;
  // The longer side gets mapSize: 4000 x 2000 with 500 gives a 500 x 250 map.
  Velmora_Contrast_MapSize(image->width, image->height, params.mapSize, &mapW, &mapH);
  Velmora_VIB* minmax = Velmora_Contrast_MinMaxMap(b, mapW, mapH, progress, context);
  Velmora_VIB_Free(b);
  if (!minmax) return nullptr;
  say("Generating contrast map");
  // Works in place: red then holds the low envelope and green the high one.
  if (!OrbContrast_GenerateContrastMap(minmax, params.radius, progress, context)) {
    Velmora_VIB_Free(minmax);
    return nullptr;
  }
  say("Scaling up contrast map");
  // 1 / 2.2 undoes the lift, since the composite compares the envelopes with unlifted pixels.
  Velmora_VIB_GammaCorrect_RGB(minmax, 0.45454545454545453);
  Velmora_VIB* full = Velmora_VIB_Scale_Bilinear(minmax, image->width, image->height);
  Velmora_VIB_Free(minmax);
  return full;
}

Velmora_VIB* Velmora_Contrast_Composite(const Velmora_VIB* image, const Velmora_VIB* map,
                                        const Velmora_ContrastCompositeParams& params, bool (*cancelled)(void* context),
                                        void* context) {
  if (!image || !map || map->width != image->width || map->height != image->height) return nullptr;
  const Sample M = image->maxValue;
  auto stop = [&] { return cancelled && cancelled(context); };
  Velmora_VIB* p = Velmora_VIB_Clone(image);
  Each(p, p->red, [&](Sample& r, size_t i) { r = p->green[i] = p->blue[i] = (r + p->green[i] + p->blue[i]) / 3; });
  Velmora_VIB_Cap(p, M);

  // Stretch between the envelopes, per pixel: a band of rows per worker.
  Velmora_VIB_Workers_ForBands(p->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      // Map and picture may have different strides, so each needs its own row offset.
      const size_t mrow = size_t(y) * size_t(map->stride), prow = size_t(y) * size_t(p->stride);
      for (int32_t x = 0; x < p->width; ++x) {
        const Sample lo = map->red[mrow + size_t(x)];
        const Sample hi = params.localMax ? map->green[mrow + size_t(x)] : map->maxValue;
        // With lo 20, hi 120 and M 1000 the gain is 10: a pixel of 70 becomes 500 and one of 10
        // becomes -100, which a negativeScale of 0.5 turns into -50. A flat envelope gets gain 0
        // instead of a division by zero.
        const double u = hi != lo ? double(M) / double(hi - lo) : 0.0;
        for (Sample* plane : {p->red, p->green, p->blue}) {
          Sample& v = plane[prow + size_t(x)];
          v = Velmora_VIB_Trunc(double(v - lo) * u);
          if (v < 0) v = Velmora_VIB_Trunc(double(v) * params.negativeScale);
        }
      }
    }
  });
  Sample lo = 0, hi = 0;
  // The stretch does not clamp, so values may lie below 0 or above M; the real extremes are
  // measured for the normalisation.
  Velmora_VIB_Stats(p, &lo, &hi, nullptr, nullptr);
  Velmora_VIB_NormalizeByValue(p, lo, hi);
  Velmora_VIB_Channel_InheritChromaCIELAB(p, image);
  Velmora_VIB_Cap(p, M);

  if (params.darkenMode != 0 && !stop()) {
    double w = 0;
    Velmora_VIB_MeanMedianMode(p, nullptr, nullptr, &w);
    const double v = params.imageMode;
    // Both modes strictly between black and white: a logarithm of 0 or of 1
    // would give an infinite or zero gamma and wipe the preview.
    if (v > 0 && w > 0 && v < 1 && w < 1) {
      // Moves the preview's mode onto the image's: with v 0.25 and w 0.5 the logarithm ratio is 2,
      // the argument is 0.5, and 0.5 squared is 0.25.
      Velmora_VIB_GammaCorrect_RGB(p, 1.0 / (std::log(v) / std::log(w)));
      Velmora_VIB_PasteDarken(p, image, 0, 0);
    }
  }
  if (stop()) {
    Velmora_VIB_Free(p);
    return nullptr;
  }
  if (params.grey)
    Each(p, p->red, [&](Sample& r, size_t i) {
      // Each term is truncated before the sum, so an even grey of 10 gives 2 + 5 + 1 = 8.
      r = p->green[i] = p->blue[i] = Velmora_VIB_Trunc(0.299 * double(r)) +
                                     Velmora_VIB_Trunc(0.587 * double(p->green[i])) +
                                     Velmora_VIB_Trunc(0.114 * double(p->blue[i]));
    });
  return p;
}

// --- The jobs ---------------------------------------------------------------

static void PostStage(void* context, const char* text) {
  Velmora_State* state = static_cast<Velmora_State*>(context);
  HOST_Kernel_Mutex_Lock();
  state->progressText = text;
  HOST_Kernel_Mutex_Unlock();
}

void Application_Velmora_OrbContrast_MainThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  PostStage(state, "Dark Anomaly Filter");
  if (!state->hImage) return;
  const Velmora_ContrastMapParams params{sc.jobMapSize, sc.jobRadius, sc.jobDarkFilter};
  Velmora_VIB* map = Velmora_Contrast_BuildMap(state->hImage, params, &sc.block.contrastMode,
                                               Application_Velmora_ThreadStatus, state, PostStage);
  if (!map) return;
  // A stop can arrive after the builder's last check; the previous map then stays in place.
  if (Application_Velmora_Tool_JobCancelled(state)) {
    Velmora_VIB_Free(map);
    return;
  }
  // The swap takes no lock, so the composite job must not be reading the old map meanwhile.
  Velmora_VIB_Free(sc.hContrastMap);
  sc.hContrastMap = map;
}

void Application_Velmora_OrbContrast_CompositeThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  if (!sc.hContrastMap || !state->hImage) return;
  const Velmora_ContrastCompositeParams params{sc.jobLocalMax, sc.jobNegativeScale, sc.jobDarkenMode,
                                               sc.block.contrastMode, sc.bContrastGrey};
  // Becomes null after a stop or when the map's size differs from the image's.
  sc.hContrastJobResult =
      Velmora_Contrast_Composite(state->hImage, sc.hContrastMap, params, Application_Velmora_Tool_JobCancelled, state);
}
