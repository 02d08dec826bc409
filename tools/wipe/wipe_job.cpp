// The gradient removal job: the source, the before views of an entry, the
// models and the composite with its previews.
#include <array>
#include <cstdint>

#include "app/job/job.h"
#include "app/tool/picture_spill.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "image/colour/desaturate.h"
#include "image/core/plane_cache.h"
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
  Velmora_VIB_Held s(Velmora_VIB_AdaptiveStretch(image, 0, 0, image->width, image->height, 1.0, 2.2, 1.0, 50.0, 0.0));
  Velmora_VIB_Normalize(s.get());
  Velmora_VIB_Cap(s.get(), s.get()->maxValue);
  return s.Take();
}

void Velmora_Wipe_FreeOutputs(Velmora_WipeOutputs* out) {
  for (Velmora_VIB** image : {&out->result, &out->colourResult, &out->stretched, &out->stretchedColour}) {
    Velmora_VIB_Free(*image);
    *image = nullptr;
  }
}

bool Velmora_Wipe_MakeOutputs(const Velmora_VIB* source, const Velmora_WipeModels& models,
                              const Velmora_WipeParams& params, bool nearGrey, Velmora_WipeOutputs* out,
                              Velmora_WipeModels* spentModels, Velmora_VIB** spentSource) {
  // A spent source takes the composite in place.
  // The composite is held until the outputs have it.
  Velmora_VIB_Held k;
  if (spentSource && *spentSource == source) {
    if (!Velmora_Wipe_CompositeInPlace(*spentSource, models, params)) return false;
    k.ref() = *spentSource;
    *spentSource = nullptr;
  } else {
    k.ref() = Velmora_Wipe_Composite(source, models, params);
  }
  if (!k.get()) return false;
  // The previews need neither the models nor the source.
  if (spentModels) Velmora_Wipe_FreeModels(spentModels);
  if (spentSource) {
    Velmora_VIB_Free(*spentSource);
    *spentSource = nullptr;
  }
  if (params.compose && k.get()->lum) {
    out->result = LuminanceAsRGB(k.get());
    Velmora_VIB_DetachAndDestroyLumChannel(k.get());
    out->colourResult = k.Take();
    out->stretchedColour = Velmora_Wipe_Preview(out->colourResult);
  } else {
    out->result = k.Take();
  }
  out->stretched = Velmora_Wipe_Preview(out->result);
  if (nearGrey && !params.compose) Velmora_VIB_Desaturate(out->stretched, 0.0, 0.33333, 0.33333);
  return true;
}

// Whether the image is near grey, once per entry.
static void Prepare(Velmora_State* state) {
  state->tools.OrbWipe.bWipeNearGrey = Velmora_Wipe_NearGrey(state->hImage) ? 1 : 0;
}

// Slot 2 of the current generation when it has the image's size (grey in
// compose mode, whose colour slot 6 then goes to *colour), else null: data of
// another size cannot be wiped in place of the image.
static Velmora_VIB* LoadSource(const Velmora_State* state, bool compose, Velmora_VIB** colour) {
  *colour = nullptr;
  if (!state->bTracking) return nullptr;
  // Held, so that a give-up in the colour slot's load frees it.
  Velmora_VIB_Held slot2(Application_Velmora_Tool_LoadTrackSlotOf(state, 2));
  const Velmora_VIB* s = slot2.get();
  if (!s || s->width != state->hImage->width || s->height != state->hImage->height) return nullptr;
  if (compose) {
    Velmora_VIB_Desaturate(slot2.get(), 0.0, 0.33333, 0.33333);
    *colour = Application_Velmora_Tool_LoadTrackSlotOf(state, 6);
  }
  return slot2.Take();
}

Velmora_VIB* Velmora_Wipe_LoadDetail(const Velmora_State* state) {
  Velmora_VIB* colour = nullptr;
  const Velmora_VIB_Held slot2(LoadSource(state, false, &colour));
  if (!slot2.get()) return nullptr;
  Velmora_VIB_Held slot3(Application_Velmora_Tool_LoadTrackSlotOf(state, 3));
  if (state->bSeparateColor) {
    Velmora_VIB_Desaturate(slot2.get(), 0.0, 0.33333, 0.33333);
    if (slot3.get()) Velmora_VIB_Desaturate(slot3.get(), 0.0, 0.33333, 0.33333);
  }
  if (Velmora_Wipe_DetailDifferenceInPlace(slot3.get(), slot2.get())) return slot3.Take();
  return Velmora_Wipe_DetailDifference(slot3.get(), slot2.get());
}

// The job's source as the composite reads it: slot 2 read anew (made into
// the compose source in compose mode), or null without tracking data of the
// image's size.
static Velmora_VIB* ReadSource(const Velmora_State* state, bool compose) {
  Velmora_VIB_Held colour;
  Velmora_VIB_Held slot2(LoadSource(state, compose, &colour.ref()));
  if (slot2.get() && compose) {
    Velmora_VIB* composed = Velmora_Wipe_ComposeSource(slot2.get(), colour.get());
    slot2.Reset();
    slot2.ref() = composed;
  }
  return slot2.Take();
}

// The pictures the form holds for its views and Keep, which no job reads
// (the image aside: an untracked job reads it), leave memory while a job runs
// that would otherwise take the program past its envelope
// (app/tool/picture_spill.h): first all but the one the view showed as the
// job started, then that one too when the rest was not enough (the view
// draws it again only from the system's cache). They read the same
// afterwards.
static std::array<Velmora_VIB*, 8> HeldPictures(const Velmora_OrbWipe_State& d) {
  return {d.hWipeAfter,  d.hWipeAfterColour,  d.hWipeLast,   d.hWipeLastColour,
          d.hWipeBefore, d.hWipeBeforeColour, d.hWipeResult, d.hWipeColourResult};
}

static Velmora_VIB* Held(const Velmora_State* state, Velmora_VIB* picture) {
  return picture == state->hImage || picture == state->tools.OrbWipe.hWipeJobShown ? nullptr : picture;
}

static void SpillHeld(const Velmora_State* state) {
  const std::array<Velmora_VIB*, 8> p = HeldPictures(state->tools.OrbWipe);
  Application_Velmora_SpillImages({Held(state, p[0]), Held(state, p[1]), Held(state, p[2]), Held(state, p[3]),
                                   Held(state, p[4]), Held(state, p[5]), Held(state, p[6]), Held(state, p[7])});
  const Velmora_VIB* shown = state->tools.OrbWipe.hWipeJobShown;
  if (!shown || shown == state->hImage || !Application_Velmora_SpillWanted(state->jobWorkingSet)) return;
  for (Velmora_VIB* picture : p)
    if (picture == shown) {
      Application_Velmora_SpillImages({picture});
      return;
    }
}

// At the job's end, once its own working set is gone, what the form reads
// itself comes back into memory: the results Keep commits and the after view
// a mask edit takes, where the job's outputs do not replace them, and the
// picture the view showed when it goes on showing it (after a stop). The
// other views stay in their file until freed; the view draws one again from
// the system's cache (app/tool/picture_spill.h).
static void ReadBackHeld(const Velmora_State* state) {
  const Velmora_OrbWipe_State& d = state->tools.OrbWipe;
  const bool made = d.hWipeJobResult && !Application_Velmora_Tool_JobCancelled(state);
  auto kept = [](Velmora_VIB* picture, bool replaced) { return replaced ? nullptr : picture; };
  Velmora_VIB* shown = nullptr;
  if (!made)
    for (Velmora_VIB* picture : HeldPictures(d))
      if (picture == d.hWipeJobShown) shown = picture;
  Application_Velmora_ReadBackImages({kept(d.hWipeAfter, made && d.hWipeJobStretched),
                                      kept(d.hWipeAfterColour, made && d.hWipeJobStretchedColour),
                                      kept(d.hWipeResult, made), kept(d.hWipeColourResult, made), shown});
}

// The job's steps between the spill of the held pictures and their read-back.
static void Composite(void* arg) {
  auto* state = static_cast<Velmora_State*>(arg);
  Velmora_OrbWipe_State& d = state->tools.OrbWipe;
  Application_Velmora_Tool_PrepareInJob(state, &d.bWipePrepared, Prepare);
  d.bWipeJobNearGrey = d.bWipeNearGrey;

  // Step 1: the source (slot 2, the compose source, or the current image).
  // The slots stay on disk between the jobs: the models are built on one read
  // of them (corrected in place), the composite takes another.
  // What the job loads and makes is held, so that a job that gives up on
  // the way frees it too.
  Velmora_VIB* colourLoaded = nullptr;
  Velmora_VIB_Held slot2(LoadSource(state, d.bWipeJobCompose != 0, &colourLoaded));
  Velmora_VIB_Held colour(colourLoaded);
  const bool tracked = slot2.get() != nullptr;
  const bool compose = d.bWipeJobCompose && tracked;
  const Velmora_WipeParams p = Velmora_Wipe_Params(d.wipeJob, compose);

  // The before views, once per entry (the return handler moves them in).
  if (tracked && !d.bWipeBeforeMade && !Application_Velmora_Tool_JobCancelled(state)) {
    Application_Velmora_Tool_FreeImages({&d.hWipeJobBefore, &d.hWipeJobBeforeColour});
    d.hWipeJobBefore = Velmora_Wipe_Preview(slot2.get());
    d.hWipeJobBeforeColour = compose && colour.get() ? Velmora_Wipe_Preview(colour.get()) : nullptr;
  }
  Velmora_VIB_Held work(compose   ? Velmora_Wipe_ComposeSource(slot2.get(), colour.get())
                        : tracked ? slot2.Take()
                                  : Velmora_VIB_Clone(state->hImage));
  slot2.Reset();
  colour.Reset();

  // The models are the job's own: a later job builds its own anew. The
  // working image usually comes out of them as the source with the banding
  // and vignetting models taken out, and takes the gradient's composite
  // itself; else slot 2 (or the image) is read again for the composite.
  struct HeldModels {
    Velmora_WipeModels models;
    ~HeldModels() { Velmora_Wipe_FreeModels(&models); }
  } held;
  Velmora_WipeModels& models = held.models;
  Velmora_VIB_Held owned;
  bool built;
  const bool corrects = Velmora_Wipe_CorrectsAsTheComposite(work.get(), p);
  if (corrects) {
    built = Velmora_Wipe_BuildModelsCorrecting(work.get(), d.hWipeJobMask, p, &models,
                                               Application_Velmora_Tool_JobCancelled, Application_Velmora_ThreadStatus,
                                               state);
    owned.ref() = work.Take();
  } else {
    built =
        Velmora_Wipe_BuildModelsFreeing(work.Take(), d.hWipeJobMask, p, &models, Application_Velmora_Tool_JobCancelled,
                                        Application_Velmora_ThreadStatus, state);
    if (built && tracked && !Application_Velmora_Tool_JobCancelled(state)) owned.ref() = ReadSource(state, compose);
  }
  const Velmora_VIB* source = corrects || tracked ? owned.get() : state->hImage;

  struct HeldOutputs {
    Velmora_WipeOutputs out;
    ~HeldOutputs() { Velmora_Wipe_FreeOutputs(&out); }
  } made;
  Velmora_WipeOutputs& out = made.out;
  if (built && source && !Application_Velmora_Tool_JobCancelled(state) &&
      Velmora_Wipe_MakeOutputs(source, models, p, d.bWipeJobNearGrey != 0 && !compose, &out, &models, &owned.ref()) &&
      !Application_Velmora_Tool_JobCancelled(state)) {
    d.hWipeJobResult = out.result;
    d.hWipeJobColourResult = out.colourResult;
    d.hWipeJobStretched = out.stretched;
    d.hWipeJobStretchedColour = out.stretchedColour;
    out = Velmora_WipeOutputs{};
  }
}

void Application_Velmora_OrbWipe_CompositeThread(void* arg) {
  auto* state = static_cast<Velmora_State*>(arg);
  if (Application_Velmora_SpillWanted(state->jobWorkingSet)) SpillHeld(state);
  // An allocation that fails past the memory check gives the job up: its
  // outputs reach the tool's area only once whole, and the held pictures
  // come back all the same.
  Application_Velmora_RunGivingUpOnMemory(Composite, state);
  // The planes the job freed would stay resident in the plane store while
  // the held pictures come back: they go first.
  Velmora_PlaneCache_Clear();
  ReadBackHeld(state);
}
