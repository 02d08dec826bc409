// Buttons: a framed face with a centred caption and an optional icon. The
// look follows the pressed, focused and emphasised states through the slots
// of a colour scheme; an overlay greys the caption out while the button is
// unusable; a completed press calls the owner's press handler from the queue.
#pragma once

#include "ui/kit/trelk.h"

// Called with the root and the pressed button (whose first field is its id).
using TRELK_ButtonHandlerFn = int (*)(TRELK_Root* root, TRELK_Object* button);

struct TRELK_Button {
  TRELK_Object* frame;    // centre area of the button's frame
  TRELK_Object* face;     // panel painting the face
  TRELK_Object* caption;  // TRELK_Label
  TRELK_Object* icon;     // bitmap on the face, or null
  TRELK_Object* overlay;  // grey-out panel over the caption
  TRELK_ButtonHandlerFn handler;
  uint8_t pressed;
  uint8_t focused_look;
  uint32_t* scheme;  // first slot of one of the root's colour schemes
  uint8_t emphasised;
};

// Slots of a scheme that the button uses.
enum : int32_t {
  TRELK_BUTTON_SLOT_FRAME = 0,
  TRELK_BUTTON_SLOT_INITIAL_CAPTION = 2,
  TRELK_BUTTON_SLOT_FACE = 21,          // 21, 22 face; 23 caption; 24 emphasised caption
  TRELK_BUTTON_SLOT_FOCUSED_FACE = 25,  // 25, 26 face; 27 caption; 28 emphasised caption
  TRELK_BUTTON_SLOT_PRESSED_FACE = 29,  // 29, 30 face; 31 caption
};

TRELK_Object* TRELK_Button_New(TRELK_Root* root, TRELK_Object* parent, const char* caption,
                               TRELK_ButtonHandlerFn handler, const char* icon_name);
// The corner mask is accepted for the layout loader; the face always rounds
// all four corners.
TRELK_Object* TRELK_Button_New_Internal(TRELK_Root* root, TRELK_Object* parent, const char* caption,
                                        TRELK_ButtonHandlerFn handler, const char* icon_name, int32_t corner_mask);
int TRELK_Button_HandleEvent(TRELK_Root* root, TRELK_Object* button, TRELK_Event* event);

void TRELK_Button_SetCaption(TRELK_Root* root, TRELK_Object* button, const char* text);
void TRELK_Button_SetCaptionStyle(TRELK_Root* root, TRELK_Object* button, int32_t style);
void TRELK_Button_SetHandler(TRELK_Root* root, TRELK_Object* button, TRELK_ButtonHandlerFn handler);
void TRELK_Button_SetEmphasis(TRELK_Root* root, TRELK_Object* button, int flag);
void TRELK_Button_SetColorScheme(TRELK_Root* root, TRELK_Object* button, uint32_t* scheme);
// Picks the face and caption colours for the button's state.
void TRELK_Button_SetColors(TRELK_Object* focus_object, uint8_t focus_ring_suppressed, TRELK_Object* button);
void TRELK_Button_Usable(TRELK_Root* root, TRELK_Object* button);
void TRELK_Button_Unusable(TRELK_Root* root, TRELK_Object* button);
// The first button in the subtree whose caption text equals the text; a
// button's own subtree is not searched.
TRELK_Object* TRELK_Button_FindButtonWithLabel(TRELK_Root* root, TRELK_Object* object, const char* text);
