// Star shrink's form: five setters and the mode selector drive the preview
// job; presets, Before/After and Last/Current, the mask questions and the
// hand-overs to the mask editor, Keep and Cancel.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/shrink/shrink.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Runs a cancel-and-restart loop around one background job: a control change copies the controls
// into the job's values and starts a run, and the return handler moves the result into the preview
// slot and the old preview into the Last slot. The picture view is given the address of a slot,
// not an image, so handlers tell what is on screen by comparing slot addresses. Both slots can
// alias the loaded image, so aliases are dropped before anything is freed. Leaving by Keep, Cancel
// or the mask editor first clears the reprocess flag, so that a job still ending starts no new
// one.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FShr");
static const char kLayout[] = "Velmora_OrbShrink_MainForm.xml";
// A caption names what the next press will show, not what is on screen: the Before/After button
// reads Before while the preview is up and After while the image is up.
static const char kBefore[] = "&language-buttonbefore;";
static const char kAfter[] = "&language-buttonafter;";
static const char kLast[] = "&language-buttonlast;";
static const char kCurrent[] = "&language-buttoncurrent;";

static const char kStarMaskText[] =
    "Please create a star mask that includes all stars you wish to modify. Please take care to not include "
    "nebulosity detail in the mask.";
static const char kEmptyMaskText[] =
    "The current mask is empty (all pixels are off). Without any pixels set in the mask, the Shrink operation has "
    "no effect. Please create a star mask that includes all stars you wish to modify. Please take care to not "
    "include nebulosity detail in the mask.";

// Usable once there is a result.
static const uint32_t kResultButtons[] = {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")};

static Velmora_OrbShrink_State& Area(Velmora_State* s) { return s->tools.OrbShrink; }
static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
// Null when the view is absent or of another type; Shown relies on this check when it casts
// type_data.
static TRELK_Object* View(TRELK_Root* root) {
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  return view && view->type == TRELK_TYPE_PICTUREVIEW ? view : nullptr;
}
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
static void SelectMode(TRELK_Root* root, uint32_t index) {
  TRELK_Object* s = Find(root, TRELK_OBJECT_ID("SlS1"));
  if (s && s->type == TRELK_TYPE_SELECTOR) TRELK_Selector_SetSelectedItemIndex(root, s, index);
}
// False while a popup is the active form, even though this form is still open beneath it.
static bool FormActive(TRELK_Root* root) {
  TRELK_Object* form = TRELK_Form_GetActiveForm(root);
  return form && form->id == kForm;
}

static void Show(TRELK_Root* root, Velmora_VIB** image) {
  if (TRELK_Object* view = View(root)) {
    TRELK_VelmoraPictureView_SetImage(root, view, image);
    TRELK_Object_Draw(root, view);
  }
}
// Compare the returned slot address, not the image it points to: while the preview slot holds the
// image itself, both slots lead to the same picture and only the addresses tell Before from After.
static Velmora_VIB** Shown(TRELK_Root* root) {
  TRELK_Object* view = View(root);
  return view ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image : nullptr;
}

namespace {

// In the order the defaults are applied.
const Velmora_ToolSetter kSetters[] = {
    {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 10, 1},
    {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_Default, 30, 10},
    {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100, 100, 85},
    {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum0IsOff, 90, 5},
    {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 40, 2},
};

// Copies the controls into the job's values (only while no job runs). The
// halo blur's sigma is the one its label shows: (level + 10) x 0.1 pixels.
void ReadControls(TRELK_Root* root, Velmora_ShrinkParams& p) {
  // The job adds one to this and treats negatives as zero, so level 0 gives one pass and the
  // default 1 gives two.
  p.extraPasses = int32_t(Level(root, TRELK_OBJECT_ID("LvS1")));
  p.iterations = int32_t(Level(root, TRELK_OBJECT_ID("LvS2")));
  // A percentage turned into a fraction: level 85 becomes 0.85.
  p.keep = float(Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01);
  // Zero makes the job skip the step that takes colour from the median image.
  p.medianSize = int32_t(Level(root, TRELK_OBJECT_ID("LvS4")));
  const uint32_t halo = Level(root, TRELK_OBJECT_ID("LvS5"));
  // Level 0 is a separate off value, not the low end of the scale: level 1 gives 1.1 pixels, the
  // default 5 gives 1.5 and 90 gives 10.0, while 0 gives 0.0 and the job skips the halo step.
  p.haloSigma = halo > 0 ? (halo + 10) * 0.1 : 0.0;
  TRELK_Object* s = Find(root, TRELK_OBJECT_ID("SlS1"));
  p.mode = s && s->type == TRELK_TYPE_SELECTOR ? TRELK_Selector_GetSelectedItemIndex(root, s) : -1;
}

// The preview (until the first result) and then the Last view may be the
// image itself (the view shows it, no copy is made): such a view owns nothing
// and is let go of, never freed.
void ForgetImageViews(Velmora_State* state) {
  Velmora_OrbShrink_State& sh = Area(state);
  // Both slots need the test, because the first result moves the image from the preview slot into
  // the Last slot. It compares with the current state->hImage, so it must run before anything that
  // could replace that image, and before the slots are freed.
  for (Velmora_VIB** view : {&sh.hShrinkPreview, &sh.hShrinkLast})
    if (*view == state->hImage) *view = nullptr;
}

// Order matters: the view lets go of its slot first, then slots that alias the image are nulled,
// and only then are the rest freed. Otherwise the view would point at a freed picture, or the
// loaded image itself would be freed.
void ReleasePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (TRELK_Object* view = View(root)) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  Velmora_OrbShrink_State& sh = Area(state);
  ForgetImageViews(state);
  Application_Velmora_Tool_FreeImages({&sh.hShrinkPreview, &sh.hShrinkLast, &sh.hShrinkMedian});
  // The size is the key of the median cache, so it is reset together with the image it describes.
  sh.shrinkMedianSize = 0;
}

// Each _Go function passes its own return code and itself as self. ReleasePreview goes along as a
// callback instead of being called here.
void HandOff(TRELK_Root* root, int32_t code, Velmora_RootHandler self) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Area(state).bShrinkReprocess = 0;
  Application_Velmora_HandToMaskEditor(root, Velmora_MaskHandOff{code, self, nullptr, ReleasePreview});
}

// Call ForgetImageViews first: a slot that still holds the image would have the loaded image freed
// through it. Unlike ReleasePreview, this also frees a job result not yet taken over.
void FreeAll(Velmora_OrbShrink_State& sh) {
  Application_Velmora_Tool_FreeImages({&sh.hShrinkPreview, &sh.hShrinkLast, &sh.hShrinkJobResult, &sh.hShrinkMedian});
  sh.shrinkMedianSize = 0;
}

void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, false); }

void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbShrink_State& sh = Area(state);
  // Cleared before the stop, so that the return handler of a job being stopped finds no restart
  // waiting.
  sh.bShrinkReprocess = 0;
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  if (keep)
    return Application_Velmora_Tool_KeepInJob(
        root,
        [](Velmora_State* s) {
          Velmora_OrbShrink_State& area = Area(s);
          // The image itself as the preview (no result yet) is kept as a copy.
          if (area.hShrinkPreview == s->hImage) area.hShrinkPreview = Velmora_VIB_Clone(s->hImage);
          // Has to follow the clone. Run earlier, it would null a preview that is the image itself
          // and leave nothing to keep; now the clone has a different address and stays, and only
          // an aliasing Last is dropped.
          ForgetImageViews(s);
          Application_Velmora_Tool_KeepResult(s, &area.hShrinkPreview);
          // Last, because it also frees the preview slot, which KeepResult needs first.
          FreeAll(area);
        },
        Finish);
  ForgetImageViews(state);
  FreeAll(sh);
  Finish(root);
}

// The order of the captions must match the function list in CreateMaskButtonHandler, since the
// answer arrives there as an index. The fourth caption varies and has no function in that list.
void AskForMask(TRELK_Root* root, const char* title, const char* text, const char* lastAnswer) {
  TRELK_Form_Popup(root, title, text, TRELK_POPUP_ICON_INFORMATION,
                   Application_Velmora_OrbShrink_CreateMaskButtonHandler, 4, "Auto-generate mask",
                   "Auto-generate conservative mask", "Generate mask manually", lastAnswer);
}

}  // namespace

void Application_Velmora_OrbShrink_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbShrink_State& sh = Area(state);
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // Without an image (never from the main form) the form still opens, so that
  // the mask editor always has a tool to return to; the job makes nothing and
  // no mask is asked for.
  // The preview starts as the image itself: a fresh launch shows the image
  // until its first job is back; coming back from the mask editor it is set
  // here. Last is the preview before the newest one: nothing before the first
  // result (its button waits for that).
  const bool fresh = state->tools.bFreshEntry == 1;
  // Needed before the first run returns, so that the view can be attached to the preview slot
  // straight away. On a fresh launch the slot stays null and the view is attached to the image's
  // own slot instead.
  if (!fresh && !sh.hShrinkPreview && state->hImage) sh.hShrinkPreview = state->hImage;
  Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kBefore, kLast);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  for (uint32_t id : kResultButtons) Application_Velmora_Tool_SetUsable(root, Find(root, id), false);
  // Set before the setters get their defaults, as the fresh branch does not call Process itself.
  // The return handler also reads this pointer as the sign that the form is still up.
  state->controlChangeHandler = Application_Velmora_OrbShrink_ControlChangeHandler;
  if (fresh) {
    Application_Velmora_Tool_SetupSetters(root, kForm, kSetters);
    SelectMode(root, 1);
    Application_Velmora_Tool_FreeImages({&sh.hShrinkJobResult});
  } else {
    // The defaults are not applied again here; the run uses the levels the controls hold.
    Application_Velmora_OrbShrink_Process(root);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"),
       TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtP0"), TRELK_OBJECT_ID("BtP1"), TRELK_OBJECT_ID("BtP2"),
       TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"), TRELK_OBJECT_ID("BtAM")},
      Application_Velmora_OrbShrink_ButtonHandler);
  if (TRELK_Object* view =
          Application_Velmora_Tool_AttachView(root, kForm, sh.hShrinkPreview ? &sh.hShrinkPreview : &state->hImage)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  Application_Velmora_MaskBlinkStart(root);

  const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  TRELK_Object* maskButton = Find(root, TRELK_OBJECT_ID("BtMs"));
  if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, maskButton, p != 100);
  const bool ask = state->hImage != nullptr;
  // A full mask is asked about on every entry, a partly filled one only on a fresh launch. At 40
  // percent, for example, a fresh launch asks, but a return from the mask editor does not, as the
  // user has just made that mask.
  if (ask && (p == 100 || (p > 0 && state->tools.bFreshEntry == 1)))
    AskForMask(root, "Star Mask", kStarMaskText, "Keep mask as-is");
  else if (ask && p == 0) AskForMask(root, "Mask is empty", kEmptyMaskText, "Don't create mask now (no effect!)");
  // Reset only after its last reader, the mask question above, so that the next entry counts as
  // fresh unless the flag is changed before then.
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbShrink_ControlChangeHandler(TRELK_Root* root) {
  Application_Velmora_OrbShrink_Process(root);
}

void Application_Velmora_OrbShrink_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbShrink_State& sh = Area(state);
  // One run at a time. A change during a run only asks for a cancel and leaves a flag, so several
  // changes in a row end in a single restart, which reads the controls as they stand by then.
  if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
    Application_Velmora_RequestCancel(state);
    sh.bShrinkReprocess = 1;
    return;
  }
  // Not done in the busy branch above, because the job thread works on these same values by
  // reference while it runs.
  ReadControls(root, sh.shrink);
  Application_Velmora_Tool_StartRun(root, View(root), Application_Velmora_OrbShrink_ProcessThread,
                                    Application_Velmora_OrbShrink_Realtime_NonUIThreadReturnHandler);
}

void Application_Velmora_OrbShrink_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbShrink_State& sh = Area(state);
  // Once the first job is back, also a cancelled one, the preview is the image
  // itself: the view leaves the image for it.
  if (!sh.hShrinkPreview && state->hImage) {
    // Done before the result is looked at, so that the first result pushes the image into Last and
    // the Last button then has something to show.
    sh.hShrinkPreview = state->hImage;
    if (Shown(root) == &state->hImage)
      if (TRELK_Object* view = View(root)) TRELK_VelmoraPictureView_SetImage(root, view, &sh.hShrinkPreview);
  }
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  if (cancelled) {
    // A run may have finished its result before the cancel took effect. It is dropped, and preview
    // and Last stay as they were.
    Application_Velmora_Tool_FreeImages({&sh.hShrinkJobResult});
  } else if (sh.hShrinkJobResult) {
    Velmora_VIB** shown = Shown(root);
    if (sh.hShrinkLast == state->hImage) sh.hShrinkLast = nullptr;  // let go of, not freed
    Application_Velmora_Tool_FreeImages({&sh.hShrinkLast});
    sh.hShrinkLast = sh.hShrinkPreview;
    sh.hShrinkPreview = sh.hShrinkJobResult;
    // Nulled because the preview slot owns the picture now; the next run frees whatever is still
    // in this slot.
    sh.hShrinkJobResult = nullptr;
    if (FormActive(root)) {
      // A new result brings the view back to the preview even if Before or Last was showing, so
      // both captions are reset with it.
      Show(root, &sh.hShrinkPreview);
      Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kBefore, kLast);
    } else if (shown == &sh.hShrinkLast || shown == &sh.hShrinkPreview) {
      // A question is open over the form: the view follows the new preview
      // without drawing.
      if (TRELK_Object* view = View(root)) TRELK_VelmoraPictureView_SetImage(root, view, &sh.hShrinkPreview);
    }
    // Also while the mask question is open (the first result arrives then).
    for (uint32_t id : kResultButtons) Application_Velmora_Tool_SetUsable(root, Find(root, id), true);
  }
  Application_Velmora_SetProcessingIndicator(root, View(root), 0);
  if (sh.bShrinkReprocess) {
    // Cleared before Process is called, as Process sets it again if it finds a job still running.
    sh.bShrinkReprocess = 0;
    // Only while the form is up: after Keep, Cancel or a hand-over nothing restarts.
    if (state->controlChangeHandler == Application_Velmora_OrbShrink_ControlChangeHandler)
      Application_Velmora_OrbShrink_Process(root);
  }
}

void Application_Velmora_OrbShrink_AutoMask_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHRINK_AUTO, Application_Velmora_OrbShrink_AutoMask_Go);
}
void Application_Velmora_OrbShrink_AutoMaskConservative_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE, Application_Velmora_OrbShrink_AutoMaskConservative_Go);
}
void Application_Velmora_OrbShrink_Mask_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_SHRINK, Application_Velmora_OrbShrink_Mask_Go);
}

void Application_Velmora_OrbShrink_CreateMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Application_Velmora_Tool_MaskAnswer(
      root,
      {Application_Velmora_OrbShrink_AutoMask_Go, Application_Velmora_OrbShrink_AutoMaskConservative_Go,
       Application_Velmora_OrbShrink_Mask_Go},
      index);
}

// The popup behind this has three answers; the null entry stands for Cancel.
void Application_Velmora_OrbShrink_AutoMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Application_Velmora_Tool_MaskAnswer(
      root, {Application_Velmora_OrbShrink_AutoMask_Go, Application_Velmora_OrbShrink_AutoMaskConservative_Go, nullptr},
      index);
}

int Application_Velmora_OrbShrink_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbShrink_State& sh = Area(state);
  // Comes before the switch because Keep and Cancel go through Leave, which closes the form and
  // may free the slots used below.
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtAM"):
      TRELK_Form_Popup(root, "Auto Mask", kStarMaskText, TRELK_POPUP_ICON_INFORMATION,
                       Application_Velmora_OrbShrink_AutoMaskButtonHandler, 3, "Auto-generate mask",
                       "Auto-generate conservative mask", "Cancel");
      break;
    case TRELK_OBJECT_ID("BtMs"):
      Application_Velmora_OrbShrink_Mask_Go(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      // From the Last view this goes to the image, not the preview; a second press then shows the
      // preview. Both captions are set each time, so the other button's caption is right after
      // such a jump.
      if (Shown(root) == &state->hImage) {
        Show(root, &sh.hShrinkPreview);
        Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kBefore, kLast);
      } else {
        Show(root, &state->hImage);
        Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kAfter, kLast);
      }
      break;
    case TRELK_OBJECT_ID("BtLa"):
      if (Shown(root) == &sh.hShrinkLast) {
        Show(root, &sh.hShrinkPreview);
        Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kBefore, kLast);
      } else {
        Show(root, &sh.hShrinkLast);
        Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, kBefore, kCurrent);
      }
      break;
    case TRELK_OBJECT_ID("BtP0"):
      // The same three levels and mode as a fresh launch; the median and halo setters are left as
      // they are.
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 1), SetLevel(root, TRELK_OBJECT_ID("LvS2"), 10),
          SetLevel(root, TRELK_OBJECT_ID("LvS3"), 85);
      SelectMode(root, 1);
      break;
    case TRELK_OBJECT_ID("BtP1"):
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 2), SetLevel(root, TRELK_OBJECT_ID("LvS2"), 7),
          SetLevel(root, TRELK_OBJECT_ID("LvS3"), 85);
      SelectMode(root, 0);
      break;
    case TRELK_OBJECT_ID("BtP2"):
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 1), SetLevel(root, TRELK_OBJECT_ID("LvS2"), 1),
          SetLevel(root, TRELK_OBJECT_ID("LvS3"), 0);
      // Zero switches off the median colour and the halo fill, so only the erode passes remain.
      // The other two presets do not touch these setters, so the zeros stay when one of them is
      // chosen next.
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), 0), SetLevel(root, TRELK_OBJECT_ID("LvS5"), 0);
      SelectMode(root, 0);
      break;
    default:
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
  }
  return 1;
}
