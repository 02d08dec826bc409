// Kinetic scroll areas: drags gathered per tick, flings that slow down by a
// fixed deceleration, and a spring that pulls the content back to an end.
#pragma once

#include "ui/kit/trelk.h"

// Offsets, velocities and maxima in 1/1024 pixel; pen positions in pixels.
struct TRELK_KineticScrollArea {
  int32_t velocity_x, velocity_y;
  int32_t drag_velocity_x, drag_velocity_y;
  int32_t tick_velocity_x, tick_velocity_y;
  int32_t pen_x, pen_y;
  uint8_t fling_x, fling_y;
  int32_t edge_x, edge_y;  // 0 inside, 1 beyond the start, -1 beyond the end
  int32_t offset_x, offset_y;
  int32_t max_x, max_y;  // content size
};

// The motion constants of the root's screen height and frame rate, in 1/1024
// pixel (the drag threshold in pixels).
struct TRELK_KineticScrollConstants {
  int32_t unit;
  int32_t deceleration;
  int32_t velocity_max, velocity_min;
  int32_t spring;
  int32_t drag_threshold;
};
TRELK_KineticScrollConstants TRELK_KineticScroll_Constants(const TRELK_Root* root);

TRELK_Object* TRELK_KineticScrollArea_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_KineticScrollArea_HandleEvent(TRELK_Root* root, TRELK_Object* area, TRELK_Event* event);
void TRELK_KineticScrollArea_StopScrolling(TRELK_Root* root, TRELK_Object* area);
void TRELK_KineticScrollArea_StopScrollingX(TRELK_Root* root, TRELK_Object* area);
void TRELK_KineticScrollArea_StopScrollingY(TRELK_Root* root, TRELK_Object* area);
int TRELK_KineticScrollArea_IsScrolling(TRELK_Root* root, TRELK_Object* area);
int32_t TRELK_KineticScrollArea_GetOffsetX(TRELK_Root* root, TRELK_Object* area);
int32_t TRELK_KineticScrollArea_GetOffsetY(TRELK_Root* root, TRELK_Object* area);
void TRELK_KineticScrollArea_SetOffsetX(TRELK_Root* root, TRELK_Object* area, int32_t offset);
void TRELK_KineticScrollArea_SetOffsetY(TRELK_Root* root, TRELK_Object* area, int32_t offset);
void TRELK_KineticScrollArea_SetMaxX(TRELK_Root* root, TRELK_Object* area, int32_t maximum);
void TRELK_KineticScrollArea_SetMaxY(TRELK_Root* root, TRELK_Object* area, int32_t maximum);
