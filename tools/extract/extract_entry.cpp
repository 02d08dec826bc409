// Stand-in of the mask editor, which is not built yet: its touch-up form with
// a title and Cancel. Cancel leaves the way the editor does, to the tool that
// the mask return code names (the main form for 0).
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/main_form/tool_placeholder.h"
#include "app/startup/startup.h"
#include "app/state/state.h"

static int LeaveWithCancel(TRELK_Root* root, TRELK_Object*) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 1;
  state->controlChangeHandler = nullptr;
  auto target = Application_Velmora_MaskReturnTarget(state->tools.OrbExtract.maskReturnCode);
  if (!target) return 1;  // an unknown code keeps the editor open
  state->tools.bFreshEntry = 0;
  target(root);
  if (target == Application_Velmora_MainForm_Init) Application_Velmora_UpdateStatusMessage(root);
  return 1;
}

void Application_Velmora_OrbExtract_GotoTouchUpForm(TRELK_Root* root) {
  Application_Velmora_ToolPlaceholder_Enter(root, "Velmora_OrbExtract_TouchUp.xml", "FSE2", LeaveWithCancel);
}
