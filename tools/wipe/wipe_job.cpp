// The gradient removal job: the source, the before views of an entry, the
// models and the composite with its previews.
#include <cstdint>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "image/colour/desaturate.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/levels.h"
#include "tools/wipe/wipe.h"
#include "tools/wipe/wipe_sources.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// R = G = B = the luminance plane, which is then dropped.
Velmora_VIB* LuminanceAsRGB(const Velmora_VIB* k) {
  Velmora_VIB* r = Velmora_VIB_Clone(k);
  for (int32_t y = 0; y < r->height; ++y)
    for (int32_t x = 0; x < r->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(r, x, y);
      r->red[i] = r->green[i] = r->blue[i] = r->lum[i];
    }
  Velmora_VIB_DetachAndDestroyLumChannel(r);
  return r;
}

}  // namespace

void Velmora_Wipe_EdgeSettings(int32_t item, float* shrink, float* growth) {
  switch (item) {
    case 0:
      *shrink = 1.0f, *growth = 1.0f;
      break;
    case 1:
      *shrink = 0.0f, *growth = 0.0f;
      break;
    case 2:
      *shrink = 0.5f, *growth = 0.0f;
      break;
    default:
      break;
  }
}

Velmora_WipeParams Velmora_Wipe_Params(const Velmora_WipeSettings& s, bool compose) {
  Velmora_WipeParams p;
  p.mapSize = s.mapSize > 0 ? s.mapSize : 256;
  p.window = s.window > 0 ? s.window : 1;
  p.edgeBand = s.edgeBand;
  p.radius = s.radius;
  p.fallOff = s.fallOff;
  p.bandingMode = s.bandingMode > 0 ? s.bandingMode : 0;
  p.vignettingMode = s.vignettingMode > 0 ? s.vignettingMode : 0;
  p.edgeShrink = s.edgeShrink;
  p.edgeGrowth = s.edgeGrowth;
  p.compose = compose;
  return p;
}

Velmora_VIB* Velmora_Wipe_Preview(const Velmora_VIB* image) {
  Velmora_VIB* s = Velmora_VIB_AdaptiveStretch(image, 0, 0, image->width, image->height, 1.0, 2.2, 1.0, 50.0, 0.0);
  Velmora_VIB_Normalize(s);
  Velmora_VIB_Cap(s, s->maxValue);
  return s;
}

void Velmora_Wipe_FreeOutputs(Velmora_WipeOutputs* out) {
  for (Velmora_VIB** image : {&out->result, &out->colourResult, &out->stretched, &out->stretchedColour}) {
    Velmora_VIB_Free(*image);
    *image = nullptr;
  }
}

bool Velmora_Wipe_MakeOutputs(const Velmora_VIB* source, const Velmora_WipeModels& models,
                              const Velmora_WipeParams& params, bool nearGrey, Velmora_WipeOutputs* out) {
  Velmora_VIB* k = Velmora_Wipe_Composite(source, models, params);
  if (!k) return false;
  if (params.compose && k->lum) {
    out->result = LuminanceAsRGB(k);
    Velmora_VIB_DetachAndDestroyLumChannel(k);
    out->colourResult = k;
    out->stretchedColour = Velmora_Wipe_Preview(out->colourResult);
  } else {
    out->result = k;
  }
  out->stretched = Velmora_Wipe_Preview(out->result);
  if (nearGrey && !params.compose) Velmora_VIB_Desaturate(out->stretched, 0.0, 0.33333, 0.33333);
  return true;
}

// The launch's slow part: the views' copies of the image; slots 2 and 3 of
// the current generation, the source and the detail a deconvolution added
// (grey in compose mode, whose colour comes from slot 6); and whether the
// image is near grey.
static void Prepare(Velmora_State* state) {
  Velmora_OrbWipe_State& d = state->tools.OrbWipe;
  // The views a fresh launch left empty (the UI thread changes them only while
  // no job runs).
  const Velmora_VIB* views[4] = {d.hWipeAfter, d.hWipeAfterColour, d.hWipeBefore, d.hWipeBeforeColour};
  for (int k = 0; k < 4; ++k)
    if (!views[k] && !d.hWipeJobViews[k]) d.hWipeJobViews[k] = Velmora_VIB_Clone(state->hImage);
  d.bWipeNearGrey = Velmora_Wipe_NearGrey(state->hImage) ? 1 : 0;
  if (!state->bTracking) return;
  Velmora_VIB* slot3 = Application_Velmora_Tool_LoadTrackSlotOf(state, 3);
  Velmora_VIB* slot2 = Application_Velmora_Tool_LoadTrackSlotOf(state, 2);
  const bool fits = slot2 && slot2->width == state->hImage->width && slot2->height == state->hImage->height;
  if (fits && state->bSeparateColor) {
    Velmora_VIB_Desaturate(slot2, 0.0, 0.33333, 0.33333);
    Velmora_VIB_Desaturate(slot3, 0.0, 0.33333, 0.33333);
    d.hWipeColourSource = Application_Velmora_Tool_LoadTrackSlotOf(state, 6);
  }
  if (fits) {
    d.hWipeDetail = Velmora_Wipe_DetailDifference(slot3, slot2);
    d.hWipeSource = slot2;
  } else {
    // Tracking data of another size cannot be wiped in place of the image:
    // the job works from the current image then.
    Velmora_VIB_Free(slot2);
  }
  Velmora_VIB_Free(slot3);
}

void Application_Velmora_OrbWipe_CompositeThread(void* arg) {
  auto* state = static_cast<Velmora_State*>(arg);
  Velmora_OrbWipe_State& d = state->tools.OrbWipe;
  Application_Velmora_Tool_PrepareInJob(state, &d.bWipePrepared, Prepare);
  d.bWipeJobNearGrey = d.bWipeNearGrey;
  const bool compose = d.bWipeJobCompose && d.hWipeSource;
  const Velmora_WipeParams p = Velmora_Wipe_Params(d.wipeJob, compose);

  // Step 1: the source (slot 2, the compose source, or the current image).
  // Only the compose source is a new image; the others are read in place
  // (nothing changes them while a job runs).
  Velmora_VIB* composed = compose ? Velmora_Wipe_ComposeSource(d.hWipeSource, d.hWipeColourSource) : nullptr;
  const Velmora_VIB* source = composed ? composed : d.hWipeSource ? d.hWipeSource : state->hImage;
  if (!source) return;

  // The before views, once per entry (the return handler moves them in).
  if (d.hWipeSource && !d.bWipeBeforeMade && !Application_Velmora_Tool_JobCancelled(state)) {
    Velmora_VIB_Free(d.hWipeJobBefore);
    Velmora_VIB_Free(d.hWipeJobBeforeColour);
    d.hWipeJobBefore = Velmora_Wipe_Preview(d.hWipeSource);
    d.hWipeJobBeforeColour = compose && d.hWipeColourSource ? Velmora_Wipe_Preview(d.hWipeColourSource) : nullptr;
  }

  Velmora_WipeModels models{d.hWipeBanding, d.hWipeVignetting, d.hWipeGradient};
  Velmora_VIB* work = Velmora_VIB_Clone(source);
  const bool built = Velmora_Wipe_BuildModels(work, d.hWipeJobMask, p, &models, Application_Velmora_Tool_JobCancelled,
                                              Application_Velmora_ThreadStatus, state);
  Velmora_VIB_Free(work);
  d.hWipeBanding = models.banding, d.hWipeVignetting = models.vignetting, d.hWipeGradient = models.gradient;

  Velmora_WipeOutputs out;
  if (built && !Application_Velmora_Tool_JobCancelled(state) &&
      Velmora_Wipe_MakeOutputs(source, models, p, d.bWipeJobNearGrey != 0 && !compose, &out) &&
      !Application_Velmora_Tool_JobCancelled(state)) {
    d.hWipeJobResult = out.result;
    d.hWipeJobColourResult = out.colourResult;
    d.hWipeJobStretched = out.stretched;
    d.hWipeJobStretchedColour = out.stretchedColour;
  } else {
    Velmora_Wipe_FreeOutputs(&out);
  }
  Velmora_VIB_Free(composed);
}
