// HDR's form: launch, controls and presets that re-run the job, the return
// of the job (the result becomes Last), the image / result / last views,
// zoom, Keep and Cancel.
#include <algorithm>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "tools/bright/bright.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/widgets/button.h"
#include "ui/widgets/selector.h"

// Drives the tool's form from opening to closing and moves settings and images between the
// controls, the background job and the view. A control change is read into the live settings of
// the tool's area, which Start copies into the job fields before it launches a run. The return
// handler takes the job's output as the new result, keeps a last image beside it and decides
// whether another run must follow. Init has to put images into the area and set the handlers
// before any of this, and Leave stops the work before it hands over the release of images and
// caches.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FmSB");
static const char kLayout[] = "Velmora_OrbBright_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static int32_t Selected(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, index);
}

// Without a state or a loaded image nothing opens. An area that already holds a result or last
// image keeps it, and only a missing one is cloned from the current image.
void Application_Velmora_OrbBright_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  // Both copies are had, and the form open, before the area holds either (a
  // give-up frees them: a form that did not open has no Cancel to).
  Velmora_VIB_Held result(sb.hBrightResult ? nullptr : Velmora_VIB_Clone(state->hImage));
  Velmora_VIB_Held last(sb.hBrightLast ? nullptr : Velmora_VIB_Clone(state->hImage));
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // Take moves ownership to the area, so the holder no longer frees the copy on return. The test
  // keeps an image the area already had from being overwritten with null.
  if (result.get()) sb.hBrightResult = result.Take();
  if (last.get()) sb.hBrightLast = last.Take();
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI0")));
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  state->controlChangeHandler = Application_Velmora_OrbBright_ControlChangeHandler;
  // The change handler multiplies this setter by 0.01, so 100 becomes a fade exponent of 1.0 and
  // 1000 becomes 10, from which Velmora_Bright_Fade changes nothing.
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100MaxIsFull, 1000, 100);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsPlus1, 1999, 999);
  // Level 2 is read back as a ratio bound of 2 * 0.1 + 1 = 1.2, and level 0 as 1.
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS5")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsFractional1Minimum, 29, 2);
  // The change handler reads these three indices back as inheritMode 1, binIndex 0 and brightMode
  // 5.
  Select(root, TRELK_OBJECT_ID("SlS2"), 1);
  Select(root, TRELK_OBJECT_ID("SlS1"), 0);
  Select(root, TRELK_OBJECT_ID("SlS3"), 5);
  // These stay unusable until the return handler has taken and shown a first result.
  Application_Velmora_Tool_SetUsableAll(
      root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")}, false);
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtOr"),
       TRELK_OBJECT_ID("BtLa"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtTa"), TRELK_OBJECT_ID("BtOp"),
       TRELK_OBJECT_ID("BtEq"), TRELK_OBJECT_ID("BtFl")},
      Application_Velmora_OrbBright_ButtonHandler);
  Application_Velmora_Tool_AttachView(root, kForm, &sb.hBrightResult);
  HOST_Kernel_Mutex_Lock();
  state->progressText = nullptr;
  HOST_Kernel_Mutex_Unlock();
  sb.bBrightMono = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

// When the restart is put off, the job fields stay untouched: they must go on describing the
// current run, because SameAsJob later compares them with the controls.
static void Start(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  if (Application_Velmora_Tool_RestartLater(state, &sb.bRestartPending)) return;
  // The job reads only these copies.
  sb.jobMode = sb.brightMode, sb.jobInherit = sb.inheritMode, sb.jobContextSize = sb.contextSize;
  sb.jobBinIndex = sb.binIndex, sb.jobFade = sb.fadeExponent, sb.jobRatio = sb.ratioBound;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbBright_ProcessThread,
                                    Application_Velmora_OrbBright_Realtime_NonUIThreadReturnHandler);
}

// The controls are those the job ran with.
static bool SameAsJob(const Velmora_OrbBright_State& sb) {
  // Exact comparison of the two doubles works because the job fields are plain copies, and the
  // same setter level gives the same double each time. A setting added to the job must be added
  // here and in Start, or a change to it could be dropped as already done.
  return sb.jobMode == sb.brightMode && sb.jobInherit == sb.inheritMode && sb.jobContextSize == sb.contextSize &&
         sb.jobBinIndex == sb.binIndex && sb.jobFade == sb.fadeExponent && sb.jobRatio == sb.ratioBound;
}

// Reads all six controls whichever one changed, so the settings always match the whole form before
// Start copies them.
void Application_Velmora_OrbBright_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  sb.binIndex = Selected(root, TRELK_OBJECT_ID("SlS1"));
  sb.inheritMode = Selected(root, TRELK_OBJECT_ID("SlS2"));
  sb.brightMode = Selected(root, TRELK_OBJECT_ID("SlS3"));
  sb.contextSize = int32_t(Level(root, TRELK_OBJECT_ID("LvS4")));
  sb.fadeExponent = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01;
  sb.ratioBound = Level(root, TRELK_OBJECT_ID("LvS5")) * 0.1 + 1;
  Start(root, state);
}

// Takes over hBrightJobOutput when a run ends. A cancelled run's output is freed, and the result
// and last images stay as they were.
void Application_Velmora_OrbBright_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&sb.hBrightJobOutput});
  } else if (Application_Velmora_Tool_TakeJobResultKeepLast(&sb.hBrightJobOutput, &sb.hBrightResult, &sb.hBrightLast) &&
             Application_Velmora_Tool_ShowLatest(root, kForm, &sb.hBrightResult)) {
    // Reached only when an output was taken and then shown; a run that gave none leaves the
    // buttons as they are.
    Application_Velmora_Tool_SetUsableAll(
        root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")}, true);
  }
  // A preset changes several controls at once, and the first run already
  // reads them all: a run finished uncancelled with the settings of the
  // controls needs no second one, which would only push this result into
  // Last (Last would then show the latest again, and a view switched to Last
  // meanwhile would be thrown back to the latest).
  if (!cancelled && SameAsJob(sb)) sb.bRestartPending = 0;
  // Comes after the flag may have been cleared above, since the flag decides here whether Start is
  // called again.
  Application_Velmora_Tool_EndRun(root, Find(root, TRELK_OBJECT_ID("VwSW")), &sb.bRestartPending, true,
                                  [](TRELK_Root* r) { Start(r, Application_Velmora_GetState(r)); });
}

// Serves both Keep and Cancel. The two lambdas capture nothing and work from the state or root
// they are passed.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  auto release = [](Velmora_State* s) {
    Velmora_OrbBright_State& b = s->tools.OrbBright;
    Application_Velmora_Tool_FreeImages({&b.hBrightResult, &b.hBrightJobOutput, &b.hBrightLast});
    Velmora_Bright_FreeCaches(b);
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, true); };
  Application_Velmora_Tool_LeaveWithResult(root, keep, &sb.hBrightResult, release, finish);
}

// Returns 1 on every path, also for an unknown button.
int Application_Velmora_OrbBright_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  // The fade is in setter units, hundredths of the exponent; context tells whether the preset also
  // moves LvS4.
  struct Preset {
    uint32_t id, fade;
    int32_t mode;
    bool context;
  };
  static const Preset kPresets[] = {{TRELK_OBJECT_ID("BtEq"), 100, 0, true},
                                    {TRELK_OBJECT_ID("BtOp"), 1000, 1, true},
                                    {TRELK_OBJECT_ID("BtTa"), 1000, 4, true},
                                    {TRELK_OBJECT_ID("BtFl"), 1000, 3, false}};
  // A preset only moves controls and never calls Start itself: the run comes from the change
  // handler. The bin, inherit and ratio controls keep their values.
  for (const Preset& p : kPresets)
    if (button->id == p.id) {
      Application_Velmora_Tool_SetLevel(root, kForm, TRELK_OBJECT_ID("LvS3"), p.fade);
      Select(root, TRELK_OBJECT_ID("SlS3"), p.mode);
      if (p.context) Application_Velmora_Tool_SetLevel(root, kForm, TRELK_OBJECT_ID("LvS4"), 999);
      return 1;
    }
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      Application_Velmora_Tool_SwitchView(root, kForm, button, &state->tools.OrbBright.hBrightResult,
                                          &state->tools.OrbBright.hBrightLast);
      break;
    default:
      break;
  }
  return 1;
}
