// Layout containers: a three-by-three grid whose lines are fractions of the
// container, with pixel minimums for the outer rows and columns.
#pragma once

#include "ui/kit/trelk.h"

struct TRELK_LayoutContainer {
  int32_t quadrant;  // cell 0..8 of the parent's grid, row-major
  int32_t TopLeftX, BottomRightX;
  int32_t TopLeftY, BottomRightY;
  int32_t MinTopLeftPixelsX;
  int32_t MinBottomRightPixelsX;
  int32_t MinTopLeftPixelsY;
  int32_t MinBottomRightPixelsY;
  TRELK_HandlerFn draw_hook;  // custom drawing, may be null
};

TRELK_Object* TRELK_Layout_Container_New(TRELK_Root* root, TRELK_Object* parent, int32_t quadrant, int32_t TopLeftX,
                                         int32_t TopLeftY, int32_t BottomRightX, int32_t BottomRightY,
                                         int32_t MinTopLeftPixelsY, int32_t MinTopLeftPixelsX,
                                         int32_t MinBottomRightPixelsX, int32_t MinBottomRightPixelsY);
void TRELK_Layout_Container_Set(TRELK_Root* root, TRELK_Object* container, int32_t TopLeftX, int32_t TopLeftY,
                                int32_t BottomRightX, int32_t BottomRightY, int32_t MinTopLeftPixelsY,
                                int32_t MinTopLeftPixelsX, int32_t MinBottomRightPixelsX,
                                int32_t MinBottomRightPixelsY);
// Writes x, y, w, h (1/32768, absolute) of cell quadrant of the parent's grid.
void TRELK_Layout_Container_GetCoords(int32_t W, int32_t H, int32_t quadrant, const TRELK_Object* parent,
                                      int32_t* destination);
int TRELK_Layout_Container_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
// A plain layout (lines 0 and 32768, no minimums) in a quadrant of the parent.
TRELK_Object* TRELK_Layout_Container_NewPlain(TRELK_Root* root, TRELK_Object* parent, int32_t quadrant);
