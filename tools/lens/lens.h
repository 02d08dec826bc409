// Lens correction: radial distortion per colour channel (red and blue
// strengths, green their mean), a movable centre, red and blue shifts for
// lateral chromatic aberration and an optional crop to the area valid in
// every channel. Keep commits the shown preview and corrects the mask and
// every tracked dataset with its parameters.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

void Application_Velmora_OrbLens_Init(TRELK_Root* root);
int Application_Velmora_OrbLens_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_OrbLens_Process(TRELK_Root* root);
void Application_Velmora_OrbLens_ProcessThread(void* state);
int Application_Velmora_OrbLens_ButtonHandler(TRELK_Root* root, TRELK_Object* button);

// The levels of the setters, in the order red distortion, blue distortion,
// centre x, centre y, red shift x, red shift y, blue shift x, blue shift y.
struct Velmora_LensLevels {
  uint32_t red, blue, cx, cy, rdx, rdy, bdx, bdy;
};
Velmora_LensParams Velmora_Lens_ParamsFromLevels(const Velmora_LensLevels& levels, int32_t cropChoice);
// The corrected image (new; cropped to the valid area when the choice is 0).
Velmora_VIB* Velmora_Lens_Apply(const Velmora_VIB* image, const Velmora_LensParams& params);
