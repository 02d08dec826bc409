// Level bars: a track, the value text, and two exclusive-or panels split at
// the level by the level layout's grid line, so the text stays readable on
// the filled and on the empty part.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_LevelBar {
  TRELK_Object* content;       // content cell of the bar's frame
  TRELK_Object* empty_panel;   // the part right of the level
  TRELK_Object* filled_panel;  // the part left of the level
  TRELK_Object* track_panel;
  TRELK_Object* level_layout;  // its BottomRightX grid line marks the level
  TRELK_Object* label;         // the value text
  uint32_t* scheme;            // slot 0 of the root's colour scheme 0
  uint32_t level;
  uint32_t maximum;
};

TRELK_Object* TRELK_LevelBar_New(TRELK_Root* root, TRELK_Object* parent, const char* text, uint32_t maximum);
void TRELK_LevelBar_SetLevel(TRELK_Root* root, TRELK_Object* bar, uint32_t level);
// With a text, the label shows a copy of it; a redraw of the label is merged either way.
void TRELK_LevelBar_SetLabel(TRELK_Root* root, TRELK_Object* bar, const char* text);
const char* TRELK_LevelBar_GetLabel(TRELK_Root* root, TRELK_Object* bar);
int TRELK_LevelBar_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event);

// The records, or null when the object is not of that type.
TRELK_LevelBar* TRELK_LevelBar_Record(TRELK_Object* bar);
