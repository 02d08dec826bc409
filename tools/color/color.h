// Colour calibration: channel balance from bias sliders or a white reference,
// an optional camera or palette matrix, saturation, green removal and the
// carry of the current image's (or the tracked) luminance into the result.
// The form starts one background job per change; the image work below is
// what the job runs and what the tests call.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "tools/color/color_matrices.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbColor_Init(TRELK_Root* root);
void Application_Velmora_OrbColor_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbColor_UpdateControls(TRELK_Root* root);
int Application_Velmora_OrbColor_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbColor_Process(TRELK_Root* root);
// The ratio map from tracking slot 2 and slot 4 (or the current image); from a job.
void Application_Velmora_OrbColor_GetTransformationMultipliers(Velmora_State* state, int slot);
// A tracking slot of the current generation (converted to RGB and clamped
// to 0 .. max - 2 when convert is set); a copy of the image when it cannot
// be read. From a job.
Velmora_VIB* Application_Velmora_OrbColor_LoadSlot(const Velmora_State* state, int slot, uint8_t convert);
void Application_Velmora_OrbColor_ProcessThread(void* state);
// The launch job (tools/color/color_prepare.cpp) and its completion, which
// starts the first run.
void Application_Velmora_OrbColor_PrepareThread(void* state);
void Application_Velmora_OrbColor_PrepareReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbColor_FreePrepared(Velmora_OrbColor_State& sc);
// A base without samples past the width as its frame alone (the colour
// planes freed), for a job with a source.
void Application_Velmora_OrbColor_FrameOnly(Velmora_VIB* base);
// A grey image (red = green = blue in every sample) as its red plane alone,
// which the green and blue point at; left as it is when a sample differs.
// Read only; Application_Velmora_OrbColor_FreeGrey frees it.
void Application_Velmora_OrbColor_ShareGreyPlanes(Velmora_VIB* image);
void Application_Velmora_OrbColor_FreeGrey(Velmora_VIB** image);
// Frees an after view, or only lets go of it when it shows the image itself.
void Application_Velmora_OrbColor_DropView(const Velmora_State* state, Velmora_VIB** view);
void Application_Velmora_OrbColor_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbColor_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t button,
                                             int32_t eventType);
void Application_Velmora_OrbColor_DoSample(TRELK_Root* root);
void Application_Velmora_OrbColor_Mask_Go(TRELK_Root* root);
void Application_Velmora_OrbColor_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbColor_PartialMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- Image work -----------------------------------------------------------

// Bias levels l (red, green, blue) read as factors 1 + l / 100. Reduce mode
// gives multipliers max(b) / b_c, any other mode the factors themselves.
void Velmora_Color_BiasMultipliers(const int32_t levels[3], int32_t biasMode, double multipliers[3]);
// Converts levels between the Reduce and Increase conventions, keeping the
// balance: (0, 50, 0) <-> (50, 0, 50).
void Velmora_Color_ConvertBiasLevels(int32_t levels[3]);

// The white reference: the means of the source's R, G, B over the masked
// pixels (mask red non-zero) whose three samples lie strictly between 0 and
// 0.99 x imageMax, as Reduce-convention levels (the weakest channel 0). False
// (levels untouched) when no pixel counts or a channel sums to 0.
bool Velmora_Color_WhiteReferenceLevels(const Velmora_VIB* source, const Velmora_VIB* mask, int32_t width,
                                        int32_t height, Velmora_VIB_Sample imageMax, int32_t levels[3]);

// Data analysis of a fresh entry: the mean HSL saturation of the image and
// the largest ratio of one channel mean to another (at least 1).
void Velmora_Color_Analyse(const Velmora_VIB* image, double* meanSaturation, double* channelRatio);
// The saturation setter's maximum for a mean saturation s (4700 at s = 0 and
// never above it) and the bias setters' maximum for a channel ratio.
uint32_t Velmora_Color_SaturationMaximum(double s);
uint32_t Velmora_Color_BiasMaximum(double channelRatio);

// map[i] = Y_other / Y_tracked where 0 < Y_tracked <= Y_other, else 1, for
// every pixel of `tracked` (first planes, both clamped to 0 .. max - 2 first).
// `map` holds stride x height doubles of `tracked`. False (map all 1) when the
// two sizes differ.
bool Velmora_Color_RatioMap(const Velmora_VIB* tracked, const Velmora_VIB* other, double* map);

// The job's pixel steps, in place on out.
// Multipliers divided by max(m_R, min(m_G, m_B)), then out = trunc(source x m),
// a source pixel with any channel at max - 1 or more taken as neutral max - 1.
void Velmora_Color_ApplyBias(Velmora_VIB* out, const Velmora_VIB* source, const double multipliers[3]);
void Velmora_Color_ApplyRatioMap(Velmora_VIB* out, const double* map);
// R' = w0 R / 10000 + w1 G / 10000 + w2 B / 10000 (each product truncated), ...
void Velmora_Color_ApplyPalette(Velmora_VIB* out, const OrbColor_MatrixEntry* row);
// Pixels near full scale (any channel above 0.996 max) pull their
// neighbourhood (radius r) toward its blurred self; false when stopped.
bool Velmora_Color_HighlightRepair(Velmora_VIB* out, int32_t r, Velmora_VIB_ProgressFn progress, void* context,
                                   bool (*cancelled)(void* context));
// 256-bin histogram of the masked pixels as curves count / (largest + 1);
// false (curves untouched) when no pixel is masked.
bool Velmora_Color_HistogramCurves(const Velmora_VIB* out, const Velmora_VIB* mask, double curves[3][256]);
// The saturation step: whether it runs, and its CIELAB chroma factor.
bool Velmora_Color_SaturationApplies(int32_t saturation, int32_t compositeMode);
double Velmora_Color_SaturationAmount(int32_t saturation, int32_t compositeMode);

// Everything the job reads.
struct Velmora_ColorJob {
  // Gives the output's frame. With a source its colour planes are read only
  // past the width: a base whose rows have no samples there may come without.
  const Velmora_VIB* base;
  const Velmora_VIB* source;   // the colours (may be null: no bias, no camera step)
  const Velmora_VIB* image;    // the current image
  const Velmora_VIB* mask;     // the current mask (null: the result is not blended back)
  const Velmora_VIB* lumaRef;  // perceived luminance of the current image (its planes may be one)
  const double* ratioMap;      // tracked luminance ratios, or null
  double multipliers[3];
  double highlightPower, shadowPower, feather;
  int32_t saturation, greenRemoval, style, compositeMode, matrixIndex, repairRadius;
  bool tracking, bayer;
  Velmora_VIB_ProgressFn progress;
  void* context;
  bool (*cancelled)(void* context);
};
// The whole job; null when stopped or when the images do not agree in size.
// curves (may be null) receives the masked histogram.
Velmora_VIB* Velmora_Color_RunJob(const Velmora_ColorJob& job, double curves[3][256]);
