/*
 * Swaps the active form for a tool's form found by its four-character id, and leaves it through a
 * cancel handler that starts the main form again.
 */
#include "app/main_form/tool_placeholder.h"

#include <cstring>

#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"

// The first character lands in the highest byte, so "MFrm" gives 0x4D46726D. Four characters are
// read unconditionally, which is why the caller checks the length first.
static uint32_t Pack(const char* id) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(id[i]);
  return v;
}

int Application_Velmora_ToolPlaceholder_Cancel(TRELK_Root* root, TRELK_Object*) {
  // Detached before the main form starts, so that the tool's control handler is no longer in place
  // there.
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->controlChangeHandler = nullptr;
  Application_Velmora_MainForm_Init(root);
  Application_Velmora_UpdateStatusMessage(root);
  return 1;
}

void Application_Velmora_ToolPlaceholder_Enter(TRELK_Root* root, const char* layout, const char* formId,
                                               TRELK_ButtonHandlerFn cancel) {
  if (!root || !formId || std::strlen(formId) != 4) return;
  uint32_t id = Pack(formId);
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, id);
  if (!form && layout) {
    TRELK_XMLLoader_LoadResource(root, layout, nullptr);
    form = TRELK_Object_GetHandle(root, root->root_object, id);
  }
  // Still null when no layout was given or the loaded one lacks this id; the form shown before
  // then stays active.
  if (!form) return;
  if (TRELK_Object* button = TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("BtCl"));
      button && button->type == TRELK_TYPE_BUTTON)
    TRELK_Button_SetHandler(root, button, cancel ? cancel : Application_Velmora_ToolPlaceholder_Cancel);
  TRELK_Form_SetActiveForm(root, form);
  TRELK_Focus_Set(root, form);
  Application_Velmora_RegisterInfoButtons(root, 0, 0);
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->tools.bFreshEntry = 1;
}
