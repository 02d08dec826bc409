// Wavelet sharpening. The set-up form extracts five detail layers of a grey
// copy of the image (difference of cumulative Gaussian blurs) and a guide
// plane; the main form recombines the layers with per-scale gains, gating the
// coarser scales by the finer ones against a threshold that follows the
// guide, inherits the image's colour, limits overshoot softly, applies a
// dark/bright balance and lets the mask hold back the brightening.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbSharp_Setup(TRELK_Root* root);
int Application_Velmora_OrbSharp_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbSharpSetup_MainThread(void* state);
void Application_Velmora_OrbSharp_SetupDone(TRELK_Root* root);
void Application_Velmora_OrbSharp_Init(TRELK_Root* root);
void Application_Velmora_OrbSharp_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbSharp_Process(TRELK_Root* root);
void Application_Velmora_OrbSharp_ProcessThread(void* state);
void Application_Velmora_OrbSharp_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
int Application_Velmora_OrbSharp_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbSharp_AutoMask_Go(TRELK_Root* root);
void Application_Velmora_OrbSharp_AutoMaskConservative_Go(TRELK_Root* root);
void Application_Velmora_OrbSharp_Mask_Go(TRELK_Root* root);
void Application_Velmora_OrbSharp_AutoMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbSharp_CreateMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- The image work (no UI state) ----------------------------------------

// Status texts of the extraction: called with "Initializing" and "Layer i / 5
// Scale Extraction" (may be null).
typedef void (*Velmora_Sharp_StatusFn)(void* context, const char* text);

// The blur factor between scales of a scale-step index: 2.5, 1.75, else 1.
double Velmora_Sharp_ScaleFactor(int32_t scaleStep);

// Scale extraction from the image (read only) and, when tracked is an image of
// the same size (else null), the tracked linear data. Fills the five layer
// planes (height x stride samples each; layer 0 = P - B0, layer i =
// B(i-1) - B(i)) and the guide plane (the contrast ratio of the tracked data
// to the image, mean = maximum, with tracking; the grey image without; null
// when the ratios sum to 0). Returns false when cancelled, with nothing
// allocated.
bool Velmora_Sharp_Extract(const Velmora_VIB* image, const Velmora_VIB* tracked, int32_t scaleStep,
                           Velmora_VIB_Sample* layers[5], Velmora_VIB_Sample** guide, Velmora_VIB_ProgressFn progress,
                           void* context, Velmora_Sharp_StatusFn status);

// The gate of one pixel: how many layers from the finest up stay within the
// threshold before the first that does not (0..4).
int32_t Velmora_Sharp_QuietLayers(const Velmora_VIB_Sample detail[4], const int64_t gain[4], double threshold);

// The sharpened image of `image` (read only) with the layers, the guide (null:
// the threshold of dark areas everywhere) and the mask (null: every pixel).
// Null when the callback asked to stop.
Velmora_VIB* Velmora_Sharp_Apply(const Velmora_VIB* image, Velmora_VIB_Sample* const layers[5],
                                 const Velmora_VIB_Sample* guide, const Velmora_VIB* mask,
                                 const Velmora_SharpParams& params, Velmora_VIB_ProgressFn progress, void* context);
