// Form transitions: while one runs the kit draws into an off-screen frame and
// each tick composes the old and the new frame onto the screen.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_TransitionFX {
  uint32_t type;  // 1..7
  uint32_t remaining;
  uint32_t* duration;  // holds the starting value of remaining ticks
  uint32_t* new_frame;
  uint32_t* old_frame;
  uint32_t* screen;
  TRELK_Object* object;
  int32_t x, y, w, h;
  uint8_t busy;
};

void TRELK_TransitionFX_Construct(TRELK_Root* root);
void TRELK_TransitionFX_Destruct(TRELK_Root* root);
void TRELK_TransitionFX_Start(TRELK_Root* root, uint32_t type, uint32_t duration, TRELK_Object* object,
                              bool limit_to_object);
void TRELK_TransitionFX_Stop(TRELK_Root* root, bool copy_final_frame);
void TRELK_TransitionFX_Do(TRELK_Root* root, int32_t ticks);
