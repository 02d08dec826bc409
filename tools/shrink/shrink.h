// Star shrink: inside a star mask, stars are eroded towards their cross
// minimum over a number of iterations, each blended back with the previous
// state (the keep factor) and re-lit so that bright cores keep their level.
// Several passes with the mask grown by one pixel each are averaged; the
// colour then comes from a median-filtered copy of the image (CIELAB a and
// b), and a blur fills the dark rings that erosion can leave around stars.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbShrink_Init(TRELK_Root* root);
void Application_Velmora_OrbShrink_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbShrink_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
// Answers of the mask questions: 0 automatic mask, 1 conservative automatic
// mask, 2 (first question only) the mask editor; anything else nothing.
void Application_Velmora_OrbShrink_CreateMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbShrink_AutoMaskButtonHandler(TRELK_Root* root, int32_t index);
// Leave for the mask editor with return code 21, 22 or 4.
void Application_Velmora_OrbShrink_AutoMask_Go(TRELK_Root* root);
void Application_Velmora_OrbShrink_AutoMaskConservative_Go(TRELK_Root* root);
void Application_Velmora_OrbShrink_Mask_Go(TRELK_Root* root);
void Application_Velmora_OrbShrink_Process(TRELK_Root* root);
// The job (argument: the state block): leaves hShrinkJobResult, or nothing.
void Application_Velmora_OrbShrink_ProcessThread(void* state);
void Application_Velmora_OrbShrink_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);

// --- The image work (no UI state) ----------------------------------------

// One iteration of erosion on the rows [firstRow, endRow) of the colour
// planes: from the snapshot `s` (the state before the iteration) and the
// unprocessed image, writes the new state into `x`. Mode 0 blends the cross
// minimum with the pixel by the keep factor, mode 1 takes the cross minimum
// where the unprocessed pixel is not near white, other modes erode nothing;
// then the luminance is brought back towards the unprocessed one and the
// whole result blended with the snapshot by the keep factor. Border rows and
// columns are never eroded. `x` and `s` have the image's size.
void Velmora_Shrink_IterateRows(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_VIB* s, Velmora_VIB* x,
                                int32_t mode, double keep, int32_t firstRow, int32_t endRow);

// `iterations` iterations on the band workers (each iteration's result is
// the same whatever the number of workers), starting from a copy of the
// image. Null when the callback asked to stop.
Velmora_VIB* Velmora_Shrink_Erode(const Velmora_VIB* image, const Velmora_VIB* mask, int32_t iterations, int32_t mode,
                                  double keep, Velmora_VIB_ProgressFn progress, void* context);

// The mean of `passes` passes of `iterations` iterations each (integer
// division of the sum), the mask grown by one pixel after every pass (so by
// `passes` pixels on return). Null when the callback asked to stop.
Velmora_VIB* Velmora_Shrink_ErodePasses(const Velmora_VIB* image, Velmora_VIB* mask, int32_t passes, int32_t iterations,
                                        int32_t mode, double keep, Velmora_VIB_ProgressFn progress, void* context);

// The mask grown by one pixel in its red plane: every interior pixel with a
// set left, right, upper or lower neighbour gets the mask's maximum.
void Velmora_Shrink_GrowMask(Velmora_VIB* mask);

// The whole operation on the image with the mask (red plane; a mask of
// another size counts as none). The median of the image is taken from the
// cache when it was made with the same size, else made and left there (the
// caller owns it). Null without a mask or when the callback asked to stop;
// else a new image clamped to 0 .. maximum - 1.
Velmora_VIB* Velmora_Shrink_Apply(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_ShrinkParams& params,
                                  Velmora_VIB** medianCache, int32_t* medianCacheSize, Velmora_VIB_ProgressFn progress,
                                  void* context);
