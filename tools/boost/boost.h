// Colour-picked boost: a tap on the view picks a colour; every pixel of a
// similar colour is weighted by its distance to it, and one of seven modes
// boosts, suppresses or recolours that selection inside the mask. Each tap
// runs one job on the current preview, so the boosts accumulate; Undo swaps
// back one step, Reset starts again from the current image, Done commits.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbBoost_Init(TRELK_Root* root);
void Application_Velmora_OrbBoost_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                             int32_t eventType);
void Application_Velmora_OrbBoost_Process(TRELK_Root* root, int32_t x, int32_t y);
void Application_Velmora_OrbBoost_ProcessThread(void* state);
int Application_Velmora_OrbBoost_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbBoost_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- The image work (no UI state) ----------------------------------------

// The colour-distance weighting: a new image (red, green and blue) in which
// each pixel is the input scaled by about (a - d) / a, where d is the distance
// of the pixel's colour, brought to full brightness, to the target (r0, g0,
// b0); 0 beyond the tolerance a (a > 0).
Velmora_VIB* OrbBoost_FilterColor(const Velmora_VIB* image, int64_t tolerance, int64_t r0, int64_t g0, int64_t b0);

// The picked colour at (x, y) (inside the image): with pick 1 the pixel
// itself, otherwise the mean (integer division) of it and of its left and
// right neighbours (three each side: level, above, below) that lie inside.
void Velmora_Boost_PickColour(const Velmora_VIB* image, int32_t x, int32_t y, int32_t pick, Velmora_VIB_Sample out[3]);

// One boost of `preview` for a tap at (x, y): the new image before the mask
// blend (modes 5 and 6 take the CIELAB lightness of `current`; null, or an
// image of another size, leaves that step out). Modes outside
// 0 .. 6 return an unchanged copy. A zero sample of the weighting that a mode
// divides by gives 0 for the samples it would scale.
Velmora_VIB* Velmora_Boost_Apply(const Velmora_VIB* preview, const Velmora_VIB* current, int32_t x, int32_t y,
                                 int32_t toleranceLevel, int32_t mode, int32_t pick);
