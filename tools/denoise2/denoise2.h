// The second denoiser: offered when tracking ends, it smooths the stretched
// image's luminance in proportion to how much each pixel's local contrast
// has grown since the image was linear, optionally sparing the detail a
// multi-scale support map finds, inside a preview box; Keep (after a run over
// the whole image) commits and ends tracking.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbDenoise2_Init(TRELK_Root* root);
void Application_Velmora_OrbDenoise2_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbDenoise2_Process(TRELK_Root* root);
void Application_Velmora_OrbDenoise2_ProcessThread(void* state);
void Application_Velmora_OrbDenoise2_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
int Application_Velmora_OrbDenoise2_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbDenoise2_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                                int32_t eventType);
void Application_Velmora_OrbDenoise2_UpdateView(TRELK_Root* root);

// The wavelet support map: takes over `input` (freed), reads it as R, G, B;
// six blurs of its perceived luminance at b^1 .. b^6, five band differences
// blurred again and summed, raised by GrowMax and normalised (not normalised
// when cancelled). State may be null.
Velmora_VIB* Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB* input, const Velmora_VIB* reference,
                                                                    Velmora_State* state, int32_t passes, double base);

// The job keeps its support map (d.hDenoiseSupportMap) in the red plane alone,
// green and blue null; this is the map as the RGB image it stands for: a
// header over the map's own planes, read only and never freed.
Velmora_VIB Velmora_Denoise2_SupportAsRGB(const Velmora_VIB* map);

// Bytes a job with the current parameters would hold at its peak beyond what
// exists (gain map, box working images, output): what Process compares with
// the free memory before it starts the job.
uint64_t Velmora_Denoise2_JobBytes(const Velmora_State* state);

// The sRGB encoding of u: 1.055 u^(1/2.4) - 0.055 above 0.0031308, else 12.92 u.
float Velmora_Denoise2_SRGB(float u);
// The modulation of one pixel from its gain g >= 1 and, with support (m > 0),
// the support sample s of a map with maximum m: sRGB(ln((1 - s / m) g)).
float Velmora_Denoise2_Modulation(float gain, Velmora_VIB_Sample s, Velmora_VIB_Sample m);
// The luminance mix: (Y (Q - P) + Yd P) / Q with P = min(modulation, Q) when
// P > 0, else Y; Q = (blendAmount x 0.01)^2 x 100.
Velmora_VIB_Sample Velmora_Denoise2_Blend(Velmora_VIB_Sample Y, Velmora_VIB_Sample Yd, float modulation, double Q);
// The box from two corners in either order: x0, y0, w, h.
void Velmora_Denoise2_Box(const int32_t corners[4], int32_t* x0, int32_t* y0, int32_t* w, int32_t* h);
// The preview: the box tinted green while dragging, else everything outside
// the closed box darkened to three quarters.
void Velmora_Denoise2_Shade(Velmora_VIB* preview, const int32_t corners[4], bool dragging);
