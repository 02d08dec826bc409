// The wait cursor: sixteen grey spokes whose brightest one steps round once
// per tick while the object is shown and usable.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_WaitCursor {
  TRELK_Object* canvas;
  int32_t phase;
};

TRELK_Object* TRELK_WaitCursor_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_WaitCursor_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
void TRELK_WaitCursor_Draw(TRELK_Root* root, TRELK_Object* object);
