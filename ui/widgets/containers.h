// Structural objects: layout containers (three-by-three grids), panels,
// frames, applets, games and gesture areas.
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

struct TRELK_Panel {
  uint32_t* primary;    // RGB565 slot
  uint32_t* secondary;  // RGB565 slot
  int32_t style;        // 0..10
  int32_t corners;      // TRELK_CORNER_* bits
  int32_t radius;       // pixels
};

struct TRELK_Applet {
  int32_t reserved;
  TRELK_Object* canvas;
  TRELK_HandlerFn handler;
};

struct TRELK_Game {
  TRELK_Object* applet;
  TRELK_Object* canvas;
  uint32_t random_seed;
  int32_t score;
  uint32_t multiplayer_data_size;
  void* multiplayer_data;
};

struct TRELK_GestureArea {
  int32_t start_x, start_y;  // pixels
  int32_t remaining_ticks;
};

// Gesture event data: a swipe from the right edge to the left edge, and back.
constexpr int32_t TRELK_GESTURE_SWIPE_LEFT = 1;
constexpr int32_t TRELK_GESTURE_SWIPE_RIGHT = 2;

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

TRELK_Object* TRELK_Panel_New(TRELK_Root* root, TRELK_Object* parent, uint32_t* colour, int32_t style);
void TRELK_Panel_SetSecondaryColor(TRELK_Root* root, TRELK_Object* panel, uint32_t* colour);
int TRELK_Panel_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);

// Returns the frame's content container (inside the border).
TRELK_Object* TRELK_Frame_New(TRELK_Root* root, TRELK_Object* parent, int32_t border, uint32_t* colour,
                              uint32_t* background);
int TRELK_Frame_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);

TRELK_Object* TRELK_Applet_New(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler);
TRELK_Object* TRELK_Applet_GetCanvas(TRELK_Object* applet);
void TRELK_Applet_SetEventHandler(TRELK_Object* applet, TRELK_HandlerFn handler);
int TRELK_Applet_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);

TRELK_Object* TRELK_Game_New(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler);
void TRELK_Game_SetRandomSeed(TRELK_Root* root, TRELK_Object* game, uint32_t seed);
int32_t TRELK_Game_GetScore(TRELK_Root* root, TRELK_Object* game);
void* TRELK_Game_GetMultiPlayerDataPtr(TRELK_Root* root, TRELK_Object* game);
uint32_t TRELK_Game_GetMultiPlayerDataSize(TRELK_Root* root, TRELK_Object* game);
int TRELK_Game_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);

TRELK_Object* TRELK_GestureArea_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_GestureArea_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
