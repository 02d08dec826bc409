// Develop: the manual global stretch. Black and white points from
// noise-robust extremes, then a power or digital-development curve per colour
// plane, colour weights and a pedestal; Keep commits, records the stretch in
// tracking slot 4 and marks the dataset stretched.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbCurve_Init(TRELK_Root* root);
void Application_Velmora_OrbCurve_Process(TRELK_Root* root);
void Application_Velmora_OrbCurve_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbCurve_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbCurve_StretchChoiceButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbCurve_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbCurve_ProcessThread(void* state);

// One colour plane's curve (a record per worker of the band-worker frame).
struct Velmora_CurveRecord {
  Velmora_VIB_Sample* plane;
  Velmora_VIB_Sample maxValue;
  int32_t width, height, stride;
  double exponent;  // p
  double maxPow;    // max^p
  double ddp;       // m of the digital-development curve
  Velmora_VIB_ProgressFn progress;
  void* context;  // the state block
  int32_t index;  // 0 red, 1 green, 2 blue
  Velmora_VIB_Sample* planes[3];
};
void Application_Velmora_OrbCurve_GammaThread(void* record);
void Application_Velmora_OrbCurve_GammaDDPThread(void* record);

// The exponent of a gamma level (level = gamma x 100): 20 at 5 or below, else 100 / level.
double Velmora_Curve_Exponent(int32_t gammaLevel);
// One sample through the power curve (ddp 0) or the digital-development curve.
Velmora_VIB_Sample Velmora_Curve_Apply(Velmora_VIB_Sample v, Velmora_VIB_Sample maxValue, double p, double maxPow,
                                       double ddp, bool digital);
// In place on R, G, B: the weighted luminance ratio (weights in percent).
void Velmora_Curve_ColourWeights(Velmora_VIB* image, int32_t wR, int32_t wG, int32_t wB);
// 256 bins of the grey level, each count / (largest + 1).
void Velmora_Curve_Histogram(const Velmora_VIB* image, double out[256]);
// The automatic digital-development level for a result whose mode is `mode`
// (fraction of full scale), at gamma level `gammaLevel` and current level `ddpLevel`.
uint32_t Velmora_Curve_AutoDdpLevel(double mode, uint32_t gammaLevel, uint32_t ddpLevel);
// The job's image work: a new stretched image of the source (its colour
// planes only, or every plane, the others clamped); null when cancelled. What
// no setter but the blur radius changes is kept in the tool's state for the
// next run on the same source.
Velmora_VIB* Velmora_Curve_Stretch(Velmora_State* state, const Velmora_VIB* source, bool colourOnly);
// Drops what the job kept of its source (call when the source is replaced).
void Velmora_Curve_ForgetSource(Velmora_State* state);
