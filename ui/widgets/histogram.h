// Histogram view: up to four curves of bin heights drawn as additive
// coloured polylines on black, with a square-root height scale.
#pragma once

#include "ui/kit/trelk.h"

struct TRELK_VelmoraHistogram {
  TRELK_Object* canvas;
  int32_t curve_count;  // 0..4, set by the application
  int32_t bin_count;
  float* curves[4];  // bin_count heights each (0 empty, 1 full), owned; null without bins
};

TRELK_Object* TRELK_VelmoraHistogram_New(TRELK_Root* root, TRELK_Object* parent, int32_t bins);
int TRELK_VelmoraHistogram_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
void TRELK_VelmoraHistogram_Draw(TRELK_Root* root, TRELK_Object* histogram);
