// The colour tool's background job: preparation on the UI thread (tracked
// data, ratio map, job parameters), the job itself and its return.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/job/job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/tracking.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"
#include "tools/color/color.h"
#include "ui/kit/object.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/selector.h"

static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCo");

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static int32_t Level(TRELK_Root* root, uint32_t id) { return int32_t(Application_Velmora_Tool_Level(root, kForm, id)); }
static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}
static bool FormActive(TRELK_Root* root) {
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  return form && form == root->active_object;
}
static void Clamp(Velmora_VIB* image) {
  if (image) Velmora_VIB_Cap(image, image->maxValue - 1);
}

// RGB in place to the tracking files' stored form: luminance Y in the first
// plane, B - Y and R - Y in the others; a band of rows per worker.
static void StoredForm(Velmora_VIB* image) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        const double Y =
            0.299 * double(image->red[i]) + 0.587 * double(image->green[i]) + 0.114 * double(image->blue[i]);
        const double r = double(image->red[i]), b = double(image->blue[i]);
        image->red[i] = Velmora_VIB_Sample(Y);
        image->green[i] = Velmora_VIB_Sample(b - Y);
        image->blue[i] = Velmora_VIB_Sample(r - Y);
      }
  });
}

// A tracking slot of the current generation as RGB, clamped to 0 .. max - 2.
// A slot that cannot be read (missing or empty file) stands in as a copy of
// the current image, so that the job never works on nothing.
Velmora_VIB* Application_Velmora_OrbColor_LoadSlot(const Velmora_State* state, int slot, uint8_t convert) {
  Velmora_VIB* image = Application_Velmora_Track_Load_Internal(nullptr, slot, state->trackingGeneration, convert);
  // The ratio map is laid out like the current image: a slot of another
  // geometry is not used.
  if (image && (image->width != state->hImage->width || image->height != state->hImage->height ||
                image->stride > state->hImage->stride)) {
    Application_Velmora_Tool_FreeImages({&image});
  }
  Velmora_VIB_Held held(image ? image : Velmora_VIB_Clone(state->hImage));
  if (!image && !convert) StoredForm(held.get());
  if (convert) Clamp(held.get());
  return held.Take();
}

// A slot in its stored form with the colour-difference planes freed: the
// luminance in the first plane is left.
static Velmora_VIB* LuminanceOnly(Velmora_VIB* image) {
  if (!image) return nullptr;
  for (Velmora_VIB_Sample** p : {&image->green, &image->blue, &image->alpha, &image->lum}) {
    Velmora_VIB_PlaneFree(*p);
    *p = nullptr;
  }
  return image;
}

void Application_Velmora_OrbColor_FrameOnly(Velmora_VIB* base) {
  if (!base || base->stride != base->width) return;
  for (Velmora_VIB_Sample** p : {&base->red, &base->green, &base->blue}) {
    Velmora_VIB_PlaneFree(*p);
    *p = nullptr;
  }
}

void Application_Velmora_OrbColor_ShareGreyPlanes(Velmora_VIB* image) {
  if (!image || !image->red || !image->green || !image->blue) return;
  // Every sample, the ones past the width included, must agree.
  const size_t n = Velmora_VIB_PlaneSamples(image);
  if (!std::equal(image->red, image->red + n, image->green) || !std::equal(image->red, image->red + n, image->blue))
    return;
  Velmora_VIB_PlaneFree(image->green);
  Velmora_VIB_PlaneFree(image->blue);
  image->green = image->blue = image->red;
}

void Application_Velmora_OrbColor_FreeGrey(Velmora_VIB** image) {
  if (!*image) return;
  if ((*image)->green == (*image)->red) (*image)->green = nullptr;
  if ((*image)->blue == (*image)->red) (*image)->blue = nullptr;
  Velmora_VIB_Free(*image);
  *image = nullptr;
}

void Application_Velmora_OrbColor_GetTransformationMultipliers(Velmora_State* state, int slot) {
  if (!state || !state->hImage) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  if (!sc.colorRatioMap) return;
  // The map reads the luminance alone: each load keeps only that plane.
  // Held, so that a give-up in the second load frees the first.
  const Velmora_VIB_Held tracked(LuminanceOnly(Application_Velmora_OrbColor_LoadSlot(state, 2, 0)));
  Velmora_VIB_Held other(slot == 4 ? LuminanceOnly(Application_Velmora_OrbColor_LoadSlot(state, 4, 0)) : nullptr);
  if (!other.get()) {
    other.ref() = Velmora_VIB_Clone(state->hImage);
    StoredForm(other.get());
    LuminanceOnly(other.get());
  }
  // The map is sized by the current image; the slot was checked against it.
  Velmora_Color_RatioMap(tracked.get(), other.get(), sc.colorRatioMap);
}

void Application_Velmora_OrbColor_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  // Until the launch job has completed: its completion starts the first run.
  if (!sc.bColorPrepared) return;
  if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
    HOST_Kernel_Mutex_Lock();
    if (HOST_Kernel_IsNonUIThreadRunning()) state->bCancelRequested = 1;
    HOST_Kernel_Mutex_Unlock();
    if (!state->continuation) sc.bColorRedo = 1;
    return;
  }
  if (state->bCancelRequested) return;
  sc.colorStyle = Selected(root, TRELK_OBJECT_ID("SlS2"));
  TRELK_Object* sample = Find(root, TRELK_OBJECT_ID("BtSm"));
  // The colours come from the launch job; the base (and the ratio map) are
  // loaded by the run when the style asks for new ones.
  if (state->bTracking) {
    if (!(sc.colorRatioMap && sc.colorStyle == sc.colorPreviousStyle && sc.hColorBase)) {
      std::free(sc.colorRatioMap);
      sc.colorRatioMap = nullptr;
      Application_Velmora_Tool_FreeImages({&sc.hColorBase});
      if (sc.colorStyle >= 0 && sc.colorStyle <= 2) {
        const size_t n = size_t(state->hImage->stride) * size_t(state->hImage->height);
        sc.colorRatioMap = static_cast<double*>(std::malloc(n * sizeof(double)));
        if (!sc.colorRatioMap) Velmora_VIB_OutOfMemory();
      }
      sc.bColorLoadBase = 1;
    }
    Application_Velmora_Tool_SetUsable(root, sample, true);
    sc.colorPreviousStyle = sc.colorStyle;
  } else if (!sc.hColorBase && !sc.bColorLoadBase) {
    sc.bColorLoadBase = 1;
    Application_Velmora_Tool_SetUsable(root, sample, true);
  }
  sc.colorShadowPower = Level(root, TRELK_OBJECT_ID("LvS2")) * 0.1 + 1;
  sc.colorHighlightPower = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.1 + 1;
  const int32_t levels[3] = {Level(root, TRELK_OBJECT_ID("LvS7")), Level(root, TRELK_OBJECT_ID("LvS6")),
                             Level(root, TRELK_OBJECT_ID("LvS5"))};
  sc.colorSaturation = Level(root, TRELK_OBJECT_ID("LvS4"));
  sc.colorGreenRemoval = Level(root, TRELK_OBJECT_ID("LvS9"));
  sc.colorFeather = Level(root, TRELK_OBJECT_ID("LvS8")) * 0.05 + 0.5;
  sc.colorCompositeMode = Selected(root, TRELK_OBJECT_ID("SlS3"));
  Velmora_Color_BiasMultipliers(levels, sc.colorBiasMode == 0 ? 0 : 1, sc.colorMultipliers);
  if (sc.bColorSamplePending) {
    Application_Velmora_OrbColor_DoSample(root);
    sc.bColorSamplePending = 0;
  }
  // Any run makes the result and its max-RGB map (6 planes); one that loads
  // its base also fills the ratio map from luminance-only loads and, the
  // first time, makes the luminance reference (8 planes in all).
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbColor_ProcessThread,
                                    Application_Velmora_OrbColor_NonUIThreadReturnHandler,
                                    Velmora_Tool_ImageBytes(state->hImage, sc.bColorLoadBase ? 8 : 6));
}

static bool Cancelled(void* context) { return static_cast<Velmora_State*>(context)->bCancelRequested != 0; }

void Application_Velmora_OrbColor_ProcessThread(void* context) {
  Velmora_State* state = static_cast<Velmora_State*>(context);
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  if (sc.bColorLoadBase) {
    if (!state->bTracking) {
      sc.hColorBase = Velmora_VIB_Clone(state->hImage);
    } else if (sc.colorStyle >= 0 && sc.colorStyle <= 2) {
      // The map first: its loads are gone before the base is read.
      Application_Velmora_OrbColor_GetTransformationMultipliers(state, sc.colorStyle == 2 ? 4 : 0);
      sc.hColorBase = Application_Velmora_OrbColor_LoadSlot(state, 2, 1);
    } else {
      sc.hColorBase = Application_Velmora_OrbColor_LoadSlot(state, 4, 1);
    }
    // The job takes the colours from the source: a base whose rows end at
    // the width gives it only its frame, and its colour planes go.
    if (sc.hColorSource) Application_Velmora_OrbColor_FrameOnly(sc.hColorBase);
    sc.bColorLoadBase = 0;
  }
  // The luminance reference, once per launch (the UI thread frees it only
  // while no job runs).
  if (!sc.hColorLumaRef) {
    sc.hColorLumaRef = Velmora_VIB_Clone(state->hImage);
    Velmora_VIB_DesaturatePerceivedSRGBLuminance(sc.hColorLumaRef);
    Application_Velmora_OrbColor_ShareGreyPlanes(sc.hColorLumaRef);
  }
  Velmora_ColorJob job{};
  job.base = sc.hColorBase;
  job.source = sc.hColorSource;
  job.image = state->hImage;
  job.mask = state->hMask;
  job.lumaRef = sc.hColorLumaRef;
  job.ratioMap = sc.colorRatioMap;
  std::memcpy(job.multipliers, sc.colorMultipliers, sizeof job.multipliers);
  job.highlightPower = sc.colorHighlightPower;
  job.shadowPower = sc.colorShadowPower;
  job.feather = sc.colorFeather;
  job.saturation = sc.colorSaturation;
  job.greenRemoval = sc.colorGreenRemoval;
  job.style = sc.colorStyle;
  job.compositeMode = sc.colorCompositeMode;
  job.matrixIndex = sc.colorMatrixIndex;
  job.repairRadius = sc.colorRepairRadius;
  job.tracking = state->bTracking != 0;
  job.bayer = state->bBayerUnbalanced != 0;
  job.progress = Application_Velmora_ThreadStatus;
  job.context = state;
  job.cancelled = Cancelled;
  sc.hColorJobResult = Velmora_Color_RunJob(job, sc.colorCurves);
  // The max-RGB view of the result, made here rather than by the return handler.
  Velmora_VIB_Free(sc.hColorJobAfterMaxRGB);
  sc.hColorJobAfterMaxRGB = sc.hColorJobResult ? Velmora_VIB_MaxRGBMap(sc.hColorJobResult) : nullptr;
}

void Application_Velmora_OrbColor_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&sc.hColorJobResult, &sc.hColorJobAfterMaxRGB});
  } else if (sc.hColorJobResult) {
    Application_Velmora_OrbColor_DropView(state, &sc.hColorDisplayed);
    sc.hColorDisplayed = sc.hColorJobResult;
    sc.hColorJobResult = nullptr;
    Application_Velmora_OrbColor_DropView(state, &sc.hColorAfterMaxRGB);
    sc.hColorAfterMaxRGB =
        sc.hColorJobAfterMaxRGB ? sc.hColorJobAfterMaxRGB : Velmora_VIB_MaxRGBMap(sc.hColorDisplayed);
    sc.hColorJobAfterMaxRGB = nullptr;
    if (FormActive(root) && view) TRELK_Object_Draw(root, view);
  }
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  if (FormActive(root)) {
    TRELK_Object* hs = Find(root, TRELK_OBJECT_ID("HsCl"));
    if (hs && hs->type == TRELK_TYPE_HISTOGRAM && hs->type_data) {
      auto* h = static_cast<TRELK_VelmoraHistogram*>(hs->type_data);
      h->curve_count = 3;
      // The job keeps 256 bins per channel; a view with more bins gets the
      // rest empty rather than a read past the end.
      for (int c = 0; c < 3; ++c) {
        if (!h->curves[c]) continue;
        for (int32_t k = 0; k < h->bin_count; ++k) h->curves[c][k] = k < 256 ? float(sc.colorCurves[c][k]) : 0.0f;
      }
      TRELK_Object_Draw(root, hs);
    }
  }
  if (sc.bColorRedo) {
    sc.bColorRedo = 0;
    if (!state->continuation) Application_Velmora_OrbColor_Process(root);
  }
}
