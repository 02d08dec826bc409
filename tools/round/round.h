// Star repair: bloated, elongated, doubled or bloomed stars inside the star
// mask are healed away and rebuilt as circular stars. Two stages: the repair
// runs only on Do (under the progress popup) and Do stays highlighted while
// the controls differ from those of the last run. The image work is in
// image/stars/.
#pragma once

#include <cstdint>

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbRound_Init(TRELK_Root* root);
void Application_Velmora_OrbRound_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbRound_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbRound_NonUIThreadReturnHandler(TRELK_Root* root);
// The "Need Star Mask" popups' OK: nothing to do, the popup closes.
void Application_Velmora_OrbRound_InvalidMaskButtonHandler(TRELK_Root* root, int32_t index);
// The background job (argument: the state block): the repaired image into
// the run result, or nothing when no star was found or it was cancelled.
void Application_Velmora_OrbRound_MainThread(void* state);

// The parameters of the selectors' items: directions 2^(index + 4), at most
// 64; scale 2^(index + 1), at most 32; missing selectors count as item 0.
int32_t Application_Velmora_OrbRound_Directions(int32_t index);
int32_t Application_Velmora_OrbRound_Scale(int32_t index);
