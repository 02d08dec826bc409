// Popups: forms the kit builds in code. A message popup asks or reports with
// a title, an icon, a text and a row of buttons; a progress popup shows a
// bar instead of the text; a popup list offers a selector's items. The
// popup becomes the active form at once and gives the opener its active
// object and focus back when it closes; the application's handler learns
// which button was pressed (0 for the first).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ui/kit/form.h"

// Icon kinds of message and progress popups.
enum : int32_t {
  TRELK_POPUP_ICON_ALERT = 0,
  TRELK_POPUP_ICON_INFORMATION = 1,
  TRELK_POPUP_ICON_ERROR = 2,
  TRELK_POPUP_ICON_SUCCESS = 3,
  TRELK_POPUP_ICON_WAIT = 4,
  TRELK_POPUP_ICON_HELP = 5,
};

// The press handler of every popup button.
int TRELK_Form_Popup_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
// Closes the popup holding the object as a button press would, without an
// answer: the form and focus of before it come back. Nothing for null or a
// popup already closing.
void TRELK_Form_Popup_Close(TRELK_Root* root, TRELK_Object* object);
// Makes a popup that is still open the active form again, above the form
// that is active now (which it gives back when it closes), its first button
// focused: a popup opened over another that has closed beneath it since.
void TRELK_Form_Popup_Raise(TRELK_Root* root, TRELK_Object* popup);
// The resources member of the icon a popup of the kind shows (null for the
// wait cursor of kind 4).
const char* TRELK_Form_Popup_IconName(int32_t icon_kind, bool progress);

// The first and last steps of every popup: the font's default settings, the
// form with its kind, opener, handler, texts and ops; then the resize that
// sizes it, the font restored, the popup activated and focused.
TRELK_Object* TRELK_Form_Popup_Open(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                    TRELK_PopupHandlerFn handler, int32_t x0, int32_t x1,
                                    const TRELK_FormPopupOps* ops);
void TRELK_Form_Popup_Finish(TRELK_Root* root, TRELK_Object* content, TRELK_Object* focus);

// The shared construction of message and progress popups: the middle cell
// gets its content from fill_middle, which records it in the form.
using TRELK_PopupMiddleFn = void (*)(TRELK_Root* root, TRELK_Object* cell, TRELK_Form* form);
TRELK_Object* TRELK_Form_Popup_Build(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                     int32_t icon_kind, TRELK_PopupHandlerFn handler, int32_t button_count,
                                     const char* const* captions, TRELK_PopupMiddleFn fill_middle,
                                     const TRELK_FormPopupOps* ops);
// The same with the captions as the variable arguments of the caller.
TRELK_Object* TRELK_Form_Popup_BuildV(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                      int32_t icon_kind, TRELK_PopupHandlerFn handler, int32_t button_count,
                                      va_list captions, TRELK_PopupMiddleFn fill_middle, const TRELK_FormPopupOps* ops);

// Declared in the headers of their own files:
#include "ui/popups/popup_list.h"
#include "ui/popups/popup_message.h"
#include "ui/popups/popup_progress.h"
