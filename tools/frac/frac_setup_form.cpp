// Fractal flux, set-up stage: the size of the scale ladder, "Next" to run the
// extraction behind the progress popup, and the end of that job.
#include <new>

#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/tool/memory_check.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/frac/frac.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Runs the stage before the fractal tool itself, from choosing a size to having the flux ready.
// Opening the form registers the job completions and wires the buttons; Next stores the chosen
// size and starts the job, whose return code leads to the completion handler. That handler opens
// the tool when the flux is there and otherwise comes back to this form. The fresh-entry flag in
// the shared state decides whether the size selector starts at its first item or keeps its choice.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSFF");
static const char kLayout[] = "Velmora_OrbFrac_Setup.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }

// The table is indexed by job return code. The preview's completion is entered here too, so it is
// in place before the tool opens, and entering both again on a later visit changes nothing.
static void RegisterJobActions() {
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_FRAC_SETUP_DONE] = Application_Velmora_OrbFrac_SetupDone;
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_FRAC_PREVIEW] = Application_Velmora_OrbFrac_PreviewDone;
}

void Application_Velmora_OrbFrac_Setup(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  RegisterJobActions();
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  TRELK_Object* size = Find(root, TRELK_OBJECT_ID("SlS1"));
  // The out-of-memory paths clear the flag before reopening the form, which keeps the user's size
  // on screen.
  if (state->tools.bFreshEntry == 1 && size) TRELK_Selector_SetSelectedItemIndex(root, size, 0);
  Application_Velmora_Tool_SetButtonHandlers(root, kForm, {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtGo")},
                                             Application_Velmora_OrbFrac_SetupButtonHandler);
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &state->hImage)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetStatusLabel(root, view,
                                            "Please click the 'Next' button to commence fractal flux extraction.");
  }
  if (state->bScreenStretch)
    TRELK_Form_Popup(root, "Screen stretch active",
                     "It appears that screen stretch is active, which may mean that the data is still linear and "
                     "hasn't been stretched yet. Please note that the Fractal Flux module is intended for non-linear "
                     "data that has been stretched prior (for example by the Develop module).",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "Ok");
  // Keeping the size lasts for one opening: the flag is 1 again afterwards.
  state->tools.bFreshEntry = 1;
}

int Application_Velmora_OrbFrac_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  const uint32_t id = button->id;
  if (id != TRELK_OBJECT_ID("BtCl") && id != TRELK_OBJECT_ID("BtGo")) return 1;
  // The view lets go of the image before the form closes or the job starts. The path that does
  // neither attaches it again.
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  if (id == TRELK_OBJECT_ID("BtCl")) {
    Application_Velmora_ToolClose_Leave(root, kForm, false);
    return 1;
  }
  // A job still running (it cannot start a second one) leaves the form as it is.
  if (HOST_Kernel_IsNonUIThreadRunning() || !state->hImage) {
    Application_Velmora_Tool_AttachView(root, kForm, &state->hImage);
    return 1;
  }
  TRELK_Object* active = TRELK_Form_GetActiveForm(root);
  Application_Velmora_Log_LogParameters(root, active ? active->id : 0);
  TRELK_Object* size = Find(root, TRELK_OBJECT_ID("SlS1"));
  // Stored before the job is started. A missing selector is recorded as -1.
  fr.fracScaleIndex = size ? TRELK_Selector_GetSelectedItemIndex(root, size) : -1;
  Application_Velmora_Tool_StartSetupJob(root, Application_Velmora_OrbFracSetup_MainThread,
                                         VELMORA_JOB_FRAC_SETUP_DONE);
  return 1;
}

void Application_Velmora_OrbFrac_SetupDone(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The cancel flags are shared with the worker, so they are read and reset under the lock. The
  // result is kept in a local because the form calls below should run without it.
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelSeen != 0;
  // A request left standing would cancel the next job as well.
  if (cancelled) state->bCancelRequested = 0;
  HOST_Kernel_Mutex_Unlock();
  if (cancelled) {
    Application_Velmora_OrbFrac_Setup(root);
    return;
  }
  // The progress popup has to go before another form or message is opened.
  if (root->active_object) TRELK_Form_DestructForm(root, root->active_object);
  // A missing flux counts as a refusal even if the memory flag was not set.
  if (state->tools.OrbFrac.bFracOutOfMemory || !state->tools.OrbFrac.hFracFlux) {
    // Refused for its size: back to the set-up form with the size kept.
    state->tools.bFreshEntry = 0;
    Application_Velmora_OrbFrac_Setup(root);
    TRELK_Form_Popup(root, "Not enough memory",
                     "There is not enough memory to extract the fractal flux at this size. Please choose a smaller "
                     "size and click 'Next' again.",
                     TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
    return;
  }
  try {
    // The scope covers the tool's launch alone. It ends while the exception unwinds, so the
    // recovery below already runs outside it.
    const Velmora_VIB_GiveUpScope scope;
    Application_Velmora_OrbFrac_Init(root);
  } catch (const std::bad_alloc&) {
    // No room for the tool's working copy: back to the set-up without the flux.
    Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
    // Cleared before the images are freed, so that a control change can no longer reach a tool
    // without its flux.
    state->controlChangeHandler = nullptr;
    // The flux goes too, so Next has to extract it again.
    Application_Velmora_Tool_FreeImages({&fr.hFracPreview, &fr.hFracJobResult, &fr.hFracFlux});
    state->tools.bFreshEntry = 0;
    // The form opens first so that the message lands on top of it.
    Application_Velmora_OrbFrac_Setup(root);
    Application_Velmora_Tool_RefuseForMemory(root);
  }
}
