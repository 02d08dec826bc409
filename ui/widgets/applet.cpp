// Applets (application code's handler and canvas inside the tree), games
// (an applet wrapped in a canvas with a score record) and gesture areas.
#include "ui/widgets/applet.h"

#include "ui/widgets/containers.h"

namespace {

// The type is not checked here, so callers must pass an applet.
TRELK_Applet* AppletRecord(TRELK_Object* applet) {
  return applet ? static_cast<TRELK_Applet*>(applet->type_data) : nullptr;
}
// An object of another type gives null, which the functions below turn into zero, null or no
// action.
TRELK_Game* GameRecord(TRELK_Object* game) {
  return game && game->type == TRELK_TYPE_GAME ? static_cast<TRELK_Game*>(game->type_data) : nullptr;
}

}  // namespace

// The record is attached before the canvas is made and the handler stored last, so an event that
// reaches the applet in between finds a valid record without a handler.
TRELK_Object* TRELK_Applet_New(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler) {
  TRELK_Object* applet = TRELK_Object_Construct(root, parent);
  applet->type = TRELK_TYPE_APPLET;
  applet->handler = TRELK_Applet_HandleEvent;
  applet->focus_scope = applet->focusable = applet->badge = 0;
  TRELK_Object_CopyParentRectangle(applet);
  auto* a = static_cast<TRELK_Applet*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Applet)));
  applet->type_data = a;
  a->canvas = TRELK_Canvas_New(root, applet);
  a->handler = handler;
  return applet;
}

TRELK_Object* TRELK_Applet_GetCanvas(TRELK_Object* applet) {
  TRELK_Applet* a = AppletRecord(applet);
  return a ? a->canvas : nullptr;
}

void TRELK_Applet_SetEventHandler(TRELK_Object* applet, TRELK_HandlerFn handler) {
  if (TRELK_Applet* a = AppletRecord(applet)) a->handler = handler;
}

// The application's handler runs before the applet's own work. It therefore sees DESTROY while the
// object still exists and RESIZE while the rectangle is still the old one, and it cannot prevent
// either. Its result is passed on; without a handler the result is 1.
int TRELK_Applet_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  TRELK_Applet* a = AppletRecord(object);
  int result = a && a->handler ? a->handler(root, object, event) : 1;
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  else if (event->type == TRELK_EVENT_RESIZE) TRELK_Object_CopyParentRectangle(object);
  return result;
}

// Nests game, canvas, applet and the applet's own canvas. The handler belongs to the inner applet,
// so the object it receives is that applet and not the game; the score and multiplayer functions
// need the game itself.
TRELK_Object* TRELK_Game_New(TRELK_Root* root, TRELK_Object* parent, TRELK_HandlerFn handler) {
  TRELK_Object* game = TRELK_Object_Construct(root, parent);
  game->type = TRELK_TYPE_GAME;
  game->handler = TRELK_Game_HandleEvent;
  game->focus_scope = game->focusable = game->badge = 0;
  TRELK_Object_CopyParentRectangle(game);
  auto* g = static_cast<TRELK_Game*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Game)));
  game->type_data = g;
  g->canvas = TRELK_Canvas_New(root, game);
  g->applet = TRELK_Applet_New(root, g->canvas, handler);
  return game;
}

void TRELK_Game_SetRandomSeed(TRELK_Root*, TRELK_Object* game, uint32_t seed) {
  if (TRELK_Game* g = GameRecord(game)) g->random_seed = seed;
}
int32_t TRELK_Game_GetScore(TRELK_Root*, TRELK_Object* game) {
  TRELK_Game* g = GameRecord(game);
  // A new game's record is zeroed, so this is 0 both for a fresh game and for an object that is no
  // game.
  return g ? g->score : 0;
}
void* TRELK_Game_GetMultiPlayerDataPtr(TRELK_Root*, TRELK_Object* game) {
  TRELK_Game* g = GameRecord(game);
  return g ? g->multiplayer_data : nullptr;
}
uint32_t TRELK_Game_GetMultiPlayerDataSize(TRELK_Root*, TRELK_Object* game) {
  TRELK_Game* g = GameRecord(game);
  return g ? g->multiplayer_data_size : 0;
}

// Looks after the game object only: application code gets its events through the inner applet.
int TRELK_Game_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  else if (event->type == TRELK_EVENT_RESIZE) TRELK_Object_CopyParentRectangle(object);
  return 1;
}

// Unlike an applet, the area keeps the focusable setting it was constructed with.
TRELK_Object* TRELK_GestureArea_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* area = TRELK_Object_Construct(root, parent);
  area->type = TRELK_TYPE_GESTURE;
  area->handler = TRELK_GestureArea_HandleEvent;
  area->focus_scope = area->badge = 0;
  TRELK_Object_CopyParentRectangle(area);
  area->type_data = TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_GestureArea));
  return area;
}

// A swipe is judged from its two ends alone: pen-down stores the start and opens a time window,
// ticks run it down, and pen-up compares the positions. Moves in between are ignored.
int TRELK_GestureArea_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  auto* g = static_cast<TRELK_GestureArea*>(object->type_data);
  int32_t W = root->screen_width, H = root->screen_height;
  int32_t px = event->data.pen[0], py = event->data.pen[1];
  switch (event->type) {
    case TRELK_EVENT_TICK:
      if (g && g->remaining_ticks > 0) g->remaining_ticks--;
      break;
    case TRELK_EVENT_PENDOWN:
      if (g && TRELK_Coord_IsInObject(W, H, object->x, object->y, object->w, object->h, px, py)) {
        g->start_x = px;
        g->start_y = py;
        // The window is frame_rate ticks long. A pen-down outside the area opens none.
        g->remaining_ticks = root->frame_rate;
      }
      break;
    case TRELK_EVENT_PENUP:
      if (!g) break;
      if (g->remaining_ticks != 0 && TRELK_Coord_IsInObject(W, H, object->x, object->y, object->w, object->h, px, py)) {
        int32_t left = TRELK_Coord_ToPixels(object->x, W), top = TRELK_Coord_ToPixels(object->y, H);
        int32_t width = TRELK_Coord_ToPixels(object->w, W), height = TRELK_Coord_ToPixels(object->h, H);
        // Positions are scaled to 256ths of the area, so the limits hold at any size. The two ends
        // may differ in height by up to 48/256, under a fifth of the area.
        int32_t dy = ((py - top) << 8) / height - ((g->start_y - top) << 8) / height;
        if (dy >= -48 && dy <= 48) {
          int32_t u = ((g->start_x - left) << 8) / width, v = ((px - left) << 8) / width;
          int32_t gesture = 0;
          // A swipe must run from the outer eighth on one side to the outer eighth on the other.
          // In an area 320 wide at left 0, from 300 to 20 gives u 240 and v 16, a swipe left.
          if (u >= 224 && v <= 32) gesture = TRELK_GESTURE_SWIPE_LEFT;
          else if (u <= 32 && v >= 224) gesture = TRELK_GESTURE_SWIPE_RIGHT;
          if (gesture) {
            TRELK_Event e = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_GESTURE);
            e.data.value = gesture;
            // The gesture is queued as an event on the area, not handled inside the pen-up.
            TRELK_Event_Enqueue(root, &e);
          }
        }
      }
      // Cleared after any pen-up, so each pen-down can give one gesture at most.
      g->remaining_ticks = 0;
      break;
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, object);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(object);
      break;
    default:
      break;
  }
  return 1;
}
