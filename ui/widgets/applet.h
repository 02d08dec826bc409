// Applets (application code's handler and canvas inside the tree), games
// (an applet wrapped in a canvas with a score record) and gesture areas.
#pragma once

#include "ui/kit/trelk.h"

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
