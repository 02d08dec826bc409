// Lists: rows of the caller's strings in a multi-line label, a vertical
// scroll bar shown when they do not fit, the selected row highlighted, and
// selection by tap and by the up and down keys.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_List {
  TRELK_Object* content_layout;
  TRELK_Object* scroll_bar;
  TRELK_Object* bar_cell;
  TRELK_Object* canvas;
  TRELK_Object* rows;  // multi-line label
  int32_t count;
  int32_t selected;          // -1 for none
  const char* const* items;  // the caller's
  int32_t scroll_offset;     // 1/1024 pixel
  int32_t pen_x, pen_y;      // last pen-down inside, -1 when none
  int32_t line_height;       // 1/1024 pixel
  uint8_t needs_relabel;
  uint8_t focus_tap;  // the last pen-down gave the list focus
};

// What lists and multi-line fields share: a content layout over the whole
// owner with a strip of (minimum object size X / 4) pixels for a vertical
// scroll bar at its right (its left for left-handed users), and a canvas.
struct TRELK_ScrolledFrame {
  TRELK_Object* content_layout;
  TRELK_Object* bar_cell;
  TRELK_Object* scroll_bar;
  TRELK_Object* canvas;
};
TRELK_ScrolledFrame TRELK_ScrolledFrame_New(TRELK_Root* root, TRELK_Object* owner);

TRELK_Object* TRELK_List_New(TRELK_Root* root, TRELK_Object* parent, const char* const* items, int32_t count);
int TRELK_List_HandleEvent(TRELK_Root* root, TRELK_Object* list, TRELK_Event* event);
void TRELK_List_Update(TRELK_Root* root, TRELK_Object* list, const char* const* items, int32_t count);
void TRELK_List_SetSelectedItemIndex(TRELK_Root* root, TRELK_Object* list, int32_t n);
void TRELK_List_SetSelectedItemIndexNoSelectEvent(TRELK_Root* root, TRELK_Object* list, int32_t n);
int32_t TRELK_List_GetSelectedItemIndex(TRELK_Root* root, TRELK_Object* list);
int32_t TRELK_List_GetNumItems(TRELK_Root* root, TRELK_Object* list);
int32_t TRELK_List_GetFontHeight(TRELK_Root* root, TRELK_Object* list);
// Refills the row labels from the scroll offset and moves the scroll bar.
void TRELK_List_Scroll(TRELK_Root* root, TRELK_Object* list);
// Mode 1 centres the selected row; mode 2 scrolls just enough to show it.
void TRELK_List_ScrollToSelectedItem(TRELK_Root* root, TRELK_Object* list, int mode);
void TRELK_List_UpdateSelectedItemIndexFromPenCoords(TRELK_Root* root, TRELK_Object* list, int32_t x, int32_t y,
                                                     int send);
void TRELK_List_ScrollHighlight(TRELK_Root* root, TRELK_Object* list, int on);
