// Star repair's form: launch and re-entry from the mask editor, the controls
// with the Do highlight, Do with the mask checks and its progress popup, the
// job's return, Keep, Cancel, Mask, Before/After and zoom.
#include <algorithm>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/round/round.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Previews a star repair on a clone of the current image. Init makes the clone, opens the form and
// wires its buttons and view; the change handler turns the controls into parameters in the tool's
// state. Do copies those parameters for the background job, and the return handler takes the job's
// result into the working image, the one that the view, Before/After and Keep use. The images sit
// in the application state rather than in the form, so a preview can outlast a visit to the mask
// editor.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSRn");
static const char kLayout[] = "Velmora_OrbRound_MainForm.xml";

static const char kFullMaskText[] =
    "The Repair operation generally only yields usable results with a proper star mask set. The current mask does "
    "not seem very suitable, as it has all pixels in the whole image tagged for processing, instead of just the "
    "stars.\n\nTIP: To create a star mask, in the Mask editor, click 'Auto', 'Stars' and 'Do'.";
static const char kDenseMaskText[] =
    "The Repair operation generally only yields usable results with a proper star mask set. The current mask is "
    "probably not suitable. If you're not getting usable results, please modify the mask to include stars only."
    "\n\nTIP: To create a star mask, in the Mask editor, click 'Auto', 'Stars' and 'Do'.";
static const char kTooDenseText[] =
    "The current star mask is too dense (>75% of all pixels are tagged). Please create a sparser star mask."
    "\n\nTIP: To create a star mask, in the Mask editor, click 'Auto', 'Stars' and 'Do'.";
static const char kNoMaskText[] =
    "Please create, or load a Star Mask first.\n\nTIP: To create a star mask, in the Mask editor, click 'Auto', "
    "'Stars' and 'Do'.";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static Velmora_OrbRound_State& Area(Velmora_State* s) { return s->tools.OrbRound; }

// The type is checked as well as the pointer, because a lookup by id does not tell a selector from
// another widget. The fallback of 0 stands for 16 directions, scale 2 and mode 0.
static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR ? TRELK_Selector_GetSelectedItemIndex(root, sel) : 0;
}
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  if (TRELK_Object* sel = Find(root, id); sel && sel->type == TRELK_TYPE_SELECTOR)
    TRELK_Selector_SetSelectedItemIndex(root, sel, index);
}
// Registers 4 * 4 = 16 bytes of raw memory from roundGrowth on, room for the four values the
// change handler writes. These fields must stay int32_t and next to each other in the state; a
// field put between them would shift what is watched.
static void RegisterHighlight(TRELK_Root* root, Velmora_OrbRound_State& rn) {
  Application_Velmora_HighlightDoButton_Init(root, &rn.roundGrowth, 4 * int32_t(sizeof(int32_t)), kForm);
}
static void SetBeforeCaption(TRELK_Root* root) { Application_Velmora_Tool_InitBeforeButton(root, kForm); }

void Application_Velmora_OrbRound_InvalidMaskButtonHandler(TRELK_Root*, int32_t) {}

void Application_Velmora_OrbRound_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbRound_State& rn = Area(state);
  // The copy is held until the form is open (a give-up before has no Cancel to free it).
  Velmora_VIB_Held working(rn.hRoundWorking ? nullptr : Velmora_VIB_Clone(state->hImage));
  // Giving up here leaves hRoundWorking as it was, since the new clone has not been moved into it
  // yet.
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // The holder is empty when a working image already existed; without this test that image's
  // pointer would be overwritten with null.
  if (working.get()) rn.hRoundWorking = working.Take();
  // The buttons first: from here a give-up has the form's Cancel to free the copy.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtDo"), TRELK_OBJECT_ID("BtKp"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtOr")},
      Application_Velmora_OrbRound_ButtonHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("VwSW")));
  SetBeforeCaption(root);
  // Set before the setter and the selectors get their start values, so that a change they report
  // reaches this handler.
  state->controlChangeHandler = Application_Velmora_OrbRound_ControlChangeHandler;
  if (state->tools.bFreshEntry) {
    // Fresh entry resets the controls; re-entry leaves them alone and works out the highlight
    // again from the earlier registration.
    RegisterHighlight(root, rn);
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 10, 0);
    // Items 1, 1 and 0 give 32 directions (2^(1+4)), scale 4 (2^(1+1)) and mode 0, the mode in
    // which the directions selector is usable.
    Select(root, TRELK_OBJECT_ID("SlS1"), 1);
    Select(root, TRELK_OBJECT_ID("SlS2"), 1);
    Select(root, TRELK_OBJECT_ID("SlS3"), 0);
    // The working image is still an unchanged clone, so Keep and Before/After wait until a run
    // returns without being cancelled.
    Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, false);
  } else {
    Application_Velmora_HighlightDoButton_Evaluate(root);
  }
  // The view gets the addresses of the state's pointers, not the images themselves, so those
  // fields must stay in place for as long as the view is attached.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &rn.hRoundWorking)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }

  TRELK_Object* maskButton = Find(root, TRELK_OBJECT_ID("BtMs"));
  if (state->hMask) {
    const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
    if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, maskButton, p != 100);
    // A fill of 76 to 99 percent gets the dense text and 100 the full one; 75 or less opens no
    // popup.
    if (p == 100 || p > 75)
      TRELK_Form_Popup(root, "Need Star Mask", p == 100 ? kFullMaskText : kDenseMaskText, TRELK_POPUP_ICON_INFORMATION,
                       Application_Velmora_OrbRound_InvalidMaskButtonHandler, 1, "OK");
  } else if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) {
    TRELK_Button_SetEmphasis(root, maskButton, 1);
  }
  state->maskBlinkCount = 6;
  // Set again at the end, after the branch above has read it, so the next entry counts as fresh
  // unless the flag is cleared before it.
  state->tools.bFreshEntry = 1;
}

// Writes the live parameters and not the roundJob copies, so a running job keeps the values it was
// started with.
void Application_Velmora_OrbRound_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbRound_State& rn = Area(state);
  // Capped while still unsigned: a level of 4294967295 becomes 10, where casting first would give
  // -1.
  rn.roundGrowth =
      int32_t(std::min<uint32_t>(10, Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS1"))));
  // Derived values are stored, not item numbers: items 2 and 3 both give 64 directions, so
  // switching between them changes no watched value.
  rn.roundDirections = Application_Velmora_OrbRound_Directions(Selected(root, TRELK_OBJECT_ID("SlS1")));
  rn.roundScale = Application_Velmora_OrbRound_Scale(Selected(root, TRELK_OBJECT_ID("SlS2")));
  rn.roundMode = std::clamp(Selected(root, TRELK_OBJECT_ID("SlS3")), int32_t(0), int32_t(3));
  // Only the radial warp of core fit uses the directions.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("SlS1")), rn.roundMode == 0);
  // Has to follow the assignments above, as the highlight is judged from the values they store.
  Application_Velmora_HighlightDoButton_Evaluate(root);
}

// The copies must be complete before the job starts, because the worker reads its parameters from
// them and not from the live fields.
static void StartRepair(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbRound_State& rn = Area(state);
  rn.roundJobGrowth = rn.roundGrowth;
  rn.roundJobDirections = rn.roundDirections;
  rn.roundJobScale = rn.roundScale;
  rn.roundJobMode = rn.roundMode;
  Application_Velmora_Tool_StartProgressJob(root, Application_Velmora_OrbRound_MainThread,
                                            Application_Velmora_OrbRound_NonUIThreadReturnHandler, VELMORA_JOB_NONE);
}

// Ends a run in one of three ways: cancelled, finished without a star, or finished with a new
// image. The popup is closed and the form made active before they part.
void Application_Velmora_OrbRound_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbRound_State& rn = Area(state);
  // The popup's own Cancel has closed it already.
  if (TRELK_Object* popup = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("Prog")))
    TRELK_Form_DestructForm(root, popup);
  if (TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm)) TRELK_Form_SetActiveForm(root, form);
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  // The job looks at the cancel flag once before storing its result, so a later cancel can find an
  // image in the slot. It is dropped here, and the preview, the highlight and the buttons stay as
  // they were.
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&rn.hRoundRunResult});
    return;
  }
  // No result: no star was found, the preview stays.
  Application_Velmora_Tool_TakeJobResult(&rn.hRoundRunResult, &rn.hRoundWorking);
  // The slot may now hold a different image, so it is set on the view again before drawing.
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW")); view && view->type == TRELK_TYPE_PICTUREVIEW) {
    TRELK_VelmoraPictureView_SetImage(root, view, &rn.hRoundWorking);
    TRELK_Object_Draw(root, view);
  }
  SetBeforeCaption(root);
  // Registering again makes the present values the reference for the highlight, so this belongs to
  // finished runs and is skipped after a cancel.
  RegisterHighlight(root, rn);
  Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, true);
}

// Shared end of Keep and Cancel. Stopping comes first because a running job could still write the
// run result that is about to be freed.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbRound_State& rn = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // Neither lambda captures anything: they may be called after this function has returned, so they
  // reach the images through their argument instead of through rn.
  auto release = [](Velmora_State* s) {
    Velmora_OrbRound_State& r = Area(s);
    Application_Velmora_Tool_FreeImages({&r.hRoundWorking, &r.hRoundRunResult});
  };
  auto finish = [](TRELK_Root* r) {
    Application_Velmora_HighlightDoButton_Release(Application_Velmora_GetState(r));
    Application_Velmora_ToolClose_Leave(r, kForm, false);
  };
  Application_Velmora_Tool_LeaveWithResult(root, keep, &rn.hRoundWorking, release, finish);
}

// The view lets go of the image but hRoundWorking stays filled, and Init then finds it on the way
// back and makes no new clone.
static void DetachView(TRELK_Root* root) {
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW")); view && view->type == TRELK_TYPE_PICTUREVIEW)
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
}

static void GoToMaskEditor(TRELK_Root* root) {
  Application_Velmora_HandToMaskEditor(
      root, Velmora_MaskHandOff{VELMORA_MASK_RETURN_ROUND, GoToMaskEditor, nullptr, DetachView});
}

int Application_Velmora_OrbRound_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbRound_State& rn = Area(state);
  // The shared helpers return true for a button they have dealt with. After Keep or Cancel the
  // form may be gone, so the handler returns at once.
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDo"): {
      // The click is dropped while a job runs or the UI side is not ready for the next one; a
      // second start would overwrite the roundJob fields the first job reads.
      if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) break;
      // A missing mask counts as 0 percent and so passes the density test, to be caught by the
      // last branch. An existing but empty mask also gives 0 and does start the job.
      const int32_t p = state->hMask ? Application_Velmora_GetMaskFilledPercentage(state->hMask) : 0;
      if (p > 75)
        TRELK_Form_Popup(root, "Star Mask Too Dense", kTooDenseText, TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
      else if (state->hMask) StartRepair(root, state);
      else TRELK_Form_Popup(root, "No Star Mask", kNoMaskText, TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
      break;
    }
    case TRELK_OBJECT_ID("BtMs"):
      GoToMaskEditor(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &rn.hRoundWorking);
      if (TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm)) TRELK_Object_Draw(root, form);
      break;
    default:
      break;
  }
  return 1;
}
