// Panels (filled rectangles in a colour scheme) and frames (a bordered box of
// nine layout cells with rounded corner panels).
#pragma once

#include "ui/kit/trelk.h"

struct TRELK_Panel {
  uint32_t* primary;    // RGB565 slot
  uint32_t* secondary;  // RGB565 slot
  int32_t style;        // 0..10
  int32_t corners;      // TRELK_CORNER_* bits
  int32_t radius;       // pixels
};

TRELK_Object* TRELK_Panel_New(TRELK_Root* root, TRELK_Object* parent, uint32_t* colour, int32_t style);
void TRELK_Panel_SetSecondaryColor(TRELK_Root* root, TRELK_Object* panel, uint32_t* colour);
int TRELK_Panel_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);

// Returns the frame's content container (inside the border).
TRELK_Object* TRELK_Frame_New(TRELK_Root* root, TRELK_Object* parent, int32_t border, uint32_t* colour,
                              uint32_t* background);
int TRELK_Frame_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
