// Scroll bars, vertical and horizontal: the thumb in its track with an
// inverted arrowhead at each end, and dragging that sets the position.
#pragma once

#include "ui/kit/trelk.h"

// Position and size of the visible part in 1/32768 of the content.
struct TRELK_ScrollBar {
  int64_t position;
  int64_t size;
};

TRELK_Object* TRELK_ScrollBar_New(TRELK_Root* root, TRELK_Object* parent);
TRELK_Object* TRELK_ScrollBarHorizontal_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_ScrollBar_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event);
int TRELK_ScrollBarHorizontal_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event);
