// Message popups: a question or a report with a multi-line text between the
// title row and the buttons; a press outside a single-button popup presses
// its button.
#include "ui/popups/popup_message.h"

#include "ui/popups/popup.h"
#include "ui/widgets/field.h"

namespace {

void FillMessage(TRELK_Root* root, TRELK_Object* cell, TRELK_Form* f) {
  f->message_field = TRELK_FieldMulti_New(root, cell, f->text);
}

int32_t MessageLines(TRELK_Root* root, TRELK_Object* form) {
  TRELK_Form* f = TRELK_Form_GetRecord(root, form);
  return f && f->message_field ? TRELK_FieldMulti_GetNumLines(root, f->message_field) + 1 : 1;
}

void PressButton(TRELK_Root* root, TRELK_Object* button) { TRELK_Form_Popup_ButtonHandler(root, button); }

const TRELK_FormPopupOps kMessageOps = {MessageLines, PressButton, nullptr};

}  // namespace

void TRELK_Form_Popup(TRELK_Root* root, const char* title, const char* text, int32_t icon_kind,
                      TRELK_PopupHandlerFn handler, int32_t button_count, ...) {
  va_list args;
  va_start(args, button_count);
  TRELK_Form_Popup_BuildV(root, TRELK_FORM_MESSAGE, title, text, icon_kind, handler, button_count, args, FillMessage,
                          &kMessageOps);
  va_end(args);
}
