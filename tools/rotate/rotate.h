// Rotate: turns the dataset by 0 to 359.9 degrees in steps of 0.1 degree.
// Quarter turns move pixels only; any other angle fills the bounding box of
// the turned image by bilinear samples with black corners. Keep commits the
// shown preview and turns the mask and every tracked dataset by its angle.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbRotate_Init(TRELK_Root* root);
void Application_Velmora_OrbRotate_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbRotate_Process(TRELK_Root* root);
void Application_Velmora_OrbRotate_ProcessThread(void* state);
void Application_Velmora_OrbRotate_NonUIThreadReturnHandler(TRELK_Root* root);
int Application_Velmora_OrbRotate_ButtonHandler(TRELK_Root* root, TRELK_Object* button);

// The image turned by `level` tenths of a degree (taken modulo 3600). The
// levels 0, 900, 1800 and 2700 are compared as integers and give the exact
// copy and quarter turns in every build; any other level the bilinear
// rotation, which stops at a row when `progress` says so. Not capped.
Velmora_VIB* Velmora_Rotate_ByLevel(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                    int32_t level);

// Bytes of `planes` planes of the image turned by `level`.
uint64_t Velmora_Rotate_TurnedBytes(const Velmora_VIB* image, int32_t level, int64_t planes);

// What Keep applies at the kept level: the mask turned and thresholded (null
// without a mask), and the transform of the tracked slots (params: the level
// as an int32_t).
Velmora_Mask* Velmora_Rotate_Mask(const Velmora_Mask* mask, int32_t level);
Velmora_VIB* Velmora_Rotate_SlotTransform(const Velmora_VIB* image, const void* level);
// The same turn from a slot image it takes over, plane by plane.
Velmora_VIB* Velmora_Rotate_SlotTransformConsume(Velmora_VIB* image, const void* level);
// Velmora_Rotate_Mask as a transform (params: the level).
Velmora_VIB* Velmora_Rotate_MaskTransform(const Velmora_VIB* mask, const void* level);
