// Forms: top-level screens under the root canvas (layout forms and the
// three popup kinds), the active form, activation, scheduled destruction and
// the entity list a layout file leaves with its form.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

enum : int32_t {
  TRELK_FORM_LAYOUT = 0,
  TRELK_FORM_MESSAGE = 1,
  TRELK_FORM_LIST = 2,
  TRELK_FORM_PROGRESS = 3,
};

using TRELK_PopupHandlerFn = void (*)(TRELK_Root* root, int32_t index);

// What a popup kind adds to the form's own handling; filled by the popup
// module that builds the kind.
struct TRELK_FormPopupOps {
  // Text lines the popup's height is made for.
  int32_t (*content_lines)(TRELK_Root* root, TRELK_Object* form);
  // A press outside a single-button message popup presses its button.
  void (*press_button)(TRELK_Root* root, TRELK_Object* button);
  // A popup list's list sent its selection: the selector takes it.
  void (*take_choice)(TRELK_Root* root, TRELK_Object* form);
};

struct TRELK_Form {
  int32_t kind;
  TRELK_Object* bounds;
  TRELK_Object* content;
  TRELK_Object* message_field;
  TRELK_Object* previous_focus;
  TRELK_Object* previous_active;
  TRELK_Object* progress_bar;
  TRELK_Object* list;
  TRELK_Object* selector;
  char** items;  // owned array, texts belong to the selector
  char* text;    // owned
  char* title;   // owned
  TRELK_PopupHandlerFn handler;
  int32_t button_count;
  TRELK_Object** buttons;  // owned array
  TRELK_ListNode* entities;
  const TRELK_FormPopupOps* ops;
  uint8_t closing;  // a button closed the popup: later presses are ignored
};

TRELK_Object* TRELK_Form_New(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t MinTopLeftPixelsY, int32_t MinTopLeftPixelsX, int32_t MinBottomRightPixelsX,
                             int32_t MinBottomRightPixelsY);
int TRELK_Form_HandleEvent(TRELK_Root* root, TRELK_Object* form, TRELK_Event* event);
void TRELK_Form_SetActiveForm(TRELK_Root* root, TRELK_Object* object);
TRELK_Object* TRELK_Form_GetActiveForm(TRELK_Root* root);
void TRELK_Form_ActivateObjectsOnForm(TRELK_Root* root, TRELK_Object* object, uint8_t flag);
void TRELK_Form_DestructForm(TRELK_Root* root, TRELK_Object* object);
TRELK_ListNode* TRELK_Form_GetEntityReferencesHandle(TRELK_Root* root, TRELK_Object* object);
void TRELK_Form_SetEntityReferencesHandle(TRELK_Root* root, TRELK_Object* object, TRELK_ListNode* list);
// The form object holding the object (the object itself included), or null.
TRELK_Object* TRELK_Form_Find(TRELK_Root* root, TRELK_Object* object);
// The type data of the form holding the object, or null.
TRELK_Form* TRELK_Form_GetRecord(TRELK_Root* root, TRELK_Object* object);
