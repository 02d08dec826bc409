// AutoDev's background job and the region overlay it is shown with.
#include <algorithm>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/inherit_stretch.h"
#include "image/tone/levels.h"
#include "tools/autodev/autodev.h"

Velmora_VIB* Velmora_Autodev_Stretch(Velmora_State* state, Velmora_VIB* source, const int32_t roi[4],
                                     Velmora_VIB** newStretch) {
  Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  const Velmora_VIB_Sample maxSample = source->maxValue;
  Velmora_VIB_Cap(source, maxSample);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(source), nullptr;
  Velmora_VIB_Normalize(source);
  Velmora_VIB_Cap(source, maxSample);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(source), nullptr;
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  if (xmin != xmax && ymin != ymax) {
    Velmora_VIB* stretched =
        Velmora_VIB_AdaptiveStretch(source, xmin, ymin, xmax - xmin, ymax - ymin, ad.autodevDetailSigma,
                                    ad.autodevGamma, ad.autodevFinalPassAmount, ad.autodevOutsideRoIWeight, 0.0);
    Velmora_VIB_Free(source);
    source = stretched;
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(source), nullptr;
  Velmora_VIB_Normalize(source);
  if (ad.bAutodevRedoStretch && ad.hAutodevPrevStretch && ad.hAutodevLinear && state->hImage) {
    Velmora_VIB_Cap(source, maxSample);
    if (newStretch) {
      Velmora_VIB_Free(*newStretch);
      *newStretch = Velmora_VIB_Clone(source);
    }
    Velmora_VIB_InheritDetailWithLinearReference(source, ad.hAutodevPrevStretch, state->hImage, ad.hAutodevLinear);
    Velmora_VIB_Normalize(source);
    if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(source), nullptr;
  }
  if (ad.bAutodevGrey) {
    const size_t stride = size_t(uint32_t(source->stride));
    Velmora_VIB_Workers_ForBands(source->height, [&](int32_t first, int32_t end) {
      for (size_t i = size_t(first) * stride; i < size_t(end) * stride; ++i) {
        Velmora_VIB_Sample m = (source->red[i] + source->green[i] + source->blue[i]) / 3;
        source->red[i] = source->green[i] = source->blue[i] = m;
      }
    });
  }
  return source;
}

// The launch's slow part: the view's copy of the image, the linear source and
// the previous stretch from tracking, and whether the image is grey.
static void Prepare(Velmora_State* state) {
  Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  ad.hAutodevJobView = Velmora_VIB_Clone(state->hImage);
  if (state->bTracking) {
    if (!ad.bAutodevAsIs)
      ad.hAutodevLinear = Application_Velmora_Tool_LoadTrackSlotOf(state, state->bDeconvolved ? 3 : 2);
    ad.hAutodevPrevStretch = Application_Velmora_Tool_LoadTrackSlotOf(state, 4);
  }
  ad.bAutodevGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

void Application_Velmora_OrbAutodev_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  Application_Velmora_Tool_PrepareInJob(state, &ad.bAutodevPrepared, Prepare);
  if (ad.bAutodevAsIs && !ad.hAutodevLinear) ad.hAutodevLinear = Velmora_VIB_Clone(state->hImage);
  Velmora_VIB* source = ad.hAutodevLinear ? Velmora_VIB_Clone(ad.hAutodevLinear) : Velmora_VIB_CloneRGB(state->hImage);
  Velmora_VIB* result = Velmora_Autodev_Stretch(state, source, ad.autodevJobRoI, &ad.hAutodevJobNewStretch);
  if (!result) {
    Velmora_VIB_Free(ad.hAutodevJobNewStretch);
    ad.hAutodevJobNewStretch = nullptr;
  }
  ad.hAutodevJobResult = result;
}

void Velmora_Autodev_DrawOverlay(Velmora_VIB* view, const Velmora_VIB* preview, const int32_t roi[4], bool dragging,
                                 int32_t w) {
  if (!view) return;
  if (preview) Velmora_VIB_Paste(view, preview, 0, 0);
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  const Velmora_VIB_Sample M = view->maxValue;
  const int32_t W = view->width;
  // Runs on the UI thread: only the tinted samples are visited.
  auto tint = [M](Velmora_VIB_Sample* g, int32_t from, int32_t to, int32_t W) {
    for (int32_t x = std::max(from, 0); x < std::min(to, W); ++x) g[x] = (3 * g[x] + M) / 4;
  };
  for (int32_t y = 0; y < view->height; ++y) {
    Velmora_VIB_Sample* g = view->green + size_t(y) * size_t(view->stride);
    const bool rowBand = (y >= ymin - w && y < ymin) || (y > ymax && y <= ymax + w);
    if (dragging) {
      if (y >= ymin && y < ymax) tint(g, xmin, xmax, W);
    } else if (rowBand) {
      tint(g, 0, W, W);
    } else {
      // The left band [xmin - w, xmin) ends before the right one (xmax, xmax + w].
      tint(g, xmin - w, xmin, W);
      tint(g, xmax + 1, xmax + w + 1, W);
    }
  }
}
