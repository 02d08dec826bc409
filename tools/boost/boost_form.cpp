// The colour-picked boost's form: launch with its mask check, taps that start
// one boost each, the completion of the job's code (the result becomes the
// preview), Undo, Reset, Before/After, zoom, the mask hand-over, Done and
// Cancel.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/boost/boost.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Runs the tap-driven boost around three image slots: preview, last and result. A tap goes through
// TapHandler to Process, which copies the settings into the state and starts a job; Complete then
// moves the result into the preview and the old preview into the last slot. Undo and Reset change
// the same slots, so they act only when no job or completion is pending. Leaving the form, or
// handing over to the mask editor, goes through Stop first.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSBo");
static const char kLayout[] = "Velmora_OrbBoost_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static Velmora_OrbBoost_State& Area(Velmora_State* s) { return s->tools.OrbBoost; }

// Gives -1 when the selector is missing or of another type. Velmora_Boost_Apply then returns an
// unchanged copy for the mode, and takes the mean of the neighbours for the pick.
static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}

// The form's applet never handles events; it is cleared on entry and exit.
static void ClearApplet(TRELK_Root* root) {
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ASBo")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, nullptr);
}

// Null when the object is missing or is no picture view, so callers must allow for that.
static TRELK_Object* View(TRELK_Root* root) {
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  return view && view->type == TRELK_TYPE_PICTUREVIEW ? view : nullptr;
}

// The view gets the address of the slot, not the image. The slot must therefore outlive the
// binding, and its content may be exchanged.
static void Bind(TRELK_Root* root, Velmora_VIB** image) {
  if (TRELK_Object* view = View(root)) {
    TRELK_VelmoraPictureView_SetImage(root, view, image);
    TRELK_Object_Draw(root, view);
  }
}

// Both tests are needed: the thread may have ended while its completion is still waiting to run on
// the UI thread.
static bool Idle(Velmora_State* state) { return !HOST_Kernel_IsNonUIThreadRunning() && state->bReadyForNextUIThread; }

// The completion of the job's code on the UI thread: the result becomes the
// preview and the preview the last image.
static void Complete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBoost_State& bo = Area(state);
  // A cancelled job's result is dropped, and the preview and last image stay as they were.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&bo.hBoostResult});
  } else if (bo.hBoostResult) {
    // Only one step back is kept. After taps A and B the last slot holds A's image and the preview
    // B's; tap C frees A's and moves B's down.
    Velmora_VIB_Free(bo.hBoostLast);
    bo.hBoostLast = bo.hBoostPreview;
    bo.hBoostPreview = bo.hBoostResult;
    // Emptied because the preview slot owns the image now; a second owner would free it twice.
    bo.hBoostResult = nullptr;
  }
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  // The slots are already settled here, so a missing form skips only the display.
  if (!form) return;
  TRELK_Form_SetActiveForm(root, form);
  if (TRELK_Object* view = View(root)) {
    TRELK_Focus_Set(root, view);
    Application_Velmora_SetProcessingIndicator(root, view, 0);
  }
  Bind(root, &bo.hBoostPreview);
}

static void CheckMask(TRELK_Root* root, Velmora_State* state) {
  const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  // Emphasised for any mask that isn't completely filled: 40 % lights the button without the
  // popup, 0 % brings both.
  if (TRELK_Object* b = Find(root, TRELK_OBJECT_ID("BtMs")); b && b->type == TRELK_TYPE_BUTTON)
    TRELK_Button_SetEmphasis(root, b, p == 100 ? 0 : 1);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS2")), true);
  // The order of the button texts fixes the indices that EmptyMaskButtonHandler tests: 0 for Edit
  // Now, 1 for Fill Mask.
  if (!state->hMask || p == 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty. Without a mask set, the Boost operation has no effect. Would you like "
                     "to edit the mask now, or simply fill the entire mask (i.e. use the whole image)?",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbBoost_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Fill Mask");
}

// Opens the form both for a new start and with a preview already in its slot, as after the mask
// editor. An existing preview is kept, so the boosts made so far survive.
void Application_Velmora_OrbBoost_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBoost_State& bo = Area(state);
  // Registered before a tap can start a job, since the job's return code is what leads to
  // Complete.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_BOOST_PREVIEW] = Complete;
  // The copy is held until the form is open (a give-up before has no Cancel to free it).
  Velmora_VIB_Held preview(bo.hBoostPreview ? nullptr : Velmora_VIB_Clone(state->hImage));
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  if (preview.get()) bo.hBoostPreview = preview.Take();
  // The buttons first: from here a give-up has the form's Cancel to free the copy.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtRs"), TRELK_OBJECT_ID("BtDn"), TRELK_OBJECT_ID("BtOr"),
       TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtUn"), TRELK_OBJECT_ID("BtMs")},
      Application_Velmora_OrbBoost_ButtonHandler);
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  ClearApplet(root);
  // With the flag at 0 the setters aren't set up again; it goes back to 1 at the end for the next
  // entry.
  if (state->tools.bFreshEntry) {
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum,
                                         300, 0);
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                         Application_Velmora_LevelSetterLabelHandler_Default, 10, 5);
  }
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &bo.hBoostPreview)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbBoost_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  Application_Velmora_MaskBlinkStart(root);
  CheckMask(root, state);
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbBoost_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                             int32_t eventType) {
  // Only the pen going down starts a boost, so one tap doesn't run several.
  if (eventType != TRELK_EVENT_PENDOWN || (pen != 1 && pen != -1) || !view || view->type != TRELK_TYPE_PICTUREVIEW)
    return;
  auto* record = static_cast<TRELK_VelmoraPictureView*>(view->type_data);
  const Velmora_VIB* shown = record && record->image ? *record->image : nullptr;
  // Tested against the image on display, which need not be the preview after Before/After. Process
  // tests the upper bounds again on the preview, but relies on this line to refuse negative
  // coordinates.
  if (!shown || x < 0 || y < 0 || x >= shown->width || y >= shown->height) return;
  Application_Velmora_OrbBoost_Process(root, x, y);
}

void Application_Velmora_OrbBoost_Process(TRELK_Root* root, int32_t x, int32_t y) {
  Velmora_State* state = Application_Velmora_GetState(root);
  // A finished job whose completion has not run yet still owns the result slot.
  if (!state || !Idle(state)) return;
  Velmora_OrbBoost_State& bo = Area(state);
  if (!bo.hBoostPreview || x >= bo.hBoostPreview->width || y >= bo.hBoostPreview->height) return;
  state->jobReturnCode = VELMORA_JOB_BOOST_PREVIEW;
  // The tap and the settings are stored before the job starts, so later changes to the controls
  // don't alter these values.
  bo.boostTapX = x;
  bo.boostTapY = y;
  bo.boostTolerance = int32_t(Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS1")));
  bo.boostMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  bo.boostPick = Selected(root, TRELK_OBJECT_ID("SlS2"));
  // Level 0 gives 0.5, and each 20 levels add 1: level 100 gives 5.5.
  bo.boostFeather = Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS2")) * 0.05 + 0.5;
  // No return handler is passed, because the completion comes through jobReturnCode.
  Application_Velmora_Tool_StartRun(root, View(root), Application_Velmora_OrbBoost_ProcessThread, nullptr);
}

// A running job is cancelled and waited for, and a pending completion
// disarmed (what the stop took comes back if a Keep gives up).
static void Stop(TRELK_Root* root, Velmora_State* state) {
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  HOST_Kernel_Mutex_Lock();
  // Tested and cleared under one lock, and only if the code is this tool's, so another job's code
  // is left alone.
  if (state->jobReturnCode == VELMORA_JOB_BOOST_PREVIEW) state->jobReturnCode = VELMORA_JOB_NONE;
  HOST_Kernel_Mutex_Unlock();
  ClearApplet(root);
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbBoost_State& bo = Area(state);
  Stop(root, state);
  // Captures nothing and finds the slots through the state it is given, so it can run after Leave
  // has returned.
  auto release = [](Velmora_State* s) {
    Velmora_OrbBoost_State& b = Area(s);
    Application_Velmora_Tool_FreeImages({&b.hBoostPreview, &b.hBoostResult, &b.hBoostLast});
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, true); };
  Application_Velmora_Tool_LeaveWithResult(root, keep, &bo.hBoostPreview, release, finish);
}

// To the mask editor: the preview and the last image stay for the return.
static void Unbind(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (state) Stop(root, state);
}
// Stops no job itself: that is left to Unbind, which travels in the hand-off.
static void MaskGo(TRELK_Root* root) {
  ClearApplet(root);
  Application_Velmora_HandToMaskEditor(root, Velmora_MaskHandOff{VELMORA_MASK_RETURN_BOOST, MaskGo, nullptr, Unbind});
}

void Application_Velmora_OrbBoost_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) {
    MaskGo(root);
  } else if (index == 1 && state->hMask) {
    Application_Velmora_MaskFill(state->hMask);
    // A filled mask counts as 100 %, so the emphasis goes off as CheckMask would have it.
    if (TRELK_Object* b = Find(root, TRELK_OBJECT_ID("BtMs")); b && b->type == TRELK_TYPE_BUTTON)
      TRELK_Button_SetEmphasis(root, b, 0);
  }
}

int Application_Velmora_OrbBoost_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  // Zoom buttons are dealt with here and never reach the switch.
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  Velmora_OrbBoost_State& bo = Area(state);
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDn"):
      Leave(root, state, true);
      break;
    case TRELK_OBJECT_ID("BtCl"):
      Leave(root, state, false);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &bo.hBoostPreview);
      break;
    case TRELK_OBJECT_ID("BtRs"):
      if (!Idle(state)) break;
      {
        // The copy first: one that fails leaves the preview and the last step as they were.
        Velmora_VIB* fresh = Velmora_VIB_Clone(state->hImage);
        Velmora_VIB_Free(bo.hBoostLast);
        // The replaced preview becomes the last image, so Undo can take back a Reset too.
        bo.hBoostLast = bo.hBoostPreview;
        bo.hBoostPreview = fresh;
      }
      Bind(root, &bo.hBoostPreview);
      break;
    case TRELK_OBJECT_ID("BtUn"):
      if (!Idle(state) || !bo.hBoostLast) break;
      // An exchange, not a move: pressing Undo again brings the undone step back.
      std::swap(bo.hBoostPreview, bo.hBoostLast);
      Bind(root, &bo.hBoostPreview);
      break;
    case TRELK_OBJECT_ID("BtMs"):
      MaskGo(root);
      break;
    default:
      break;
  }
  return 1;
}
