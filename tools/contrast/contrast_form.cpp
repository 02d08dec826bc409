// Local contrast's form: launch, controls (the map's controls only highlight
// Do; the others re-run the composite), Do with its progress popup, the
// returns of both jobs, Before/After, zoom, Keep and Cancel.
#include <algorithm>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/keep_job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/contrast/contrast.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Two jobs feed one preview. Do copies the map settings and builds the map behind a progress
// popup; its return then starts the composite, whose return puts the result in hContrastPreview,
// the image on view and the one Keep takes. A control change either asks for a new Do or goes
// straight to the composite. One job runs at a time: requests that come too early are left in
// bContrastDoPending and bContrastReprocess, and the composite's return handler serves them.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FmSC");
static const char kLayout[] = "Velmora_OrbContrast_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static int32_t Selected(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, index);
}
static bool FormActive(TRELK_Root* root) {
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  return form && form == root->active_object;
}
// The whole block is watched, so a field added to it becomes one of the settings that can call for
// a new Do. Purely realtime values such as contrastNegativeScale therefore live outside it.
static void ArmHighlight(TRELK_Root* root, Velmora_OrbContrast_State& sc) {
  Application_Velmora_HighlightDoButton_Init(root, &sc.block, int32_t(sizeof sc.block), kForm);
}

void Application_Velmora_OrbContrast_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  // The copy is held until the form is open (a give-up before has no Cancel to free it).
  Velmora_VIB_Held preview(sc.hContrastPreview ? nullptr : Velmora_VIB_Clone(state->hImage));
  TRELK_Object* form = Application_Velmora_Tool_OpenForm(root, kForm, kLayout);
  // If the form does not open, the holder frees the copy on return and the state is left without a
  // preview.
  if (!form) return;
  if (preview.get()) sc.hContrastPreview = preview.Take();
  // The buttons first: from here a give-up has the form's Cancel to free the copy.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtDo"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtOr")},
      Application_Velmora_OrbContrast_ButtonHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  state->controlChangeHandler = Application_Velmora_OrbContrast_ControlChangeHandler;
  ArmHighlight(root, sc);

  // The filter level is carried over from the shared state, cut to a whole number and limited to
  // the setter's range of 0 to 30; 12.7 starts as 12.
  const uint32_t filter = uint32_t(std::clamp(int32_t(state->sharedFilterLevel), 0, 30));
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsSquaredMapSize, 4, 1);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 30, filter);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage0IsOff, 100, 50);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50);
  Select(root, TRELK_OBJECT_ID("SlS1"), 0);
  Select(root, TRELK_OBJECT_ID("SlS2"), 0);
  // Keep and Before/After stay disabled until a composite has delivered a result, since the
  // preview is still a plain copy of the image.
  Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, false);
  // The view gets the address of the preview pointer, not the image itself.
  Application_Velmora_Tool_AttachView(root, kForm, &sc.hContrastPreview);
  if (state->bScreenStretch)
    TRELK_Form_Popup(root, "Screen stretch active",
                     "It appears that screen stretch is active. Please note that using Contrast, while screen stretch "
                     "is active, is not recommended. The Contrast module is best used after initial stretching by the "
                     "Develop module.",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "Ok");
  state->tools.bFreshEntry = 1;
  sc.bContrastGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

void Application_Velmora_OrbContrast_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  Velmora_OrbContrast_Expensive& e = sc.block;
  // Levels 0 to 4 give map sizes 128 to 2048; the starting level 1 gives 1 << 8 = 256. The cap
  // keeps the shift at 11 or below.
  e.contrastMapSize = int32_t(1) << (std::min<uint32_t>(Level(root, TRELK_OBJECT_ID("LvS1")), 4) + 7);
  e.contrastDarkFilter = double(Level(root, TRELK_OBJECT_ID("LvS2")));
  // Needs the map size set just above, so the radius keeps its proportion to the map. A higher
  // level means a smaller disc: level 50 on a 256 map gives 50 * 256 / 400 = 32, and level 0 gives
  // 64. Level 100 would give 0, which is raised to 1 because the envelope step needs a radius of
  // at least 1.
  e.contrastRadius = std::max(1, (100 - int32_t(Level(root, TRELK_OBJECT_ID("LvS3")))) * e.contrastMapSize / 400);
  sc.contrastNegativeScale = Level(root, TRELK_OBJECT_ID("LvS4")) * 0.01;
  e.contrastLocalMax = Selected(root, TRELK_OBJECT_ID("SlS1"));
  sc.contrastDarkenMode = Selected(root, TRELK_OBJECT_ID("SlS2"));
  // The negative scale can be set only while the dark anomaly filter is on.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS4")), e.contrastDarkFilter != 0);
  // A true result ends the handler here: the existing map no longer fits the settings, so no
  // composite is started.
  if (Application_Velmora_HighlightDoButton_Evaluate(root)) return;
  Application_Velmora_OrbContrast_Process(root);
}

void Application_Velmora_OrbContrast_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  // When a run cannot start now, the request is remembered in bContrastReprocess. The copies below
  // are written only past this check, so a job still running does not see its parameters change.
  if (Application_Velmora_Tool_RestartLater(state, &sc.bContrastReprocess)) return;
  // The job reads only these copies.
  sc.jobLocalMax = sc.block.contrastLocalMax;
  sc.jobNegativeScale = sc.contrastNegativeScale;
  sc.jobDarkenMode = sc.contrastDarkenMode;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbContrast_CompositeThread,
                                    Application_Velmora_OrbContrast_Realtime_NonUIThreadReturnHandler);
}

// Does not check for a running job itself. The button handler tests for one first, and the
// composite's return handler calls this once its own job has ended. The settings are copied so
// that the job does not depend on later control changes.
void Application_Velmora_OrbContrast_StartMainThread(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  sc.jobMapSize = sc.block.contrastMapSize;
  sc.jobRadius = std::max(1, sc.block.contrastRadius);
  sc.jobDarkFilter = sc.block.contrastDarkFilter;
  Application_Velmora_Tool_StartProgressJob(root, Application_Velmora_OrbContrast_MainThread,
                                            Application_Velmora_OrbContrast_NonUIThreadReturnHandler, VELMORA_JOB_NONE,
                                            "");
}

void Application_Velmora_OrbContrast_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  // The progress popup is still up unless its own Cancel closed it.
  if (TRELK_Object* active = root->active_object; active && active->id == TRELK_OBJECT_ID("Prog")) {
    // The active form is cleared before the popup is destroyed, so that the root does not keep
    // pointing at a destroyed form.
    TRELK_Form_SetActiveForm(root, nullptr);
    TRELK_Form_DestructForm(root, active);
  }
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  if (form) TRELK_Form_SetActiveForm(root, form);
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  // After a stop the tool's form is active again, but the highlight is not re-armed and no
  // composite runs, so the earlier preview stays on view.
  if (cancelled) return;
  ArmHighlight(root, sc);
  Application_Velmora_OrbContrast_Process(root);
}

void Application_Velmora_OrbContrast_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&sc.hContrastJobResult});
  } else if (Application_Velmora_Tool_TakeJobResult(&sc.hContrastJobResult, &sc.hContrastPreview) && FormActive(root)) {
    // The result has already moved into the preview by now, even if another form is active; in
    // that case only the drawing and the button updates are skipped. The view is bound to the
    // preview again because it may have been showing the before image.
    TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &sc.hContrastPreview);
    Application_Velmora_Tool_InitBeforeButton(root, kForm);
    if (view) TRELK_Object_Draw(root, view);
    Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, true);
  }
  Application_Velmora_SetProcessingIndicator(root, Find(root, TRELK_OBJECT_ID("VwSW")), 0);
  // Reached after a cancelled run as well, which is how a Do pressed during a composite gets
  // started. A pending Do also drops the pending composite, since its own return starts one.
  if (sc.bContrastDoPending) {
    sc.bContrastDoPending = sc.bContrastReprocess = 0;
    Application_Velmora_OrbContrast_StartMainThread(root);
  } else if (sc.bContrastReprocess) {
    sc.bContrastReprocess = 0;
    Application_Velmora_OrbContrast_Process(root);
  }
}

static void FreeAll(Velmora_OrbContrast_State& sc) {
  Application_Velmora_Tool_FreeImages({&sc.hContrastPreview, &sc.hContrastJobResult, &sc.hContrastMap});
}

static void Finish(TRELK_Root* root) {
  Application_Velmora_HighlightDoButton_Release(Application_Velmora_GetState(root));
  Application_Velmora_ToolClose_Leave(root, kForm, true);
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  // Read first, while the form's controls are still there; the keep job then works with this
  // captured value instead of asking the form.
  const uint32_t filter = Level(root, TRELK_OBJECT_ID("LvS2"));
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // A Keep with no preview falls through to the same path as Cancel.
  if (keep && sc.hContrastPreview)
    return Application_Velmora_Tool_KeepInJob(
        root,
        [filter](Velmora_State* s) {
          Velmora_OrbContrast_State& c = s->tools.OrbContrast;
          // The preview must be handed over before FreeAll, which would otherwise free the result
          // being kept. The shared filter level is updated on this path alone, so Cancel leaves it
          // as it was.
          Application_Velmora_Tool_KeepResult(s, &c.hContrastPreview);
          s->sharedFilterLevel = float(filter);
          FreeAll(c);
        },
        Finish);
  FreeAll(sc);
  Finish(root);
}

// Zoom, Keep and Cancel are dealt with by the shared helpers before the switch, which is why it
// has no cases for them.
int Application_Velmora_OrbContrast_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbContrast_State& sc = state->tools.OrbContrast;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDo"):
      // A running composite is asked to stop so that Do need not wait for its full result. If the
      // job slot is not free yet, the pending flag lets the composite's return handler start the
      // map job.
      Application_Velmora_RequestCancel(state);
      if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) sc.bContrastDoPending = 1;
      else Application_Velmora_OrbContrast_StartMainThread(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &sc.hContrastPreview);
      break;
    default:
      break;
  }
  return 1;
}
