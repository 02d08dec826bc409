// Bin: shrinks the dataset by a fractional scale (binning with an
// anti-alias blur), trading resolution for signal-to-noise. Keep commits the
// shown preview, resizes the mask to it and bins every tracked dataset alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbBin_Init(TRELK_Root* root);
void Application_Velmora_OrbBin_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbBin_Process(TRELK_Root* root);
void Application_Velmora_OrbBin_ProcessThread(void* state);
void Application_Velmora_OrbBin_NonUIThreadReturnHandler(TRELK_Root* root);
int Application_Velmora_OrbBin_ButtonHandler(TRELK_Root* root, TRELK_Object* button);

// The scale of a level of the scale setter (level 5000 = 50 %).
double Velmora_Bin_Scale(uint32_t level);
// "Image Size %d x %d pixels" of a width x height image at that scale.
void Velmora_Bin_SizeText(char* out, size_t size, double scale, int32_t width, int32_t height);
// The mask resized to the binned image's size and thresholded (null without a mask).
Velmora_Mask* Velmora_Bin_Mask(const Velmora_Mask* mask, int32_t width, int32_t height);
