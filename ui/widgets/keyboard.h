// The virtual keyboard: a grid of buttons that write into the root's
// pending-text buffer and ask the focused field to take it; letter, number
// and accented sets with a one-shot shift, or a numbers-only pad.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

constexpr int TRELK_KEYBOARD_KEYS = 33;

constexpr int TRELK_KEYBOARD_NUMBER_KEYS = 11;

struct TRELK_VirtualKeyboard {
  TRELK_Object* keys[TRELK_KEYBOARD_KEYS];
  uint8_t shift;
  uint8_t numbers;
  uint8_t international;
  uint8_t numbers_only;
};

// The virtual keyboard.
TRELK_Object* TRELK_VirtualKeyboard_New(TRELK_Root* root, TRELK_Object* parent, uint8_t numbers_only);
int TRELK_VirtualKeyboard_HandleEvent(TRELK_Root* root, TRELK_Object* keyboard, TRELK_Event* event);
void TRELK_VirtualKeyboard_SetButtonCoordsDimensions(TRELK_Root* root, TRELK_Object* keyboard);
void TRELK_VirtualKeyboard_SetButtonLabels(TRELK_Root* root, TRELK_Object* keyboard);
int TRELK_VirtualKeyboard_HandleButton(TRELK_Root* root, TRELK_Object* key);
