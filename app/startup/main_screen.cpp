// The main screen behind the splash, the close question and shut-down.
#include <cstdlib>

#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "app/tool/keep_job.h"
#include "app/tracking/tracking_folder.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#if VELMORA_WITH_OPENCL
#include "image/opencl/opencl.h"
#endif

// Application_Velmora_Init loads these in this order. The count is taken from the array size, so a
// new layout only needs an entry here.
static const char* const kStartupLayouts[] = {
    "Velmora_MainForm.xml",           "Velmora_OrbLRGB_MainForm.xml",
    "Velmora_OrbLens_MainForm.xml",   "Velmora_OrbExtract_MainForm.xml",
    "Velmora_OrbExtract_TouchUp.xml", "Velmora_OrbSynth_MainForm.xml",
    "Velmora_OrbRound_MainForm.xml",  "Velmora_OrbSharp_MainForm.xml",
    "Velmora_OrbSharp_Setup.xml",     "Velmora_OrbFrac_MainForm.xml",
    "Velmora_OrbFrac_Setup.xml",      "Velmora_OrbWavelet_MainForm.xml",
    "Velmora_OrbWavelet_Setup.xml",   "Velmora_OrbDenoise2_MainForm.xml",
    "Velmora_OrbStereo_MainForm.xml", "Velmora_OrbHeal_MainForm.xml",
    "Velmora_OrbColor_MainForm.xml",  "Velmora_OrbGen_MainForm.xml",
    "Velmora_OrbCrop_MainForm.xml",   "Velmora_OrbLayer_MainForm.xml",
    "Velmora_OrbShrink_MainForm.xml",
};

const char* const* Application_Velmora_StartupLayouts(int32_t* count) {
  *count = int32_t(sizeof kStartupLayouts / sizeof kStartupLayouts[0]);
  return kStartupLayouts;
}

// Runs once the splash form is gone. It needs a valid state, and it must come before
// Application_Velmora_MainForm_Init, which looks up the main form loaded here.
void Application_Velmora_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  state->bReadyForNextUIThread = 1;
  // Every press and tap gives up on a failed allocation rather than end the program.
  g_TRELK_Hooks.run_handler = Application_Velmora_RunHandlerGivingUp;
  Application_Velmora_Log_Banner();
  for (const char* layout : kStartupLayouts) TRELK_XMLLoader_LoadResource(root, layout, nullptr);

  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm"));
  int32_t count = 0;
  const uint32_t* ids = Application_Velmora_MainButtonIds(&count);
  // Without a main form no handler is set, and an id that is absent or is not a button is skipped,
  // so a layout may leave out entries of the list.
  for (int32_t k = 0; main && k < count; ++k)
    if (TRELK_Object* button = TRELK_Object_GetHandle(root, main, ids[k]); button && button->type == TRELK_TYPE_BUTTON)
      TRELK_Button_SetHandler(root, button, Application_Velmora_ButtonHandler);

  Application_Velmora_Track_RemoveStaleFolders();
  Application_Velmora_TrackingFiles_Empty();
}

void Application_Velmora_MainForm_Init(TRELK_Root* root) {
  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm"));
  if (main) TRELK_Form_SetActiveForm(root, main);
  // Without a main form the focus is cleared rather than left on an object of another form.
  TRELK_Focus_Set(root, main ? TRELK_Object_GetHandle(root, main, TRELK_OBJECT_ID("View")) : nullptr);
  Application_Velmora_MainForm_LightButtons(root, 1);
  // No control-change handler stays set once the main form is shown.
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->controlChangeHandler = nullptr;
}

// Index 0 is "Close", the first label given to the popup; "Cancel" changes nothing. The handler
// only sets a flag, because it runs from inside the kit: the root is destroyed later, at the end
// of Application_EventHandler.
void Application_CloseYesNo_ButtonHandler(TRELK_Root*, int32_t index) {
  if (index != 0) return;
  // A commit cannot be stopped: the program closes once it has ended.
  if (Application_Velmora_Tool_Committing()) Application_Velmora_Tool_CloseAfterCommit();
  else g_bTerminateApplication = 1;
}

void Application_CloseYesNo(TRELK_Root* root) {
  // A second close click while the question is up asks nothing more.
  if (root->active_object && root->active_object->id == TRELK_OBJECT_ID("Clos")) return;
  // The answer comes through the handler, not from this call.
  TRELK_Form_Popup(root, "Close Velmora", "Are you sure you wish to close Velmora?", TRELK_POPUP_ICON_ERROR,
                   Application_CloseYesNo_ButtonHandler, 2, "Close", "Cancel");
}

// Backs out of whatever is open through its own cancel path, so each tool can do its usual
// clean-up before the root is destroyed. With a popup over the mask editor over a tool, the first
// three steps close one each and the fourth finds the main form and stops.
void Application_Velmora_LeaveOpenTool(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The job is stopped first, so no cancel handler runs while a job is still working.
  Application_Velmora_CancelAndWait(state);
  // A few steps at most: a popup, the mask editor and the tool it returns to.
  for (int step = 0; step < 8; ++step) {
    TRELK_Object* active = root->active_object;
    if (!active || active->id == TRELK_OBJECT_ID("MFrm")) break;
    const TRELK_Form* form = TRELK_Form_GetRecord(root, active);
    // Forms other than layouts are closed as popups. A layout form is left by calling its cancel
    // button's handler directly, as a press would.
    if (form && form->kind != TRELK_FORM_LAYOUT) {
      TRELK_Form_Popup_Close(root, active);
    } else {
      TRELK_Object* cancel = TRELK_Object_GetHandle(root, active, TRELK_OBJECT_ID("BtCl"));
      const auto* button =
          cancel && cancel->type == TRELK_TYPE_BUTTON ? static_cast<const TRELK_Button*>(cancel->type_data) : nullptr;
      // A form without a usable cancel button cannot be left this way; it stays for the root's
      // destruction.
      if (!button || !button->handler) break;
      button->handler(root, cancel);
    }
    // Events queued by the closing are handled now, so the next step sees the form that became
    // active.
    TRELK_Event_HandleQueue(root);
    // A tool the editor returns to may have started its first job.
    Application_Velmora_CancelAndWait(state);
    // The same form still being active means the step got nowhere, and repeating it would not
    // help.
    if (root->active_object == active) break;
  }
}

// Given to the kit as a callback in Application_TRELK_Init. It releases what the state owns; the
// state block itself was allocated with the root.
void Application_Velmora_Terminate(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The flag is set under the kernel mutex because a job may be running on another thread.
  HOST_Kernel_Mutex_Lock();
  state->bCancelRequested = 1;
  HOST_Kernel_Mutex_Unlock();
  // Nothing below may be freed before the job has ended, since it could still be using the images.
  Application_Velmora_CancelAndWait(state);
#if VELMORA_WITH_OPENCL
  // Both the global and the state's handle are cleared, so neither is left pointing at the
  // destroyed runtime.
  Velmora_OpenCL_Destruct(g_hOpenCL);
  g_hOpenCL = nullptr;
  state->hOpenCL = nullptr;
#endif

  Application_Velmora_OrbExtract_ReleaseToolArea(state);
  // The current and previous members are freed separately, so they must never hold the same
  // allocation here.
  std::free(state->titleText);
  Velmora_VIB_Free(state->hImage);
  Velmora_VIB_Free(state->hImagePrevious);
  Velmora_VIB_Free(state->hMask);
  Velmora_VIB_Free(state->hMaskPrevious);
  Velmora_VIB_Free(state->hSplashImage);
  Velmora_VIB_Free(state->hGapFixResult);
  state->hGapFixResult = nullptr;
  std::free(state->fileName);
  std::free(state->fileNamePrevious);
  std::free(state->doHighlightSnapshot);
  std::free(state->hScreenStretchLUT);
  std::free(state->hScreenStretchLUTPrevious);
  // Cleared so that a later look at the state finds null instead of freed memory.
  state->titleText = nullptr;
  state->hImage = state->hImagePrevious = nullptr;
  state->hMask = state->hMaskPrevious = nullptr;
  state->hSplashImage = nullptr;
  state->fileName = state->fileNamePrevious = nullptr;
  state->doHighlightSnapshot = nullptr;
  state->hScreenStretchLUT = state->hScreenStretchLUTPrevious = nullptr;

  Application_Velmora_TrackingFiles_Empty();
}
