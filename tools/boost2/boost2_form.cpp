// Entropy boost's form: launch, controls, Do with its progress popup, the
// realtime previews, presets, Keep and Cancel.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/keep_job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "tools/boost2/boost2.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Connects the entropy boost's controls to its two background jobs. Do runs the entropy map job
// behind a progress popup, and its return handler starts the composite; a moved control re-runs
// the composite alone unless the map's scale has changed. The handlers share one area of the state
// block, where the jobs get their own copies of the settings and two flags hold requests that
// arrive while a job is busy. The realtime return handler takes over the finished image and then
// serves those flags, a waiting Do first. Leaving stops the work before the area's images are
// freed.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSB2");
static const char kLayout[] = "Velmora_OrbBoost2_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
// Gives a reference into the state block, so writes through it are seen by the other handlers and
// by the jobs.
static Velmora_OrbBoost2_State& Area(Velmora_State* s) { return s->tools.OrbBoost2; }

static int32_t Selected(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, index);
}
void Application_Velmora_OrbBoost2_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBoost2_State& b2 = Area(state);
  // Both copies are had before the area holds either, and it holds them once
  // the form's Cancel (which frees the area) is in place: a give-up before
  // that frees them here.
  Velmora_VIB_Held result(b2.hBoost2Result ? nullptr : Velmora_VIB_Clone(state->hImage));
  Velmora_VIB_Held last(b2.hBoost2Last ? nullptr : Velmora_VIB_Clone(state->hImage));
  // On this early return the two held copies free themselves, and the area has not been touched.
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  // There is nothing to switch to yet: the realtime return handler enables this button, with BtKp
  // and BtOr, once a preview is shown.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtLa")), false);
  state->controlChangeHandler = Application_Velmora_OrbBoost2_ControlChangeHandler;

  // The map of no scale yet: Do is highlighted until the first map exists.
  b2.boost2EntropyScaleMode = 0;
  Application_Velmora_HighlightDoButton_Init(root, &b2.boost2EntropyScaleMode, 4, kForm);
  // This is the same index that SlS1 is set to below. It has to differ from the 0 present when the
  // highlight was set up, or Do would not ask to be pressed.
  b2.boost2EntropyScaleMode = 1;
  Application_Velmora_HighlightDoButton_Evaluate(root);

  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 1000, 100);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 500,
                                       190);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsBalancePercentage, 100, 50);
  // Index 1 stands for a map at a quarter of the scale, and index 0 of SlS2 lets all three
  // channels drive the boost.
  Select(root, TRELK_OBJECT_ID("SlS1"), 1);
  Select(root, TRELK_OBJECT_ID("SlS2"), 0);
  Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, false);

  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtDo"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"),
       TRELK_OBJECT_ID("BtLa"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtP0"),
       TRELK_OBJECT_ID("BtP1"), TRELK_OBJECT_ID("BtP2"), TRELK_OBJECT_ID("BtP3"), TRELK_OBJECT_ID("BtP4")},
      Application_Velmora_OrbBoost2_ButtonHandler);
  // Take ends the holder's ownership; from here on the images belong to the area and are freed by
  // Leave.
  if (result.get()) b2.hBoost2Result = result.Take();
  if (last.get()) b2.hBoost2Last = last.Take();
  // The view gets the address of the area's pointer rather than the image, so the field itself
  // must stay in place while the form is open.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &b2.hBoost2Result)) {
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
  }
  // Decided once, when the form opens. The composite uses it to make its output grey again,
  // because its colour steps would leave a slight tint.
  b2.bBoost2Grey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

// Starts the realtime stage with the job's own copy of the controls.
static void StartComposite(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbBoost2_State& b2 = Area(state);
  // The control handler may write the area's fields while the composite runs, so the thread reads
  // this copy instead. The values are matched by position and must follow the order in which
  // Velmora_Boost2_Params declares its fields.
  b2.boost2Job =
      Velmora_Boost2_Params{b2.boost2Strength,    b2.boost2Balance, b2.boost2MaskFeather, b2.boost2MaskStrength,
                            b2.boost2ChannelMode, b2.bBoost2Grey,   state->bTracking};
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbBoost2_CompositeThread,
                                    Application_Velmora_OrbBoost2_Realtime_NonUIThreadReturnHandler);
}

static void StartOrReprocess(TRELK_Root* root, Velmora_State* state) {
  // When this answers true, nothing is started now; the realtime return handler finds the request
  // in bBoost2Reprocess and starts again with the newest settings.
  if (Application_Velmora_Tool_RestartLater(state, &Area(state).bBoost2Reprocess)) return;
  StartComposite(root, state);
}

void Application_Velmora_OrbBoost2_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBoost2_State& b2 = Area(state);
  b2.boost2Strength = int32_t(Level(root, TRELK_OBJECT_ID("LvS1")));
  b2.boost2Balance = int32_t(Level(root, TRELK_OBJECT_ID("LvS4")));
  // Turns the level into whole pixels at a twentieth each, rounded to nearest: 190 gives 9.5 + 0.5
  // = 10, and 0 stays 0.
  b2.boost2MaskFeather = int32_t(Level(root, TRELK_OBJECT_ID("LvS2")) * 0.05 + 0.5);
  b2.boost2MaskStrength = int32_t(Level(root, TRELK_OBJECT_ID("LvS3")));
  b2.boost2EntropyScaleMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  b2.boost2ChannelMode = Selected(root, TRELK_OBJECT_ID("SlS2"));
  // A scale other than the map's needs a new map, so no preview is started and the user has to
  // press Do. The fields above are already stored by then, and StartMainThread reads the scale
  // from them.
  if (Application_Velmora_HighlightDoButton_Evaluate(root)) return;
  StartOrReprocess(root, state);
}

void Application_Velmora_OrbBoost2_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (state) StartOrReprocess(root, state);
}

void Application_Velmora_OrbBoost2_StartMainThread(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBoost2_State& b2 = Area(state);
  // The tracked linear colour data feed the map; without them (or when the
  // slot cannot be read) the current image does.
  Velmora_VIB_Free(b2.hBoost2Source);
  b2.hBoost2Source = state->bTracking ? Application_Velmora_Tool_LoadTrackSlot(root, 6) : nullptr;
  // The job works from this copy, so moving SlS1 later cannot change the scale of a map in the
  // making. The job also takes hBoost2Source over and clears the field.
  b2.boost2JobScaleMode = b2.boost2EntropyScaleMode;
  Application_Velmora_Tool_StartProgressJob(root, Application_Velmora_OrbBoost2_MainThread,
                                            Application_Velmora_OrbBoost2_NonUIThreadReturnHandler, VELMORA_JOB_NONE);
}

void Application_Velmora_OrbBoost2_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBoost2_State& b2 = Area(state);
  Velmora_VIB_Free(b2.hBoost2Source);  // left over when the job never took it
  b2.hBoost2Source = nullptr;
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  // The popup's own Cancel has closed it already.
  if (!state->bCancelSeen && root->active_object && root->active_object != form)
    TRELK_Form_DestructForm(root, root->active_object);
  // Done before the cancel test, so that the tool's form is active again on both paths.
  if (form) TRELK_Form_SetActiveForm(root, form);
  // A cancelled job leaves the former map in place. The highlight is not set up afresh either, so
  // Do goes on asking for the scale that was not computed.
  if (state->bCancelRequested || state->bCancelSeen) {
    state->bCancelRequested = 0;
    return;
  }
  // Makes the current scale the one that later changes are compared with, which is what lets
  // ControlChangeHandler start previews again.
  Application_Velmora_HighlightDoButton_Init(root, &b2.boost2EntropyScaleMode, 4, kForm);
  // If the job ended without a first map, the composite thread returns at once and there is no
  // preview.
  StartOrReprocess(root, state);
}

void Application_Velmora_OrbBoost2_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBoost2_State& b2 = Area(state);
  // A cancelled composite may still have left an image, which is freed here and not shown.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&b2.hBoost2JobResult});
  } else {
    Application_Velmora_Tool_TakeJobResultKeepLast(&b2.hBoost2JobResult, &b2.hBoost2Result, &b2.hBoost2Last);
  }
  if (!state->bCancelRequested && Application_Velmora_Tool_ShowLatest(root, kForm, &b2.hBoost2Result)) {
    for (uint32_t id : {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")})
      Application_Velmora_Tool_SetUsable(root, Find(root, id), true);
  }
  Application_Velmora_SetProcessingIndicator(root, Find(root, TRELK_OBJECT_ID("VwSW")), 0);
  // Do comes before a plain re-run: the new map replaces the one a re-run would use, and its
  // return handler starts a composite itself, so the other flag is dropped too.
  if (b2.bBoost2DoPending) {
    b2.bBoost2DoPending = 0;
    b2.bBoost2Reprocess = 0;
    Application_Velmora_OrbBoost2_StartMainThread(root);
  } else if (b2.bBoost2Reprocess) {
    // Cleared before the call, because Process may have to set it again.
    b2.bBoost2Reprocess = 0;
    Application_Velmora_OrbBoost2_Process(root);
  }
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbBoost2_State& b2 = Area(state);
  // The work has to stop before release runs, since a composite still reads the map and the kept
  // stages that are freed there.
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  auto release = [](Velmora_State* s) {
    Velmora_OrbBoost2_State& b = Area(s);
    // This also clears the remembered image and map addresses. Otherwise a later session whose
    // images landed at the same addresses could be taken for this one and reuse its stages.
    Velmora_Boost2_DropKept(&b);
    Application_Velmora_Tool_FreeImages(
        {&b.hBoost2Result, &b.hBoost2Last, &b.hBoost2JobResult, &b.hBoost2EntropyMap, &b.hBoost2Source});
  };
  auto finish = [](TRELK_Root* r) {
    // The highlight was given the address of a field in the area and belongs to this form, so it
    // is released before the form is left.
    Application_Velmora_HighlightDoButton_Release(Application_Velmora_GetState(r));
    Application_Velmora_ToolClose_Leave(r, kForm, true);
  };
  Application_Velmora_Tool_LeaveWithResult(root, keep, &b2.hBoost2Result, release, finish);
}

int Application_Velmora_OrbBoost2_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbBoost2_State& b2 = Area(state);
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  // One preset is a balance level and an SlS2 index. A balance of 50 skips the blend, and 100
  // gives 2 * 100 - 100 = 100 percent of the lightened copy; channel indexes 1, 4 and 6 are red,
  // green and blue alone.
  struct Preset {
    uint32_t id;
    uint32_t balance;
    int32_t channels;
  };
  static const Preset kPresets[] = {{TRELK_OBJECT_ID("BtP0"), 50, 0},
                                    {TRELK_OBJECT_ID("BtP1"), 100, 1},
                                    {TRELK_OBJECT_ID("BtP2"), 100, 4},
                                    {TRELK_OBJECT_ID("BtP3"), 100, 6},
                                    {TRELK_OBJECT_ID("BtP4"), 100, 1}};
  for (const Preset& p : kPresets)
    if (button->id == p.id) {
      // Presets touch only the mask strength, the balance and the channels. SlS1 stays as it is,
      // so a preset never calls for a new map.
      SetLevel(root, TRELK_OBJECT_ID("LvS3"), 50);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), p.balance);
      Select(root, TRELK_OBJECT_ID("SlS2"), p.channels);
      return 1;
    }
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDo"):
      // Asks a running preview to give up early, as its result would be replaced anyway.
      Application_Velmora_RequestCancel(state);
      if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
        // The map job frees the map and the kept stages that a running composite reads, so the two
        // must not overlap. The realtime return handler starts Do once the composite has ended.
        b2.bBoost2DoPending = 1;
        break;
      }
      Application_Velmora_OrbBoost2_StartMainThread(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      Application_Velmora_Tool_SwitchView(root, kForm, button, &b2.hBoost2Result, &b2.hBoost2Last);
      break;
    default:
      break;
  }
  return 1;
}
