// The image work of the gradient removal job: the banding, vignetting and
// gradient models built from the pixels a mask admits, and the composite that
// takes them out of a fresh copy of the source.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct Velmora_WipeParams {
  int32_t mapSize = 256;       // longer side of the gradient map
  int32_t window = 64;         // background window half-size (map pixels; the banding estimates in theirs)
  int32_t edgeBand = 100;      // percent of the half image the banding model fades out over
  double radius = 0;           // anomaly filter radius in pixels (0: off)
  int32_t fallOff = 0;         // percent
  int32_t bandingMode = 0;     // 0 off, 1 .. 8
  int32_t vignettingMode = 0;  // 0 off, 1 fall-off, 2 fall-off in the reversed sense
  float edgeShrink = 0.5f;
  float edgeGrowth = 0.0f;
  bool compose = false;  // the luminance plane is processed with the colour planes
};

struct Velmora_WipeModels {
  Velmora_VIB* banding = nullptr;
  Velmora_VIB* vignetting = nullptr;
  Velmora_VIB* gradient = nullptr;
};

// Asked between the stages and inside the heavy ones; true stops the job.
typedef bool (*Velmora_WipeCancelFn)(void* context);

void Velmora_Wipe_FreeModels(Velmora_WipeModels* models);

// Size of the gradient map of a w x h image: its longer side is mapSize
// (s = larger of h / mapSize and w / mapSize in single precision, each side
// divided by s and truncated).
void Velmora_Wipe_MapSize(int32_t w, int32_t h, int32_t mapSize, int32_t* mapW, int32_t* mapH);

// Background estimate of every plane present of the image, in place, while no
// stop is asked.
void OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(
    Velmora_VIB* image, int32_t xHalf, int32_t yHalf, int32_t fallOff, int32_t unused1, int32_t unused2,
    float edgeShrink, float edgeGrowth, Velmora_VIB_ProgressFn progress, void* context);

// A copy with an alpha plane that is the maximum where the mask's red plane
// is nonzero (everywhere without a mask) and 0 elsewhere.
Velmora_VIB* Velmora_Wipe_MaskTagged(const Velmora_VIB* image, const Velmora_VIB* mask);

// The excluded (alpha 0) pixels filled from the others, or a copy when none is.
Velmora_VIB* Velmora_Wipe_Heal(const Velmora_VIB* image);

// Builds the models from `work` (the job's working copy of the source, which
// ends up banding- and vignetting-corrected and normalised). A model whose
// stage was cut short by a stop keeps its previous image; mode 0 releases the
// banding model. False when a stop was asked.
bool Velmora_Wipe_BuildModels(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& params,
                              Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                              Velmora_VIB_ProgressFn progress, void* context);
// The same, taking `work` over: it is freed as soon as the gradient stage no
// longer needs it (the models come out the same).
bool Velmora_Wipe_BuildModelsFreeing(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& params,
                                     Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                                     Velmora_VIB_ProgressFn progress, void* context);
// The same, leaving `work` as the source with the banding and vignetting
// models taken out the way the composite takes them out: those two models
// are freed once taken out, and the composite of the corrected image with
// the gradient model alone is that of the source with all three. Only for a
// working image that Velmora_Wipe_CorrectsAsTheComposite admits (else false,
// with nothing done); false too when a stop was asked. `work` stays the
// caller's.
bool Velmora_Wipe_BuildModelsCorrecting(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& params,
                                        Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                                        Velmora_VIB_ProgressFn progress, void* context);
// True when the model building corrects the planes of `work` as the
// composite would: no alpha plane, and a luminance plane only in compose mode
// (the composite leaves the others alone).
bool Velmora_Wipe_CorrectsAsTheComposite(const Velmora_VIB* work, const Velmora_WipeParams& params);

// The models taken out of a copy of the source, capped to 0 .. maximum - 1;
// null without a gradient model.
Velmora_VIB* Velmora_Wipe_Composite(const Velmora_VIB* source, const Velmora_WipeModels& models,
                                    const Velmora_WipeParams& params);
// The same in place on the image; false, with the image untouched, without a
// gradient model of its size.
bool Velmora_Wipe_CompositeInPlace(Velmora_VIB* image, const Velmora_WipeModels& models,
                                   const Velmora_WipeParams& params);
