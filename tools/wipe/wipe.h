// Gradient removal: takes background gradients, light pollution, vignetting,
// bias banding and defective rows or columns out of the linear data tracking
// keeps in slot 2. The form previews each job through a temporary automatic
// stretch; Keep writes the wiped data (plus the detail a deconvolution had
// added) back into the tracking slots of the new generation.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "tools/wipe/wipe_models.h"

struct TRELK_Root;
struct TRELK_Object;

// --- The tool's form (wipe_form.cpp) ----------------------------------------
void Application_Velmora_OrbWipe_Init(TRELK_Root* root);
void Application_Velmora_OrbWipe_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbWipe_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbWipe_Process(TRELK_Root* root);
void Application_Velmora_OrbWipe_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbWipe_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbWipe_PartialMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- The job (wipe_job.cpp) ---------------------------------------------------
// Reads the job's copies in the tool area (settings, mask) and the tracking
// slots it needs; leaves the four job outputs (and the before views on the
// first job of an entry), or nothing when a stop was asked.
void Application_Velmora_OrbWipe_CompositeThread(void* state);

// The edge shrink and growth of the edge selector's item: 0 gives 1 and 1,
// 1 gives 0 and 0, 2 gives 0.5 and 0; any other item leaves both as they are.
void Velmora_Wipe_EdgeSettings(int32_t item, float* shrink, float* growth);
// The job's parameters from the controls' settings.
Velmora_WipeParams Velmora_Wipe_Params(const Velmora_WipeSettings& settings, bool compose);

// The temporary preview stretch: the adaptive stretch of the whole image
// (sigma 1, gamma 2.2, blend 1, outside weight 50), normalised.
Velmora_VIB* Velmora_Wipe_Preview(const Velmora_VIB* image);

struct Velmora_WipeOutputs {
  Velmora_VIB* result = nullptr;           // wiped linear image (compose mode: R = G = B = wiped luminance)
  Velmora_VIB* colourResult = nullptr;     // compose mode: the wiped colour planes
  Velmora_VIB* stretched = nullptr;        // preview of the result
  Velmora_VIB* stretchedColour = nullptr;  // compose mode: preview of the colour result
};
void Velmora_Wipe_FreeOutputs(Velmora_WipeOutputs* outputs);

// The composite of the models on `source` (the compose source in compose
// mode) and its previews. nearGrey makes the RGB preview grey (never the
// result) outside compose mode. False, with nothing made, without a gradient
// model. Once the composite is made, the models in spentModels and the image
// in *spentSource (either may be null, and they may be what `models` and
// `source` are) are freed before the previews are made; a *spentSource that
// is `source` takes the composite in place and becomes the result.
bool Velmora_Wipe_MakeOutputs(const Velmora_VIB* source, const Velmora_WipeModels& models,
                              const Velmora_WipeParams& params, bool nearGrey, Velmora_WipeOutputs* out,
                              Velmora_WipeModels* spentModels = nullptr, Velmora_VIB** spentSource = nullptr);

// The detail a deconvolution added, for Keep: slot 3 minus slot 2 of the
// current generation (both grey in compose mode), or null without tracking
// data of the image's size.
Velmora_VIB* Velmora_Wipe_LoadDetail(const Velmora_State* state);
