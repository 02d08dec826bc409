// Multi-line fields: a read-only text word-wrapped to the field's width,
// shown in the rows of a multi-line label and scrolled by the up and down
// keys, by the scroll bar and by dragging (a kinetic scroll area).
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_FieldMulti {
  TRELK_Object* content_layout;
  TRELK_Object* scroll_bar;
  TRELK_Object* bar_cell;
  TRELK_Object* canvas;
  TRELK_Object* kinetic_area;
  TRELK_Object* rows;  // multi-line label
  int32_t line_count;
  const char* text;          // the caller's; must outlive the field or the next update
  int32_t scroll_offset;     // 1/1024 pixel
  int32_t* line_lengths;     // owned
  const char** line_starts;  // owned array, pointers into text
  TRELK_TextProperties properties;
  int32_t line_height;  // 1/1024 pixel
  uint8_t needs_relabel;
  int32_t alignment;
};

// Multi-line fields.
TRELK_Object* TRELK_FieldMulti_New(TRELK_Root* root, TRELK_Object* parent, const char* text);
int TRELK_FieldMulti_HandleEvent(TRELK_Root* root, TRELK_Object* field, TRELK_Event* event);
void TRELK_FieldMulti_Update(TRELK_Root* root, TRELK_Object* field, const char* text);
int32_t TRELK_FieldMulti_GetNumLines(TRELK_Root* root, TRELK_Object* field);
void TRELK_FieldMulti_SetLabels(TRELK_Root* root, TRELK_Object* field);
