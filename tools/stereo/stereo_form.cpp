// The stereo tool's form: launch, controls, the run on every change, the
// before / last switches, the exports and Keep / Cancel.
#include <algorithm>

#include "app/file_flows/web_export.h"
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "tools/stereo/stereo.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

// Runs the stereo tool's form on the UI side. Opening it sets up the controls, and a control
// change then copies their levels into the tool's parameters and starts a background run. When the
// run ends, its output becomes the shown result, the earlier result becomes the last one, and a
// change that came in meanwhile starts another run. Buttons switch the view, export, zoom, or
// leave with or without the result. The form and the job share the OrbStereo state, so the
// parameters are written only when no run stands in the way.
constexpr uint32_t kForm = TRELK_OBJECT_ID("FSSS");
const char kLayout[] = "Velmora_OrbStereo_MainForm.xml";
constexpr uint32_t kView = TRELK_OBJECT_ID("VwSW");

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
// The array reference takes a literal of exactly four characters plus its terminator, so an id of
// another length does not compile.
int32_t Level(TRELK_Root* root, const char (&id)[5]) {
  return int32_t(Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID(id)));
}

// Runs the action now when no job is running or waiting for its completion;
// otherwise cancels the job and lets its completion run the action.
void WhenIdle(TRELK_Root* root, Velmora_RootHandler action) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (!HOST_Kernel_IsNonUIThreadRunning() && state->bReadyForNextUIThread) {
    action(root);
    return;
  }
  // The action is stored before the cancel is requested, so that it is in place when the job's
  // completion looks for it. There is one slot: a second action asked for while waiting replaces
  // the first.
  state->continuation = action;
  Application_Velmora_RequestCancel(state);
}

// Ends the tool for both Keep and Cancel. The run is stopped first, because the images released
// afterwards are the ones a job reads and writes.
void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  Application_Velmora_ToolClose_Stop(root, kForm, &st.params.bClosing);
  // Captures nothing, so that the keep job can hold its own copy after this function has returned.
  // hStereoJobShown is not in the list: it only points at an image owned elsewhere.
  auto release = [](Velmora_State* s) {
    Velmora_OrbStereo_State& t = s->tools.OrbStereo;
    Application_Velmora_Tool_FreeImages({&t.hStereoResult, &t.hStereoLastPreview, &t.hStereoStructureCache,
                                         &t.hStereoVolumeBase, &t.hStereoSubtractCache, &t.hStereoJobOutput,
                                         &t.hStereoDepthMap});
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, true); };
  // Keep without a result, as before the first run has come in, takes the plain path below:
  // release the images and leave.
  if (keep && st.hStereoResult)
    return Application_Velmora_Tool_KeepResultInJob(
        root, &st.hStereoResult,
        [release](Velmora_State* s) {
          s->bTracking = 0;
          s->bSeparateColor = 0;
          release(s);
        },
        finish);
  release(state);
  finish(root);
}

}  // namespace

void Application_Velmora_OrbStereo_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  // The view shows the image itself until the first run; that run makes the
  // copy of it that becomes the last result.
  st.bStereoPrepared = 0;
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  // An output that an earlier visit never took over is dropped here, so that it cannot pass for
  // the output of the first run.
  Application_Velmora_Tool_FreeImages({&st.hStereoJobOutput});
  state->controlChangeHandler = Application_Velmora_OrbStereo_ControlChangeHandler;
  // Must be cleared on entry: the return handler allows a pending restart only while this flag is
  // 0.
  st.params.bClosing = 0;

  // A negative width would turn into a huge unsigned number and give the shift control an absurd
  // range, hence the floor at 0.
  const uint32_t width = uint32_t(std::max(0, state->hImage->width));
  // The last two numbers of a row are the highest level and the starting one. The shift control
  // follows the image: a width of 4000 gives a limit of 100 pixels and a start of 50. The starting
  // levels are raw; Process scales some of them, so 10 on LvS4 means a gamma of 1.0.
  const Velmora_ToolSetter setups[] = {
      {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50},
      {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 40, 6},
      {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractional, 50, 10},
      {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 25},
      {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 25},
      {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsLumaToVolume, 100, 75},
      {TRELK_OBJECT_ID("LvS9"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 0},
      {TRELK_OBJECT_ID("LvS7"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, width / 40, width / 80},
      {TRELK_OBJECT_ID("LvS8"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50},
  };
  Application_Velmora_Tool_SetupSetters(root, kForm, setups);
  Application_Velmora_Tool_Select(root, kForm, TRELK_OBJECT_ID("SlS1"), 0);

  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtSH"), TRELK_OBJECT_ID("BtVR"),
       TRELK_OBJECT_ID("BtFB"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"), TRELK_OBJECT_ID("BtZ+"),
       TRELK_OBJECT_ID("BtZ-")},
      Application_Velmora_OrbStereo_ButtonHandler);
  // The view is given the address of the image pointer, not the image, so it follows when a run
  // replaces the result. A result still held is shown in preference to the source image.
  if (TRELK_Object* view =
          Application_Velmora_Tool_AttachView(root, kForm, st.hStereoResult ? &st.hStereoResult : &state->hImage))
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  // These need something a run produces, so they stay off until the return handler turns them on;
  // Cancel and zoom work from the start.
  Application_Velmora_Tool_SetUsableAll(root, kForm,
                                        {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtSH"), TRELK_OBJECT_ID("BtVR"),
                                         TRELK_OBJECT_ID("BtFB"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")},
                                        false);
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbStereo_ControlChangeHandler(TRELK_Root* root) {
  Application_Velmora_OrbStereo_Process(root);
}

void Application_Velmora_OrbStereo_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  // Has to come before the parameters are written, since a job already going may be copying them.
  // The pending flag makes EndRun call this function again, and the controls are read afresh then.
  if (Application_Velmora_Tool_RestartLater(state, &st.params.bRestartPending)) return;
  // The job reads only this copy of the controls.
  Velmora_StereoParams& p = st.params;
  p.blurredLumaSubtract = Level(root, "LvS1");
  // Levels 0 to 40 become bases 1.0 to 5.0; the starting level 6 gives 1.6. The structure map uses
  // powers of this base as its blur sizes.
  p.structureScaleBase = Level(root, "LvS2") * 0.1 + 1;
  p.distanceWeight = Level(root, "LvS3");
  p.depthGamma = Level(root, "LvS4") * 0.1;
  p.lumaToVolume = Level(root, "LvS5");
  p.structureAmount = Level(root, "LvS6");
  p.stereoMaxShift = Level(root, "LvS7");
  p.stereoConvergence = Level(root, "LvS8");
  p.brightnessWeight = Level(root, "LvS9");
  p.stereoMode = Application_Velmora_Tool_Selected(root, kForm, TRELK_OBJECT_ID("SlS1"));
  // The planes of the image's size a run needs beyond what the tool holds (as
  // measured on a 24-megapixel colour image, one to spare): the new depth map
  // and the rendering (a pair 7 in all, an anaglyph or the depth map 4), or
  // about 6 while a new structure map is made; the first run also keeps the
  // image's terms and its copy of the image (6 more).
  const int64_t rendering = p.stereoMode == 0 || p.stereoMode == 1 ? 7 : 4;
  // The same test as the job makes before it rebuilds the map. Comparing doubles exactly works
  // because equal levels go through the same arithmetic and give identical values.
  const bool newStructure = !st.hStereoStructureCache || st.structureBuiltBase != p.structureScaleBase;
  // An empty structure cache stands for a first run. A run cancelled while rebuilding the map also
  // leaves it empty, so the next estimate is then on the high side.
  const int64_t kept = st.hStereoStructureCache ? 0 : 6;
  // A first run of a side-by-side pair counts 1 + (6 + 7) = 14 planes. Later an anaglyph with a
  // new structure map counts 1 + max(6, 4) = 7, and with the old map 1 + 4 = 5.
  const int64_t planes = 1 + std::max<int64_t>(newStructure ? 6 : 0, kept + rendering);
  TRELK_Object* view = Find(root, kView);
  Velmora_VIB** shown = view && view->type == TRELK_TYPE_PICTUREVIEW
                            ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image
                            : nullptr;
  // Noted before the run starts, because the job compares its pictures with this pointer to tell
  // which one is on screen. It is borrowed and never freed through this field.
  st.hStereoJobShown = shown ? *shown : nullptr;
  Application_Velmora_Tool_StartRun(root, view, Application_Velmora_OrbStereo_ProcessThread,
                                    Application_Velmora_OrbStereo_Realtime_NonUIThreadReturnHandler,
                                    Velmora_Tool_ImageBytes(state->hImage, planes));
}

void Application_Velmora_OrbStereo_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  // A cancelled run loses only its output; the result, the last one and the depth map stay as they
  // were, and so do the buttons.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&st.hStereoJobOutput});
  } else {
    // The result before this run becomes the last one; the view shows the
    // result itself.
    Application_Velmora_Tool_TakeJobResultKeepLast(&st.hStereoJobOutput, &st.hStereoResult, &st.hStereoLastPreview);
    Application_Velmora_Tool_ShowLatest(root, kForm, &st.hStereoResult);
    // The exports read the depth map, so these follow its presence and not that of the rendering.
    Application_Velmora_Tool_SetUsableAll(
        root, kForm,
        {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtSH"), TRELK_OBJECT_ID("BtVR"), TRELK_OBJECT_ID("BtFB")},
        st.hStereoDepthMap != nullptr);
    if (st.hStereoLastPreview) Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtLa")), true);
    Application_Velmora_Tool_DrawIfActive(root, Find(root, kView));
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), true);
  }
  // Reached after a cancel too, since a control change during a run relies on it for the restart.
  // It comes last because a restarted run may free or replace the job output handled above. While
  // the tool is closing no restart is allowed.
  Application_Velmora_Tool_EndRun(root, Find(root, kView), &st.params.bRestartPending, !st.params.bClosing,
                                  Application_Velmora_OrbStereo_Process);
}

int Application_Velmora_OrbStereo_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  // Returns at once when the button was Keep or Cancel, as Leave may already have released the
  // images used below.
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      Application_Velmora_Tool_SwitchView(root, kForm, button, &st.hStereoResult, &st.hStereoLastPreview);
      break;
    case TRELK_OBJECT_ID("BtSH"):
      // Exports wait for the job to be out of the way because a finishing run frees the old depth
      // map and puts a new one in its place.
      WhenIdle(root, Application_Velmora_ImageSaveWeb25D);
      break;
    case TRELK_OBJECT_ID("BtVR"):
      WhenIdle(root, Application_Velmora_ImageSaveWebVR);
      break;
    case TRELK_OBJECT_ID("BtFB"):
      WhenIdle(root, Application_Velmora_ImageSaveFacebook3D);
      break;
    default:
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
  }
  return 1;
}
