// Heal's form: launch with its mask checks, the applet that restarts the heal
// on every control change, the completion of the job's code, Before/After,
// zoom, the hand-over to the mask editor, Keep and Cancel.
#include <algorithm>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/geometry_frame.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/heal/heal.h"
#include "ui/kit/focus.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

static constexpr uint32_t kForm = TRELK_OBJECT_ID("FmHe");
static const char kLayout[] = "Velmora_OrbHeal_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static Velmora_OrbHeal_State& Area(Velmora_State* s) { return s->tools.OrbHeal; }

static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}

static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApHe")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}

static bool AppletArmed(TRELK_Root* root) {
  TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApHe"));
  return applet && applet->type == TRELK_TYPE_APPLET && static_cast<TRELK_Applet*>(applet->type_data)->handler;
}

// The completion of the job's code on the UI thread: a result replaces the
// working copy; a change that arrived meanwhile starts the next heal.
static void Complete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbHeal_State& he = Area(state);
  // The first job's copy of the image becomes the working copy, also when the
  // job was cancelled; the view leaves the image for it.
  if (!he.hHealWorking) Application_Velmora_Tool_TakeJobResult(&he.hHealJobWorking, &he.hHealWorking);
  Application_Velmora_Tool_FreeImages({&he.hHealJobWorking});
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (view && view->type == TRELK_TYPE_PICTUREVIEW && he.hHealWorking &&
      static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image == &state->hImage)
    TRELK_VelmoraPictureView_SetImage(root, view, &he.hHealWorking);
  Application_Velmora_Geometry_Complete(root, kForm, &he.hHealResult, &he.hHealWorking, nullptr);
  if (he.bHealRedo) {
    he.bHealRedo = 0;
    if (AppletArmed(root)) Application_Velmora_OrbHeal_Process(root);
  }
}

static void CheckMask(TRELK_Root* root, Velmora_State* state) {
  // One count of the mask's tagged pixels gives both the percentage and the
  // too-many test.
  const uint64_t tagged = Application_Velmora_MaskTagged(state->hMask);
  const int32_t p = Application_Velmora_MaskPercentage(state->hMask, tagged);
  if (TRELK_Object* b = Find(root, TRELK_OBJECT_ID("BtMs")); b && b->type == TRELK_TYPE_BUTTON)
    TRELK_Button_SetEmphasis(root, b, p == 100 ? 0 : 1);
  if (!state->hMask || p == 0) {
    TRELK_Form_Popup(
        root, "Mask is empty", "The current mask is empty. Without a mask set, the Heal operation has no effect.",
        TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbHeal_EmptyMaskButtonHandler, 2, "Edit Now", "Cancel");
  } else if (Velmora_Heal_TooManyTagged(int64_t(tagged), state->hMask->width, state->hMask->height)) {
    TRELK_Form_Popup(root, "Too many pixels tagged for healing",
                     "The current mask has too many pixels tagged for healing. It leaves too few pixels for Heal to be "
                     "able to synthesize replacement pixels succesfully. Please leave at least 10% of the pixels "
                     "untagged.",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbHeal_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Cancel");
  }
}

void Application_Velmora_OrbHeal_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbHeal_State& he = Area(state);
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_HEAL_PREVIEW] = Complete;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // The working copy of the image is made by the first job.
  he.bHealPrepared = 0;
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  SetApplet(root, Application_Velmora_OrbHeal_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtOr"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-")},
      Application_Velmora_OrbHeal_ButtonHandler);
  Application_Velmora_Tool_FreeImages({&he.hHealResult});
  if (state->tools.bFreshEntry) {
    // The set-up queues level-changed and selector-set events: the applet
    // starts the first heal once they are dispatched.
    const uint32_t longer = uint32_t(std::max(state->hImage->width, state->hImage->height));
    auto setup = [&](const char(&id)[5], TRELK_LevelSetterLabelFn formatter, uint32_t maximum, uint32_t level) {
      Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID(id)), formatter, maximum, level);
    };
    setup("LvS1", Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 10, 0);
    setup("LvS2", Application_Velmora_LevelSetterLabelHandler_Default, 500, 0);
    setup("LvS3", Application_Velmora_LevelSetterLabelHandler_ValueIsPercentageMaxIsOff, 100, 100);
    setup("LvS4", Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, longer, std::min(longer, 200u));
    for (auto [id, index] : {std::pair{TRELK_OBJECT_ID("SlS1"), 1}, std::pair{TRELK_OBJECT_ID("SlS2"), 0}})
      if (TRELK_Object* sel = Find(root, id); sel && sel->type == TRELK_TYPE_SELECTOR)
        TRELK_Selector_SetSelectedItemIndex(root, sel, index);
  } else {
    Application_Velmora_OrbHeal_Process(root);
  }
  if (TRELK_Object* view =
          Application_Velmora_Tool_AttachView(root, kForm, he.hHealWorking ? &he.hHealWorking : &state->hImage)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  Application_Velmora_MaskBlinkStart(root);
  CheckMask(root, state);
  state->tools.bFreshEntry = 1;
}

int Application_Velmora_OrbHeal_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (event && (event->type == TRELK_EVENT_SELECTORSET || event->type == TRELK_EVENT_LEVELCHANGED))
    Application_Velmora_OrbHeal_Process(root);
  return 1;
}

void Application_Velmora_OrbHeal_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbHeal_State& he = Area(state);
  if (Application_Velmora_Tool_RestartLater(state, &he.bHealRedo)) return;
  Velmora_OrbHeal_Params& p = he.healJob;
  p.growRadius = int32_t(Level(root, TRELK_OBJECT_ID("LvS1")));
  p.randomTries = int32_t(Level(root, TRELK_OBJECT_ID("LvS2")));
  p.brightnessLimit = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01;
  p.searchRadius = int32_t(Level(root, TRELK_OBJECT_ID("LvS4")));
  p.patchIndex = Selected(root, TRELK_OBJECT_ID("SlS1"));
  p.sourceFlag = Selected(root, TRELK_OBJECT_ID("SlS2")) != 0 ? 1 : 0;
  state->jobReturnCode = VELMORA_JOB_HEAL_PREVIEW;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbHeal_ProcessThread, nullptr);
}

// A running job is cancelled and waited for; a finished one whose completion
// is still to come is disarmed (its result is freed with the tool's images).
// The applet and the view let go (a Keep that gives up gets them back), the
// running preview stopped and its completion disarmed.
static void Stop(TRELK_Root* root, Velmora_State* state) {
  Area(state).bHealRedo = 0;
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  HOST_Kernel_Mutex_Lock();
  if (state->jobReturnCode == VELMORA_JOB_HEAL_PREVIEW) state->jobReturnCode = VELMORA_JOB_NONE;
  HOST_Kernel_Mutex_Unlock();
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbHeal_State& he = Area(state);
  Stop(root, state);
  auto release = [](Velmora_State* s) {
    Velmora_OrbHeal_State& h = Area(s);
    Application_Velmora_Tool_FreeImages({&h.hHealWorking, &h.hHealResult, &h.hHealJobWorking});
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, false); };
  Application_Velmora_Tool_LeaveWithResult(root, keep, &he.hHealWorking, release, finish);
}

static void ReleasePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Stop(root, state);
  Application_Velmora_Tool_FreeImages(
      {&Area(state).hHealWorking, &Area(state).hHealResult, &Area(state).hHealJobWorking});
}

// The Mask button: back with the controls as they are (the heal starts at once).
static void MaskGo(TRELK_Root* root) {
  SetApplet(root, nullptr);
  Application_Velmora_HandToMaskEditor(root,
                                       Velmora_MaskHandOff{VELMORA_MASK_RETURN_HEAL, MaskGo, nullptr, ReleasePreview});
}

// "Edit Now": back with the controls set up afresh (their events start the heal).
static void EditNowGo(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  SetApplet(root, nullptr);
  if (Application_Velmora_HandToMaskEditor(
          root, Velmora_MaskHandOff{VELMORA_MASK_RETURN_HEAL, EditNowGo, nullptr, ReleasePreview}))
    state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbHeal_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) EditNowGo(root);
  else if (index == 1) Leave(root, state, false);
}

int Application_Velmora_OrbHeal_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtMs"):
      MaskGo(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      if (!Area(state).hHealWorking) break;  // the first job has not made the working copy yet
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &Area(state).hHealWorking);
      break;
    default:
      break;
  }
  return 1;
}
