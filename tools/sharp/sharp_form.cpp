// Wavelet sharpening's two forms: the set-up form (scale step, Next with its
// progress popup) and the main form (gains, gate thresholds, balance, mask,
// presets, the mask question and the hand-overs to the mask editor).
#include <cstring>
#include <new>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/startup/startup.h"
#include "app/tool/keep_job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "tools/sharp/sharp.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Takes the user through two forms that share one state area. Next on the set-up form starts the
// job that extracts the layers and the guide, and SetupDone then opens the main form, or the
// set-up form again when there are no layers. On the main form a control change stores the
// parameters and calls Process, which starts a run or asks for one later; the return handler moves
// the images on from job result to shown result to previous result. The layers have to outlast
// these runs and a visit to the mask editor, and FreeStage releases them on the way out.
static constexpr uint32_t kSetupForm = TRELK_OBJECT_ID("FSWs");
static constexpr uint32_t kMainForm = TRELK_OBJECT_ID("FSWS");
static const char kSetupLayout[] = "Velmora_OrbSharp_Setup.xml";
static const char kMainLayout[] = "Velmora_OrbSharp_MainForm.xml";
static const char kSetupStatus[] = "Please click the 'Next' button to commence scale extraction.";

static Velmora_OrbSharp_State& Area(Velmora_State* s) { return s->tools.OrbSharp; }
static TRELK_Object* Find(TRELK_Root* root, uint32_t form, uint32_t id) {
  return Application_Velmora_Tool_Find(root, form, id);
}
static TRELK_Object* Main(TRELK_Root* root, uint32_t id) { return Find(root, kMainForm, id); }

static TRELK_Object* OpenForm(TRELK_Root* root, uint32_t id, const char* layout) {
  return Application_Velmora_Tool_OpenForm(root, id, layout);
}

// Clears the caller's pointer too, because null is how the other methods recognise an empty slot:
// Init clones the image when hSharpResult is null, and the return handler takes a non-null
// hSharpJobResult for a new result.
static void FreeImage(Velmora_VIB** image) {
  Velmora_VIB_Free(*image);
  *image = nullptr;
}

// The layers and the guide (with the results when `results` is set).
static void FreeStage(Velmora_OrbSharp_State& sh, bool results) {
  if (results) {
    FreeImage(&sh.hSharpResult);
    FreeImage(&sh.hSharpPrevious);
    FreeImage(&sh.hSharpJobResult);
  }
  // The loop variable is a reference to the pointer, so the null reaches the array. SetupDone and
  // Process test hSharpLayer[0] to see whether layers exist, and a stale pointer there would send
  // them on with freed memory.
  for (Velmora_VIB_Sample*& layer : sh.hSharpLayer) {
    Velmora_VIB_PlaneFree(layer);
    layer = nullptr;
  }
  Velmora_VIB_PlaneFree(sh.hSharpGuide);
  sh.hSharpGuide = nullptr;
}

// --- Set-up form ---------------------------------------------------------------

void Application_Velmora_OrbSharp_Setup(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbSharp_State& sh = Area(state);
  // Entered in the table before Next can be clicked, since the set-up job is started with this
  // code and its end is to be routed to SetupDone.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_SHARP_SETUP_DONE] = Application_Velmora_OrbSharp_SetupDone;
  TRELK_Object* form = OpenForm(root, kSetupForm, kSetupLayout);
  if (!form) return;
  TRELK_Focus_Set(root, Find(root, kSetupForm, TRELK_OBJECT_ID("BtI0")));
  // An old result must not get past this point: Init makes a new clone only for an empty slot and
  // would otherwise show the preview of earlier layers.
  FreeImage(&sh.hSharpResult);
  FreeImage(&sh.hSharpJobResult);
  // The main form's handler may still be installed after its Cancel. It reads setters of the main
  // form and starts runs, so it must not react to the selector here, which is read when Next is
  // clicked.
  state->controlChangeHandler = nullptr;
  TRELK_Object* sel = Find(root, kSetupForm, TRELK_OBJECT_ID("SlS1"));
  // Item 0 stands for a blur factor of 2.5 between scales. On the way back from the main form
  // bFreshEntry is 0 and the selector is not reset.
  if (state->tools.bFreshEntry && sel && sel->type == TRELK_TYPE_SELECTOR)
    TRELK_Selector_SetSelectedItemIndex(root, sel, 0);
  Application_Velmora_Tool_SetButtonHandlers(root, kSetupForm, {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtGo")},
                                             Application_Velmora_OrbSharp_SetupButtonHandler);
  if (TRELK_Object* view = Find(root, kSetupForm, TRELK_OBJECT_ID("VwSW"));
      view && view->type == TRELK_TYPE_PICTUREVIEW) {
    TRELK_VelmoraPictureView_SetImage(root, view, &state->hImage);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
    // There is nothing to preview before the layers exist, so the greyed image serves as a
    // backdrop for the request to click Next.
    TRELK_VelmoraPictureView_SetStatusLabel(root, view, kSetupStatus);
    TRELK_VelmoraPictureView_SetGrayedOut(root, view, 1);
    TRELK_Object_Draw(root, view);
  }
  // Back to 1 once the selector code has read it, so that a main form opened from here starts with
  // its default settings.
  state->tools.bFreshEntry = 1;
}

int Application_Velmora_OrbSharp_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbSharp_State& sh = Area(state);
  TRELK_Object* view = Find(root, kSetupForm, TRELK_OBJECT_ID("VwSW"));
  // Done for Cancel and Next alike, before the form is left or the job started, so that the view
  // no longer refers to the state's image.
  if (view && view->type == TRELK_TYPE_PICTUREVIEW) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  if (button->id == TRELK_OBJECT_ID("BtCl")) {
    FreeStage(sh, true);
    Application_Velmora_ToolClose_Leave(root, kSetupForm, false);
  } else if (button->id == TRELK_OBJECT_ID("BtGo")) {
    Application_Velmora_Log_LogParameters(root, kSetupForm);
    // Read here, while the selector still exists; the job is handed the state and not the form, so
    // the choice has to be stored there before it starts.
    sh.sharpScaleStep = Application_Velmora_Tool_Selected(root, kSetupForm, TRELK_OBJECT_ID("SlS1"));
    Application_Velmora_Tool_StartSetupJob(root, Application_Velmora_OrbSharpSetup_MainThread,
                                           VELMORA_JOB_SHARP_SETUP_DONE);
  }
  return 1;
}

void Application_Velmora_OrbSharp_SetupDone(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  const bool cancelled = Application_Velmora_Tool_EndSetupJob(root);
  // The extraction fills the five layers together or leaves nothing allocated, so layer 0 can
  // speak for the rest. Without it the user is back at the set-up form and can start again.
  if (cancelled || !Area(state).hSharpLayer[0]) return Application_Velmora_OrbSharp_Setup(root);
  // Neither form is open while the main one opens: a give-up there leaves no
  // Cancel to free the layers.
  try {
    Application_Velmora_OrbSharp_Init(root);
  } catch (const std::bad_alloc&) {
    // Finding the Cancel button means that the form did open and can free the layers itself;
    // freeing them here as well would take them from a form still in use. The exception is passed
    // on in both cases.
    if (!Application_Velmora_Tool_Find(root, kMainForm, TRELK_OBJECT_ID("BtCl"))) FreeStage(Area(state), true);
    throw;
  }
}

// --- Main form -------------------------------------------------------------------

static void SetCaptions(TRELK_Root* root, const char* before, const char* last) {
  Application_Velmora_Tool_SetBeforeLastCaptions(root, kMainForm, before, last);
}

static const char kFullMaskText[] =
    "The current mask will let the Waveleth Sharpen module operate on all pixels .To prevent Wavelet Sharpen from "
    "accentuating stellar halos or overexposed parts of the image, please consider using a mask with those areas "
    "masked out.";
static const char kEmptyMaskText[] =
    "The current mask is empty (all pixels are off). Without any pixels set in the mask, the Wavelet Sharpen "
    "operation has very little effect. To prevent Wavelet Sharpen from accentuating stellar halos or overexposed "
    "parts of the image, please consider using a mask with those areas masked out.";
static const char kPartialMaskText[] =
    "To prevent Wavelet Sharpen from accentuating stellar halos or overexposed parts of the image, please consider "
    "using a mask with those areas masked out.";

// Entered after the extraction and again after the mask editor. The layers are in the state both
// times; what differs is bFreshEntry, which decides between default settings and a run with the
// earlier ones.
void Application_Velmora_OrbSharp_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbSharp_State& sh = Area(state);
  TRELK_Object* form = OpenForm(root, kMainForm, kMainLayout);
  if (!form) return;
  // The buttons first: from here a give-up has the form's Cancel to free the layers.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kMainForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtAM"),
       TRELK_OBJECT_ID("BtP0"), TRELK_OBJECT_ID("BtP1"), TRELK_OBJECT_ID("BtP2"), TRELK_OBJECT_ID("BtP3")},
      Application_Velmora_OrbSharp_ButtonHandler);
  // ReleasePreview empties this slot before the mask editor, so a return also begins with a plain
  // clone, shown until the first run delivers.
  if (!sh.hSharpResult) sh.hSharpResult = Velmora_VIB_Clone(state->hImage);
  SetCaptions(root, "&language-buttonbefore;", "&language-buttonlast;");
  TRELK_Focus_Set(root, Main(root, TRELK_OBJECT_ID("BtI1")));
  // A leftover job result would be taken by the return handler for the output of the next run.
  FreeImage(&sh.hSharpJobResult);
  // Has to be in place before the setters are given their values, so that a change they report
  // gets to it.
  state->controlChangeHandler = Application_Velmora_OrbSharp_ControlChangeHandler;

  if (state->tools.bFreshEntry) {
    // The two numbers are the maximum and the start value: the amount in LvS7 goes up to 1000 and
    // starts at 300. The starts of the last four rows, 300, 85, 0 and 50, equal the preset of BtP0
    // and should be changed together with it.
    const Velmora_ToolSetter setups[] = {
        {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
        {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
        {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
        {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
        {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
        {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 10, 4},
        {TRELK_OBJECT_ID("LvS7"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 1000, 300},
        {TRELK_OBJECT_ID("LvS8"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 85},
        {TRELK_OBJECT_ID("LvS9"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 0},
        {TRELK_OBJECT_ID("LvS:"), Application_Velmora_LevelSetterLabelHandler_ValueIsBalancePercentage, 100, 50},
    };
    Application_Velmora_Tool_SetupSetters(root, kMainForm, setups);
  } else {
    // The settings in sh.sharp are still those from before the mask editor, but the mask may have
    // changed, so a run is requested without waiting for a control to move.
    Application_Velmora_OrbSharp_Process(root);
  }

  if (TRELK_Object* view = Main(root, TRELK_OBJECT_ID("VwSW")); view && view->type == TRELK_TYPE_PICTUREVIEW) {
    // The view is given the address of the slot, which lets the return handler put a new image
    // there and then have it shown.
    TRELK_VelmoraPictureView_SetImage(root, view, &sh.hSharpResult);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
  }
  state->maskBlinkCount = 6;

  // Keep and Before/After come back with the first result, and the button for the last result once
  // there is a previous image to show.
  for (uint32_t id : {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")})
    Application_Velmora_Tool_SetUsable(root, Main(root, id), false);
  const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  TRELK_Object* maskButton = Main(root, TRELK_OBJECT_ID("BtMs"));
  if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, maskButton, p != 100);
  // At 100 or 0 percent the question comes up on each entry. For 1 to 99 it is asked on a fresh
  // entry alone: a mask filled to 40 percent raises it after the set-up, but not on the return
  // from the mask editor.
  if (p == 100 || (p != 0 && state->tools.bFreshEntry))
    TRELK_Form_Popup(root, "Star Mask", p == 100 ? kFullMaskText : kPartialMaskText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_OrbSharp_CreateMaskButtonHandler, 4, "Auto-generate mask",
                     "Auto-generate conservative mask", "Generate mask manually", "Keep mask as-is");
  else if (p == 0)
    TRELK_Form_Popup(root, "Mask is empty", kEmptyMaskText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_OrbSharp_CreateMaskButtonHandler, 3, "Auto-generate mask",
                     "Auto-generate conservative mask", "Generate mask manually");
  // Must come after the setter branch and the mask question, as both still depend on how the form
  // was entered.
  state->tools.bFreshEntry = 1;
  sh.bSharpGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

void Application_Velmora_OrbSharp_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_SharpParams& p = Area(state).sharp;
  static const uint32_t gains[5] = {TRELK_OBJECT_ID("LvS1"), TRELK_OBJECT_ID("LvS2"), TRELK_OBJECT_ID("LvS3"),
                                    TRELK_OBJECT_ID("LvS4"), TRELK_OBJECT_ID("LvS5")};
  // Scales 0 to 100 percent to a gain of 0 to 256; a level of 50 becomes 128.
  for (int j = 0; j < 5; ++j) p.scaleGain[j] = 2.56 * Application_Velmora_Tool_Level(root, kMainForm, gains[j]);
  p.maskGrow = Application_Velmora_Tool_Level(root, kMainForm, TRELK_OBJECT_ID("LvS6"));
  p.amount = int32_t(Application_Velmora_Tool_Level(root, kMainForm, TRELK_OBJECT_ID("LvS7")));
  // The two thresholds are stored as fractions, so the start value 85 becomes 0.85, while amount
  // and balance stay whole percentages.
  p.brightThreshold = 0.01 * Application_Velmora_Tool_Level(root, kMainForm, TRELK_OBJECT_ID("LvS8"));
  p.darkThreshold = 0.01 * Application_Velmora_Tool_Level(root, kMainForm, TRELK_OBJECT_ID("LvS9"));
  p.balance = int32_t(Application_Velmora_Tool_Level(root, kMainForm, TRELK_OBJECT_ID("LvS:")));
  // Comes last, because Process copies the whole parameter set when it starts a run and would miss
  // a field assigned after it.
  Application_Velmora_OrbSharp_Process(root);
}

// Control changes during a run are not queued one by one: they leave a mark in bSharpRedo, and
// EndRun gets the same flag along with this function. The repeat then reads the settings of that
// moment, so the values in between are skipped.
void Application_Velmora_OrbSharp_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbSharp_State& sh = Area(state);
  if (Application_Velmora_Tool_RestartLater(state, &sh.bSharpRedo)) return;
  // Without layers there is nothing to recombine; this is the state before an extraction and after
  // FreeStage.
  if (!sh.hSharpLayer[0]) return;
  // The run gets its own copy, so the change handler can go on writing to sh.sharp. It is made
  // after the check above so that the set belonging to a running job is not overwritten.
  sh.sharpJob = sh.sharp;
  // Not a control: the value comes from the image and is added to the copy at the start of a run.
  sh.sharpJob.grey = sh.bSharpGrey;
  Application_Velmora_Tool_StartRun(root, Main(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbSharp_ProcessThread,
                                    Application_Velmora_OrbSharp_Realtime_NonUIThreadReturnHandler);
}

void Application_Velmora_OrbSharp_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbSharp_State& sh = Area(state);
  // A cancelled run leaves the shown and the previous image as they are and loses only its own
  // output.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    FreeImage(&sh.hSharpJobResult);
  } else if (sh.hSharpJobResult) {
    // Images change owner here without being copied. With A as previous, B as result and C from
    // the job, A is freed, B becomes previous and C the result. In the first run B is the clone
    // made by Init, so the last view then shows the unsharpened image.
    if (sh.hSharpResult) {
      FreeImage(&sh.hSharpPrevious);
      sh.hSharpPrevious = sh.hSharpResult;
      Application_Velmora_Tool_SetUsable(root, Main(root, TRELK_OBJECT_ID("BtLa")), true);
    }
    sh.hSharpResult = sh.hSharpJobResult;
    // Each image may sit in one slot only; if the pointer stayed here too, FreeStage would free
    // the same image twice.
    sh.hSharpJobResult = nullptr;
    // Called after the slots have been moved, as it is given the slot and not the image.
    Application_Velmora_Tool_ShowLatest(root, kMainForm, &sh.hSharpResult);
    // Also while the mask question is open (the first result arrives then):
    // Keep and Before/After follow the result, not the active form.
    Application_Velmora_Tool_SetUsable(root, Main(root, TRELK_OBJECT_ID("BtKp")), true);
    Application_Velmora_Tool_SetUsable(root, Main(root, TRELK_OBJECT_ID("BtOr")), true);
  }
  // Reached on the cancelled and the empty path as well, so that a repeat noted in bSharpRedo is
  // not lost when a run brings no image.
  Application_Velmora_Tool_EndRun(root, Main(root, TRELK_OBJECT_ID("VwSW")), &sh.bSharpRedo, true,
                                  Application_Velmora_OrbSharp_Process);
}

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbSharp_State& sh = Area(state);
  // Cleared before the stop, otherwise a repeat still on note could start a new run while the tool
  // is closing.
  sh.bSharpRedo = 0;
  Application_Velmora_ToolClose_Stop(root, kMainForm, nullptr);
  // The release is handed over and not called here, because the keep job needs hSharpResult first.
  // The lambdas capture nothing and work from their arguments, since they may run after this
  // function has returned.
  if (keep)
    return Application_Velmora_Tool_KeepResultInJob(
        root, &sh.hSharpResult, [](Velmora_State* s) { FreeStage(Area(s), true); },
        [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kMainForm, false); });
  // Cancel goes back one step, to the set-up form, instead of leaving the tool. The layers are
  // dropped because another scale step may be chosen there, and bFreshEntry at 0 keeps that form
  // from resetting its selector.
  FreeStage(sh, true);
  state->tools.bFreshEntry = 0;
  Application_Velmora_OrbSharp_Setup(root);
}

// The hand-overs to the mask editor: the previews go, the layers and the
// guide stay for the return.
static void ReleasePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The view lets go before the images are freed, so that it is not left showing a slot whose
  // image is gone.
  if (TRELK_Object* view = Main(root, TRELK_OBJECT_ID("VwSW")); view && view->type == TRELK_TYPE_PICTUREVIEW)
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  FreeImage(&Area(state).hSharpResult);
  FreeImage(&Area(state).hSharpPrevious);
}
// Common part of the three ways into the mask editor. A pending repeat is cancelled first, as the
// preview it would refresh is about to go; ReleasePreview travels with the hand-over as a
// callback.
static void HandOff(TRELK_Root* root, int32_t code, Velmora_RootHandler self) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Area(state).bSharpRedo = 0;
  Application_Velmora_HandToMaskEditor(root, Velmora_MaskHandOff{code, self, nullptr, ReleasePreview});
}
// The three _Go functions differ in their return code. Each passes its own address as self,
// because a plain function pointer has no room to carry the code along.
void Application_Velmora_OrbSharp_AutoMask_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHARP_AUTO, Application_Velmora_OrbSharp_AutoMask_Go);
}
void Application_Velmora_OrbSharp_AutoMaskConservative_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHARP_AUTO_CONSERVATIVE, Application_Velmora_OrbSharp_AutoMaskConservative_Go);
}
void Application_Velmora_OrbSharp_Mask_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHARP, Application_Velmora_OrbSharp_Mask_Go);
}

// The handlers stand in the order of the popup's buttons, so the two lists must be changed
// together. "Keep mask as-is", the fourth button, has no entry here.
void Application_Velmora_OrbSharp_CreateMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Application_Velmora_Tool_MaskAnswer(
      root,
      {Application_Velmora_OrbSharp_AutoMask_Go, Application_Velmora_OrbSharp_AutoMaskConservative_Go,
       Application_Velmora_OrbSharp_Mask_Go},
      index);
}

// Answers the question opened by BtAM. The first two answers match those of the mask question,
// while the third is null and has no hand-over of its own.
void Application_Velmora_OrbSharp_AutoMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Application_Velmora_Tool_MaskAnswer(
      root, {Application_Velmora_OrbSharp_AutoMask_Go, Application_Velmora_OrbSharp_AutoMaskConservative_Go, nullptr},
      index);
}

int Application_Velmora_OrbSharp_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbSharp_State& sh = Area(state);
  // Sets the amount, both thresholds and the balance; the five layer gains and the mask growth
  // keep what the user chose. It does not call Process itself.
  auto preset = [root](uint32_t amount, uint32_t bright, uint32_t dark, uint32_t balance) {
    Application_Velmora_Tool_SetLevel(root, kMainForm, TRELK_OBJECT_ID("LvS7"), amount);
    Application_Velmora_Tool_SetLevel(root, kMainForm, TRELK_OBJECT_ID("LvS8"), bright);
    Application_Velmora_Tool_SetLevel(root, kMainForm, TRELK_OBJECT_ID("LvS9"), dark);
    Application_Velmora_Tool_SetLevel(root, kMainForm, TRELK_OBJECT_ID("LvS:"), balance);
  };
  // Asked before the switch, and the handler returns at once when it is true: Leave may already
  // have freed the images and opened another form.
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtAM"):
      Application_Velmora_Tool_AskAutoMask(root, Application_Velmora_OrbSharp_AutoMaskButtonHandler);
      break;
    case TRELK_OBJECT_ID("BtLa"):
    // Both view buttons share one call, which is given the button to tell them apart and the two
    // slots to switch between.
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_SwitchView(root, kMainForm, button, &sh.hSharpResult, &sh.hSharpPrevious);
      break;
    case TRELK_OBJECT_ID("BtMs"):
      Application_Velmora_OrbSharp_Mask_Go(root);
      break;
    case TRELK_OBJECT_ID("BtP0"):
      preset(300, 85, 0, 50);
      break;
    case TRELK_OBJECT_ID("BtP1"):
      // BtP1 and BtP2 differ from BtP0 in the balance alone, set to its two ends, 100 and 0,
      // instead of the middle value 50.
      preset(300, 85, 0, 100);
      break;
    case TRELK_OBJECT_ID("BtP2"):
      preset(300, 85, 0, 0);
      break;
    case TRELK_OBJECT_ID("BtP3"):
      // Raises the dark threshold to the bright one, so both become 0.85 and dark areas are gated
      // like bright ones; BtP0 leaves the dark threshold at 0.
      preset(300, 85, 85, 50);
      break;
    default:
      // Whatever the cases above do not claim is offered to the zoom helper, so the zoom buttons
      // need no case of their own.
      Application_Velmora_Tool_HandleZoomButton(root, kMainForm, button);
      break;
  }
  return 1;
}
