// Fractal flux, main stage: eight setters and two selectors drive the preview
// job; presets, the mask hand-over and its two popups, Keep and Cancel.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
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

// Runs the fractal flux main form around one background preview job. A control change leads
// through Process, which copies the controls into the shared OrbFrac state and starts the job;
// PreviewDone then moves the job's image into hFracPreview, which the view shows. The job reads
// those same state fields, so a change made during a run waits in bFracReprocess and is served by
// a new run once the old one has ended. The mask hand-over, Keep and Cancel each stop the run
// before images are released.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSSF");
static const char kLayout[] = "Velmora_OrbFrac_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
static int32_t Selected(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
static void Select(TRELK_Root* root, uint32_t id, uint32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, int32_t(index));
}

namespace {

// In the order the defaults are applied.
const Velmora_ToolSetter kSetters[] = {
    {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390, 0},
    {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390, 0},
    {TRELK_OBJECT_ID("LvS7"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390, 0},
    {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 1000, 500},
    {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 1000, 0},
    {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 1000, 200},
    {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390, 5},
    {TRELK_OBJECT_ID("LvS8"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractional, 50, 10},
};

// Presets: LvS3, LvS2, LvS1, LvS8, SlS2, SlS3, LvS6, LvS5, LvS4 in this
// order; -1 leaves the control alone. The fifth asks for a seventh mode, which
// the selector clamps to its last entry.
const int32_t kPresets[5][9] = {
    {15, 25, 0, 10, 0, 0, -1, -1, 0},    {0, 500, 0, 10, 0, 1, 200, 5, 0},    {0, 600, 600, 30, 2, 4, 100, 115, 0},
    {0, 900, 0, 10, 2, 5, 50, 120, 120}, {0, 900, 0, 10, 2, 6, 50, 120, 120},
};
// The order must match the columns of kPresets. The button handler also relies on columns 4 and 5
// being the two selectors. LvS7 has no column, so a preset leaves the mask feather as the user set
// it.
const uint32_t kPresetControls[9] = {TRELK_OBJECT_ID("LvS3"), TRELK_OBJECT_ID("LvS2"), TRELK_OBJECT_ID("LvS1"),
                                     TRELK_OBJECT_ID("LvS8"), TRELK_OBJECT_ID("SlS2"), TRELK_OBJECT_ID("SlS3"),
                                     TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS5"), TRELK_OBJECT_ID("LvS4")};

// The view lets go of the image before it is freed, as a redraw would otherwise read freed memory.
// Init clones the current image again when it finds no preview.
void ReleasePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  Application_Velmora_Tool_FreeImages({&state->tools.OrbFrac.hFracPreview});
}

// The hand-over to the mask editor; the flux stays for the return.
void EditMask(TRELK_Root* root, bool fresh) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // Dropped before the wait, so that the end of the stopped run does not start another one.
  state->tools.OrbFrac.bFracReprocess = 0;
  const Velmora_MaskHandOff handOff{VELMORA_MASK_RETURN_FRAC, nullptr, nullptr, ReleasePreview};
  // The job reads hMask and hImage, so it has to be over before the mask editor takes charge of
  // the mask.
  Application_Velmora_Tool_CancelAndWait(state);
  // With the flag at 1 the next Init applies the default settings instead of previewing with the
  // controls as they stand.
  if (Application_Velmora_HandToMaskEditor(root, handOff) && fresh) state->tools.bFreshEntry = 1;
}

// A missing mask counts as 0 percent filled. At 40 percent, for example, the mask button is
// emphasised, the feather can be used and no popup appears; the popups are for exactly the two
// ends, full and empty.
void CheckMask(TRELK_Root* root, Velmora_State* state) {
  TRELK_Object* mask = Find(root, TRELK_OBJECT_ID("BtMs"));
  TRELK_Object* feather = Find(root, TRELK_OBJECT_ID("LvS7"));
  const int32_t filled = state->hMask ? Application_Velmora_GetMaskFilledPercentage(state->hMask) : 0;
  if (mask && mask->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, mask, filled < 100);
  // A completely full or empty mask has no edge to feather.
  Application_Velmora_Tool_SetUsable(root, feather, filled > 0 && filled < 100);
  if (filled >= 100)
    TRELK_Form_Popup(root, "Full mask in effect",
                     "The current mask is fully set (e.g. all pixels are tagged for potential modification). Please "
                     "note that it is highly recommended to use an inverted star mask to protect the stars in the "
                     "image, as the fractal flux module may distort stars.\n\nTIP: To create a star mask, in the Mask "
                     "editor, click 'Auto', 'Stars' and 'Do'. Then, upon returning to the mask editor, click "
                     "'Invert'.",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbFrac_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Keep Mask");
  else if (filled <= 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty. Without a mask set, the Fractal Flux operation has no effect. Would "
                     "you like to edit the mask now, or simply fill the entire mask (i.e. use the whole image)? Please "
                     "note that it is highly recommended to use a star mask to protect the stars in the image, as the "
                     "fractal flux module may distort stars.",
                     TRELK_POPUP_ICON_ALERT, Application_Velmora_OrbFrac_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Fill Mask");
}

// Copies the controls into the job's values (only while no job runs).
void ReadControls(TRELK_Root* root, Velmora_OrbFrac_State& fr) {
  // Levels 0 to 1000 become factors 0 to 100 on the negative part of the difference; LvS2 does the
  // same for the positive part, so its default of 500 multiplies by 50.
  fr.fracNegativeGain = Level(root, TRELK_OBJECT_ID("LvS1")) * 0.1;
  fr.fracPositiveGain = Level(root, TRELK_OBJECT_ID("LvS2")) * 0.1;
  // Levels 0 to 390 map to 0.5 to 20 pixels. The job uses the whole part and skips smoothing below
  // 2, so the first level that smooths is 30 (30 * 0.05 + 0.5 = 2); the first preset's 15 gives
  // 1.25 and does not.
  fr.fracSmoothRadius = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.05 + 0.5;
  fr.fracDifferenceSigma = Level(root, TRELK_OBJECT_ID("LvS4")) * 0.05 + 0.5;
  // Modes 1 and 2 take this as a blur sigma with its fraction, modes 3 and 4 as a window size cut
  // to whole pixels: level 115 gives 6.25, hence a window of 6.
  fr.fracFilterSize = Level(root, TRELK_OBJECT_ID("LvS5")) * 0.05 + 0.5;
  // Stays in level units here; the job multiplies by 0.01, so the default of 200 acts as a factor
  // of 2.
  fr.fracStrength = int32_t(Level(root, TRELK_OBJECT_ID("LvS6")));
  fr.fracMaskFeather = Level(root, TRELK_OBJECT_ID("LvS7")) * 0.05 + 0.5;
  // Levels 0 to 50 become 0 to 5. Luminance modes 1 and 2 also use the whole part as a number of
  // squarings, so level 15 gives 1.5 and squares once.
  fr.fracLumaExponent = Level(root, TRELK_OBJECT_ID("LvS8")) * 0.1;
  fr.fracLumaMode = Selected(root, TRELK_OBJECT_ID("SlS2"));
  fr.fracMode = Selected(root, TRELK_OBJECT_ID("SlS3"));
}

}  // namespace

void Application_Velmora_OrbFrac_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // Both completions are registered before anything below can start a run.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_FRAC_SETUP_DONE] = Application_Velmora_OrbFrac_SetupDone;
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_FRAC_PREVIEW] = Application_Velmora_OrbFrac_PreviewDone;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // A copy of the image stands in as the preview, so the view has something to show before the
  // first run ends.
  if (!fr.hFracPreview && state->hImage) fr.hFracPreview = Velmora_VIB_Clone(state->hImage);
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  // PreviewDone also compares this pointer to tell whether the form is still up, and permits a
  // restart only then.
  state->controlChangeHandler = Application_Velmora_OrbFrac_Form1_ControlChangeHandler;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_FreeImages({&fr.hFracJobResult});
  if (state->tools.bFreshEntry == 1) {
    Application_Velmora_Tool_SetupSetters(root, kForm, kSetters);
    Select(root, TRELK_OBJECT_ID("SlS2"), 0);
    Select(root, TRELK_OBJECT_ID("SlS3"), 1);
  } else {
    Application_Velmora_OrbFrac_Process(root);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtP1"), TRELK_OBJECT_ID("BtP2"), TRELK_OBJECT_ID("BtP3"), TRELK_OBJECT_ID("BtP4"),
       TRELK_OBJECT_ID("BtP5"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtMs")},
      Application_Velmora_OrbFrac_ButtonHandler);
  // The view gets the address of the handle, not the image, so a preview swapped in later shows
  // after a plain redraw.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &fr.hFracPreview))
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
  Application_Velmora_MaskBlinkStart(root);
  CheckMask(root, state);
  // Unless something clears the flag in between, the next Init starts from the defaults.
  state->tools.bFreshEntry = 1;
}

// Controls the job would ignore are disabled: LvS8 matters only with luminance protection on, and
// mode 0 uses neither the filter size, the strength nor the difference blur.
void Application_Velmora_OrbFrac_Form1_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  const bool luma = Selected(root, TRELK_OBJECT_ID("SlS2")) != 0;
  const bool mode = Selected(root, TRELK_OBJECT_ID("SlS3")) != 0;
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS8")), luma);
  Application_Velmora_Tool_SetUsableAll(
      root, kForm, {TRELK_OBJECT_ID("LvS5"), TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS4")}, mode);
  Application_Velmora_OrbFrac_Process(root);
}

void Application_Velmora_OrbFrac_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // Several changes during one run share a single flag, so they lead to one restart, which reads
  // the controls as they are by then.
  if (Application_Velmora_Tool_RestartLater(state, &fr.bFracReprocess)) return;
  ReadControls(root, fr);
  // Set before the start, since this code selects PreviewDone when the job ends.
  state->jobReturnCode = VELMORA_JOB_FRAC_PREVIEW;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbFrac_ProcessThread, nullptr);
}

void Application_Velmora_OrbFrac_PreviewDone(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // A cancelled run's image is discarded and the earlier preview stays on show.
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&fr.hFracJobResult});
  } else if (Application_Velmora_Tool_TakeJobResult(&fr.hFracJobResult, &fr.hFracPreview)) {
    // With another form in front the new preview is still stored, but not drawn over that form.
    TRELK_Object* form = TRELK_Form_GetActiveForm(root);
    if (view && form && form->id == kForm) TRELK_Object_Draw(root, view);
  }
  // Only while the form is up: after Keep or Cancel nothing restarts.
  Application_Velmora_Tool_EndRun(root, view, &fr.bFracReprocess,
                                  state->controlChangeHandler == Application_Velmora_OrbFrac_Form1_ControlChangeHandler,
                                  Application_Velmora_OrbFrac_Process);
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // The job reads the flux and writes hFracJobResult, so it must have stopped before either is
  // freed.
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  fr.bFracReprocess = 0;
  // It captures nothing and works from the state it is given, so it can still be called after
  // Leave has returned.
  auto release = [](Velmora_State* s) {
    Velmora_OrbFrac_State& f = s->tools.OrbFrac;
    Application_Velmora_Tool_FreeImages({&f.hFracPreview, &f.hFracJobResult, &f.hFracFlux});
  };
  // The release is passed along rather than run here, because the keep job still needs
  // hFracPreview.
  if (keep)
    return Application_Velmora_Tool_KeepResultInJob(
        root, &fr.hFracPreview, release, [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, false); });
  // Cancel goes back one stage. The flux is freed as well, so the extraction must run again before
  // another preview.
  release(state);
  state->tools.bFreshEntry = 0;
  Application_Velmora_OrbFrac_Setup(root);
}

int Application_Velmora_OrbFrac_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // Comes before the switch and returns at once, since Leave may already have released this form's
  // images.
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtMs"):
      EditMask(root, false);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &fr.hFracPreview);
      break;
    case TRELK_OBJECT_ID("BtZ+"):
    case TRELK_OBJECT_ID("BtZ-"):
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
    case TRELK_OBJECT_ID("BtP1"):
    case TRELK_OBJECT_ID("BtP2"):
    case TRELK_OBJECT_ID("BtP3"):
    case TRELK_OBJECT_ID("BtP4"):
    case TRELK_OBJECT_ID("BtP5"): {
      // The last character of the id picks the row: BtP3 gives '3' - '1' = 2. The case labels keep
      // the index within 0 to 4.
      const int32_t* preset = kPresets[(button->id & 0xFF) - '1'];
      for (int k = 0; k < 9; ++k) {
        // The first preset skips LvS6 and LvS5 this way, as its mode 0 uses neither.
        if (preset[k] < 0) continue;
        if (k == 4 || k == 5) Select(root, kPresetControls[k], uint32_t(preset[k]));
        else SetLevel(root, kPresetControls[k], uint32_t(preset[k]));
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

// Serves both popups: index 0 is "Edit Now", index 1 is "Keep Mask" or "Fill Mask". Filling a mask
// that is already full changes nothing, so both second buttons can share one path.
void Application_Velmora_OrbFrac_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) {
    EditMask(root, true);
    return;
  }
  if (index != 1) return;
  // The clone only provides a mask of the image's size; the fill replaces its content.
  if (!state->hMask && state->hImage) state->hMask = Velmora_VIB_CloneRGB(state->hImage);
  Application_Velmora_MaskFill(state->hMask);
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, view);
  // No control has changed, so the run for the new mask has to be requested here.
  Application_Velmora_OrbFrac_Process(root);
}
