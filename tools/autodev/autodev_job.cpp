// AutoDev's background job and the region overlay it is shown with.
#include <algorithm>
#include <cstring>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/inherit_stretch.h"
#include "image/tone/levels.h"
#include "tools/autodev/autodev.h"

// The stretch's stop check: the job's cancel request, nothing posted.
static int StretchStop(void* state, int32_t, int32_t) { return Application_Velmora_Tool_JobCancelled(state) ? 1 : 0; }

Velmora_VIB* Velmora_Autodev_Stretch(Velmora_State* state, Velmora_VIB* taken, const int32_t roi[4],
                                     Velmora_VIB** newStretch) {
  Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  // Held until it is handed back, so that a give-up frees it.
  Velmora_VIB_Held held(taken);
  Velmora_VIB* source = held.get();
  const Velmora_VIB_Sample maxSample = source->maxValue;
  Velmora_VIB_Cap(source, maxSample);
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  Velmora_VIB_Normalize(source);
  Velmora_VIB_Cap(source, maxSample);
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  if (xmin != xmax && ymin != ymax) {
    // A cancelled job stops between the stretch's stages.
    Velmora_VIB* stretched = Velmora_VIB_AdaptiveStretch(
        source, xmin, ymin, xmax - xmin, ymax - ymin, ad.autodevDetailSigma, ad.autodevGamma, ad.autodevFinalPassAmount,
        ad.autodevOutsideRoIWeight, 0.0, StretchStop, state);
    held.Reset();
    held.ref() = stretched;
    source = stretched;
  }
  if (!source || Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  Velmora_VIB_Normalize(source);
  if (ad.bAutodevRedoStretch && ad.hAutodevPrevStretch && ad.hAutodevLinear && state->hImage) {
    Velmora_VIB_Cap(source, maxSample);
    if (newStretch) {
      Velmora_VIB_Free(*newStretch);
      *newStretch = nullptr;
      *newStretch = Velmora_VIB_Clone(source);
    }
    Velmora_VIB_InheritDetailWithLinearReference(source, ad.hAutodevPrevStretch, state->hImage, ad.hAutodevLinear);
    Velmora_VIB_Normalize(source);
    if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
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
  return held.Take();
}

// The launch's slow part: the view's copy of the image, the linear source and
// (on an image stretched before) the previous stretch from tracking, and
// whether the image is grey.
static void Prepare(Velmora_State* state) {
  Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  ad.hAutodevJobView = Velmora_VIB_Clone(state->hImage);
  if (state->bTracking) {
    if (!ad.bAutodevAsIs)
      ad.hAutodevLinear = Application_Velmora_Tool_LoadTrackSlotOf(state, state->bDeconvolved ? 3 : 2);
    // The previous stretch is read only by a redone stretch, which the user
    // can choose only on an image stretched before.
    if (state->bStretched) ad.hAutodevPrevStretch = Application_Velmora_Tool_LoadTrackSlotOf(state, 4);
  }
  ad.bAutodevGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

uint64_t Velmora_Autodev_JobBytes(const Velmora_State* state) {
  const Velmora_OrbAutodev_State& ad = state->tools.OrbAutodev;
  const Velmora_VIB* image = state->hImage;
  if (!image) return 0;
  // In planes of the image: the source's copy (3), the stretch's grey,
  // detail and contrast planes (3) and its result (3).
  int64_t planes = 9;
  if (!ad.bAutodevPrepared) planes += 3 + 3 + (state->bStretched ? 3 : 0);
  if (ad.bAutodevRedoStretch) planes += 3;
  return Velmora_Tool_ImageBytes(image, planes) + Velmora_VIB_AdaptiveStretch_KeptBytes();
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

namespace {

// x in [lo, hi) of a row of width samples: g = (3 g + M) / 4 (the tint).
void TintSpan(Velmora_VIB_Sample* g, int64_t lo, int64_t hi, int32_t width, Velmora_VIB_Sample M) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, width);
  for (int64_t x = lo; x < hi; ++x) g[x] = (3 * g[x] + M) / 4;
}

}  // namespace

void Velmora_Autodev_DrawOverlay(Velmora_VIB* view, const Velmora_VIB* preview, const int32_t roi[4], bool dragging,
                                 int32_t w) {
  if (!view) return;
  // A preview of the view's geometry is copied a band of rows per worker, each
  // row just before it is tinted; any other one is pasted whole first.
  const bool rowCopy =
      preview && view->width == preview->width && view->height == preview->height && view->stride == preview->stride;
  if (preview && !rowCopy) Velmora_VIB_Paste(view, preview, 0, 0);
  Velmora_VIB_Sample *dp[5] = {}, *sp[5] = {};
  if (rowCopy) Velmora_VIB_EnumerateSourceAndDestinationChannels(preview, view, sp, dp);
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  const int64_t band = w;
  const Velmora_VIB_Sample M = view->maxValue;
  const size_t stride = size_t(view->stride);
  auto rows = [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const size_t at = size_t(y) * stride;
      if (rowCopy)
        for (int p = 0; p < 5; ++p)
          if (dp[p] && sp[p] && dp[p] != sp[p])
            std::memcpy(dp[p] + at, sp[p] + at, stride * sizeof(Velmora_VIB_Sample));
      Velmora_VIB_Sample* g = view->green + at;
      if (dragging) {
        if (y >= ymin && y < ymax) TintSpan(g, xmin, xmax, view->width, M);
        continue;
      }
      const bool rowBand = (y >= ymin - band && y < ymin) || (y > ymax && y <= ymax + band);
      if (rowBand) {
        TintSpan(g, 0, view->width, view->width, M);
      } else {
        TintSpan(g, xmin - band, xmin, view->width, M);
        TintSpan(g, int64_t(xmax) + 1, int64_t(xmax) + 1 + band, view->width, M);
      }
    }
  };
  // Small views are not worth the threads.
  if (uint64_t(uint32_t(view->stride)) * uint64_t(uint32_t(std::max(view->height, 0))) < (uint64_t(1) << 16))
    rows(0, view->height);
  else Velmora_VIB_Workers_ForBands(view->height, rows);
}
