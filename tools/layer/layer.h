// Layer tool: a foreground layer shifted, filtered and pasted onto a background
// layer with one of the paste modes, scaled by a strength, brought back into
// range and restricted by a luminance mask and the user's mask. The image work
// here is free of UI state; the job reads its inputs from the State block.
#pragma once

#include <cstdint>

#include "app/state/tool_area.h"
#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;
struct Velmora_State;

// Parameters of one composite (the controls of the form).
struct Velmora_LayerParams {
  int32_t pasteMode;     // 0 .. 23; anything else pastes plainly
  int32_t rangeMode;     // 0 cap, 1 normalise, 2 soft clip, other: none
  int32_t lumaMaskMode;  // 0 none, 1 .. 4 by mean, 5 .. 10 by luma
  int32_t filter;        // foreground filter 0 .. 16, other: none
  double lumaPower;      // P of the luminance mask
  double strength;       // percent, 0 .. 500
  double feather;        // of the user's mask
  double amount;         // filter amount a (0.5 = off for the sized filters)
  double offsetX, offsetY;
};

inline constexpr int32_t kLayerPasteModes = 24;
inline constexpr int32_t kLayerFilters = 17;
inline constexpr int32_t kLayerLumaMaskModes = 11;  // 0 (none) and the ten masks

// The foreground filter on g against the background b (same size): a new image,
// or null when the filter does not run, fails or the sizes differ (g then stays
// unfiltered). mask feeds the exposure selection's copy; it may be null.
Velmora_VIB* Application_Velmora_OrbLayer_Filter(const Velmora_VIB* g, const Velmora_VIB* b, const Velmora_Mask* mask,
                                                 int32_t filter, double amount, Velmora_VIB_ProgressFn progress,
                                                 void* context);
// Pastes f onto w at (0, 0) in the given mode; mode 23 also scales the result
// by strength / 100. No clamping.
void Application_Velmora_OrbLayer_PasteMode(Velmora_VIB* w, const Velmora_VIB* f, int32_t mode, double strength);
// The range handling of the result.
void Application_Velmora_OrbLayer_Range(Velmora_VIB* image, int32_t mode);
// The luminance mask against the background b, in place.
void Application_Velmora_OrbLayer_LumaMask(Velmora_VIB* result, const Velmora_VIB* b, int32_t mode, double power);

// The whole composite: a new image, or null when there is no foreground, the
// layers differ in size, or progress(context) asks to stop between stages.
Velmora_VIB* Application_Velmora_OrbLayer_Compose(const Velmora_VIB* background, const Velmora_VIB* foreground,
                                                  const Velmora_Mask* mask, const Velmora_LayerParams& params,
                                                  Velmora_VIB_ProgressFn progress, void* context);

// The background job: the composite of the State's layers, mask and tool
// fields becomes the pending result (none when cancelled or impossible).
void Application_Velmora_OrbLayer_ProcessThread(void* state);

// A view's scroll offset (zoomed pixels) for a scroll-bar position in 1/32768
// of the image extent at a zoom in percent. The product of extent, position
// and zoom needs 64 bits (a 20000-pixel image at 3200 % is past 2^41).
inline int64_t Velmora_Layer_PanOffset(int32_t extent, int64_t position, int64_t zoom) {
  return (int64_t(extent) * position * zoom / 100) >> 15;
}
// The offset setters' levels as pixels: (2 level - maximum) x 0.05.
inline double Velmora_Layer_OffsetPixels(uint32_t level, uint32_t maximum) {
  return (2.0 * double(level) - double(maximum)) * 0.05;
}

// The form (Init and Process are declared with the other tool entries).
int Application_Velmora_OrbLayer_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
int Application_Velmora_OrbLayer_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
// The "Mask is empty" answer: 0 edits the mask, 1 fills it (making a full
// mask of the image's size when there is none).
void Application_Velmora_OrbLayer_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);
