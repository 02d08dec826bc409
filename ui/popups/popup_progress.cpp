// Progress popups: a message popup's frame, title row and buttons around a
// level bar that the application moves while a long operation runs.
#include "ui/popups/popup_progress.h"

#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/level_setter.h"

namespace {

void FillProgress(TRELK_Root* root, TRELK_Object* cell, TRELK_Form* f) {
  f->progress_bar = TRELK_LevelBar_New(root, cell, f->text, 100);
}

// The bar of a popup that shows no progress: hidden over the popup's ground,
// it sizes the popup (to no lines of its own).
void FillHiddenProgress(TRELK_Root* root, TRELK_Object* cell, TRELK_Form* f) {
  TRELK_Panel_New(root, cell, &root->colours[0][0], 0);
  FillProgress(root, cell, f);
  TRELK_Object_Hide(root, f->progress_bar);
}

int32_t ProgressLines(TRELK_Root*, TRELK_Object*) { return 2; }
int32_t NoLines(TRELK_Root*, TRELK_Object*) { return 0; }

const TRELK_FormPopupOps kProgressOps = {ProgressLines, nullptr, nullptr};
const TRELK_FormPopupOps kWaitOps = {NoLines, nullptr, nullptr};

}  // namespace

void TRELK_Form_Popup_Progress(TRELK_Root* root, const char* title, const char* text, int32_t icon_kind,
                               TRELK_PopupHandlerFn handler, int32_t button_count, ...) {
  va_list args;
  va_start(args, button_count);
  TRELK_Object* content = TRELK_Form_Popup_BuildV(root, TRELK_FORM_PROGRESS, title, text, icon_kind, handler,
                                                  button_count, args, FillProgress, &kProgressOps);
  va_end(args);
  TRELK_Form* f = TRELK_Form_GetRecord(root, content);
  if (!f) return;
  for (int32_t i = 0; i < f->button_count; ++i) TRELK_Button_SetColorScheme(root, f->buttons[i], root->colours[1]);
}

void TRELK_Form_Popup_Progress_SetProgress(TRELK_Root* root, const char* text, uint32_t level) {
  if (!root || !root->active_object) return;
  TRELK_Form* f = TRELK_Form_GetRecord(root, root->active_object);
  if (!f || !f->progress_bar) return;
  TRELK_LevelBar_SetLevel(root, f->progress_bar, level);
  TRELK_LevelBar_SetLabel(root, f->progress_bar, text);
}

void TRELK_Form_Popup_ProgressWait(TRELK_Root* root, const char* title) {
  TRELK_Form_Popup_Build(root, TRELK_FORM_PROGRESS, title, "", TRELK_POPUP_ICON_WAIT, nullptr, 0, nullptr,
                         FillHiddenProgress, &kWaitOps);
}
