// Level bars and level setters. A level bar shows a value as the filled share
// of a track with the value text in the middle; a level setter is the kit's
// slider: a "-" button, a level bar and a "+" button, driven by pen, keys and
// buttons. Every change calls the label handler that the application
// installed (it formats the value text) and reports the change to the root.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Writes the setter's value text (normally with TRELK_LevelSetter_SetLabel).
using TRELK_LevelSetterLabelFn = void (*)(TRELK_Root* root, TRELK_Object* setter, uint32_t level);

struct TRELK_LevelSetter {
  TRELK_Object* grid;  // three columns: "-", bar, "+"
  TRELK_Object* minus_button;
  TRELK_Object* plus_button;
  TRELK_Object* bar;
  TRELK_Object* grey_panel;  // dims the bar while the setter is unusable
  TRELK_LevelSetterLabelFn label_handler;
};

TRELK_Object* TRELK_LevelSetter_New(TRELK_Root* root, TRELK_Object* parent, uint32_t maximum,
                                    TRELK_LevelSetterLabelFn handler);
// Stores the handler and, when it is set, calls it at once with the current level.
void TRELK_LevelSetter_SetLabelHandler(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetterLabelFn handler);
// Both clamp the level to the maximum, redraw the bar, call the label handler
// and merge one level-changed event for the setter into the queue.
void TRELK_LevelSetter_SetLevel(TRELK_Root* root, TRELK_Object* setter, uint32_t level);
void TRELK_LevelSetter_SetMaxLevel(TRELK_Root* root, TRELK_Object* setter, uint32_t maximum);
uint32_t TRELK_LevelSetter_GetLevel(TRELK_Root* root, TRELK_Object* setter);
uint32_t TRELK_LevelSetter_GetMaxLevel(TRELK_Root* root, TRELK_Object* setter);
void TRELK_LevelSetter_SetLabel(TRELK_Root* root, TRELK_Object* setter, const char* text);
const char* TRELK_LevelSetter_GetLabel(TRELK_Root* root, TRELK_Object* setter);
void TRELK_LevelSetter_Usable(TRELK_Root* root, TRELK_Object* setter);
void TRELK_LevelSetter_Unusable(TRELK_Root* root, TRELK_Object* setter);
// Press handler of the "-" and "+" buttons.
int TRELK_LevelSetter_HandleButton(TRELK_Root* root, TRELK_Object* button);
int TRELK_LevelSetter_HandleEvent(TRELK_Root* root, TRELK_Object* setter, TRELK_Event* event);
// Draw hooks of the two arrow layouts.
int TRELK_LevelSetter_DrawArrowLeftPointingRight(TRELK_Root* root, TRELK_Object* layout, TRELK_Event* event);
int TRELK_LevelSetter_DrawArrowRightPointingLeft(TRELK_Root* root, TRELK_Object* layout, TRELK_Event* event);

TRELK_LevelSetter* TRELK_LevelSetter_Record(TRELK_Object* setter);

// Declared in the headers of their own files:
#include "ui/widgets/level_bar.h"
