// Fractal flux: detail added or suppressed by comparing the image with its
// fractal flux, the luminance re-expressed from the image's own patterns over
// a ladder of scales. The set-up form (FSFF) picks the size of the ladder and
// runs the expensive extraction once ("Next"); the main form (FSSF) previews
// the flux's use in six modes on every control change, inside the mask.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

// --- Set-up stage ---------------------------------------------------------
void Application_Velmora_OrbFrac_Setup(TRELK_Root* root);
int Application_Velmora_OrbFrac_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button);
// The extraction job (argument: the state block); leaves hFracFlux.
void Application_Velmora_OrbFracSetup_MainThread(void* state);
// Its completion on the UI thread (job return code 14).
void Application_Velmora_OrbFrac_SetupDone(TRELK_Root* root);

// --- Main stage -----------------------------------------------------------
void Application_Velmora_OrbFrac_Init(TRELK_Root* root);
void Application_Velmora_OrbFrac_Form1_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbFrac_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbFrac_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbFrac_Process(TRELK_Root* root);
// The preview job (argument: the state block); leaves hFracJobResult.
void Application_Velmora_OrbFrac_ProcessThread(void* state);
// Its completion on the UI thread (job return code 15).
void Application_Velmora_OrbFrac_PreviewDone(TRELK_Root* root);

// The bytes an extraction may use: the memory the process can take now
// (HOST_Kernel_GetFreeMemory; 0, no bound, when it cannot be told).
uint64_t Velmora_Frac_MemoryBudget();

// The preview's image work on hImage, hFracFlux, hImagePrevious (mode 5) and
// hMask with the job values of the tool area. Null without a flux image, for
// a mode outside 0 .. 5, or when cancellation was requested.
Velmora_VIB* Velmora_Frac_Preview(Velmora_State* state);
// Whether the preview can be made of the state's image, flux and mode (it
// then comes back empty only when cancelled or short of a plane).
bool Velmora_Frac_PreviewApplies(const Velmora_State* state);
// The same work whole image by whole image (frac_preview_plain.cpp): taken
// for images whose rows are padded, and the reference of the tests.
Velmora_VIB* Velmora_Frac_PreviewPlain(Velmora_State* state);
