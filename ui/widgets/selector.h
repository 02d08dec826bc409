// Selectors (one item of a short list between two arrow buttons, stepped by
// the buttons or the left and right keys, a tap in the middle opens the
// popup list) and lists (a column of the caller's strings with a scroll bar,
// a highlighted selection, taps and the up and down keys).
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_Selector {
  TRELK_Object* outer_layout;  // its left and right pixel minimums size the side cells
  TRELK_Object* centre_cell;
  TRELK_Object* left_button;
  TRELK_Object* right_button;
  TRELK_Object* label;
  TRELK_Object* centre_panel;
  TRELK_Object* overlay;  // greys the label out while unusable
  TRELK_Object* inner_cell;  // taps here open the popup list
  TRELK_Object* inner_layout;
  uint32_t count;
  uint32_t selected;
  TRELK_ListNode* items;  // owned copies, in insertion order
};

struct TRELK_List {
  TRELK_Object* content_layout;
  TRELK_Object* scroll_bar;
  TRELK_Object* bar_cell;
  TRELK_Object* canvas;
  TRELK_Object* rows;  // multi-line label
  int32_t count;
  int32_t selected;  // -1 for none
  const char* const* items;  // the caller's
  int32_t scroll_offset;  // 1/1024 pixel
  int32_t pen_x, pen_y;  // last pen-down inside, -1 when none
  int32_t line_height;  // 1/1024 pixel
  uint8_t needs_relabel;
  uint8_t focus_tap;  // the last pen-down gave the list focus
};

TRELK_Object* TRELK_Selector_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_Selector_HandleEvent(TRELK_Root* root, TRELK_Object* selector, TRELK_Event* event);
void TRELK_Selector_AddItem(TRELK_Root* root, TRELK_Object* selector, const char* text);
void TRELK_Selector_Clear(TRELK_Root* root, TRELK_Object* selector);
// Shows item n (the last one when n is past it) without storing the index.
void TRELK_Selector_SetItem(TRELK_Root* root, TRELK_Object* selector, uint32_t n);
void TRELK_Selector_SetSelectedItemIndex(TRELK_Root* root, TRELK_Object* selector, uint32_t n);
int32_t TRELK_Selector_GetSelectedItemIndex(TRELK_Root* root, TRELK_Object* selector);
uint32_t TRELK_Selector_GetNumItems(TRELK_Root* root, TRELK_Object* selector);
// The text of item n, or null.
const char* TRELK_Selector_GetItemText(TRELK_Root* root, TRELK_Object* selector, uint32_t n);
int TRELK_Selector_HandleButton(TRELK_Root* root, TRELK_Object* button);
void TRELK_Selector_Usable(TRELK_Root* root, TRELK_Object* selector);
void TRELK_Selector_Unusable(TRELK_Root* root, TRELK_Object* selector);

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
