// Local contrast: every pixel is stretched between a lower and an upper
// envelope that follow the darkest and brightest levels of its neighbourhood.
// Two stages: Do builds the envelopes (the contrast map) on a reduced map in
// the background with a progress popup; the cheap controls re-run only the
// composite of the current image with that map.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbContrast_Init(TRELK_Root* root);
void Application_Velmora_OrbContrast_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbContrast_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbContrast_Process(TRELK_Root* root);
void Application_Velmora_OrbContrast_StartMainThread(TRELK_Root* root);
void Application_Velmora_OrbContrast_MainThread(void* state);
void Application_Velmora_OrbContrast_CompositeThread(void* state);
void Application_Velmora_OrbContrast_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbContrast_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);

// --- Image work (the jobs call these; the tests call them directly) -----

// Size of the reduced map for an image of w x h and a longer side s: s along
// the image's longer side, the other side in proportion (at least 1).
void Velmora_Contrast_MapSize(int32_t w, int32_t h, int32_t s, int32_t* mapW, int32_t* mapH);

// The min/max map of an image: red = the smallest of min(R, G, B), green =
// the largest of max(R, G, B) over the image pixels a map pixel samples (31-bit
// fixed-point steps, about two taps per image pixel and axis), blue = 0. The
// header's depth and maximum are the image's. Runs on the workers; the
// callback is asked every 32 map rows and a stop request returns null.
Velmora_VIB* Velmora_Contrast_MinMaxMap(const Velmora_VIB* image, int32_t mapW, int32_t mapH,
                                        Velmora_VIB_ProgressFn progress, void* context);

// The envelope step, in place on a min/max map with base disc radius b >= 1:
// per map pixel the disc (grown near the borders) gives the local maximum of
// green and minimum of red, which are spread over the same disc with weights
// 1 (centre) .. 16 (rim); each pixel becomes the weighted mean of what reached
// it. Integer sums, so the result does not depend on the worker count. False
// (map untouched) when the callback asked to stop.
bool OrbContrast_GenerateContrastMap(Velmora_VIB* map, int32_t b, Velmora_VIB_ProgressFn progress, void* context);

// The first half of the envelope step alone: per map pixel the minimum of
// red (lo) and the maximum of green (hi) over its disc, into two planes of
// width x height samples (row length = width). False when stopped.
bool Velmora_Contrast_DiscExtremes(const Velmora_VIB* map, int32_t b, Velmora_VIB_Sample* lo, Velmora_VIB_Sample* hi,
                                   Velmora_VIB_ProgressFn progress, void* context);

// The disc radius of map pixel (x, y) of a w x h map for base radius b.
int32_t Velmora_Contrast_DiscRadius(int32_t x, int32_t y, int32_t w, int32_t h, int32_t b);
// The splat weight at squared distance d2 in a disc of radius r (1 .. 16).
int32_t Velmora_Contrast_DiscWeight(int64_t d2, int32_t r);

// The whole expensive stage for an image: returns the full-size map and the
// mode of the image (fraction of full scale), or null when the callback asked
// to stop. `stage` (may be null) receives the texts of the steps.
struct Velmora_ContrastMapParams {
  int32_t mapSize;    // longer side of the reduced map
  int32_t radius;     // base disc radius in map pixels, >= 1
  double darkFilter;  // dark anomaly filter level; below 1: off
};
Velmora_VIB* Velmora_Contrast_BuildMap(const Velmora_VIB* image, const Velmora_ContrastMapParams& params, double* mode,
                                       Velmora_VIB_ProgressFn progress, void* context,
                                       void (*stage)(void* context, const char* text));

// The realtime composite of an image with its contrast map; null when there
// is no map or `cancelled` (may be null) reports a stop request.
struct Velmora_ContrastCompositeParams {
  int32_t localMax;      // 0: stretch up to full scale, else up to the upper envelope
  double negativeScale;  // factor of the values below the lower envelope
  int32_t darkenMode;    // 0 off, else match the mode of the image and darken only
  double imageMode;      // the image's mode from the expensive stage
  uint8_t grey;          // make the result exactly grey
};
Velmora_VIB* Velmora_Contrast_Composite(const Velmora_VIB* image, const Velmora_VIB* map,
                                        const Velmora_ContrastCompositeParams& params, bool (*cancelled)(void* context),
                                        void* context);
