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
  TRELK_Object* overlay;     // greys the label out while unusable
  TRELK_Object* inner_cell;  // taps here open the popup list
  TRELK_Object* inner_layout;
  uint32_t count;
  uint32_t selected;
  TRELK_ListNode* items;  // owned copies, in insertion order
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

// Declared in the headers of their own files:
#include "ui/widgets/list.h"
