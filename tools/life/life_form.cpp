// Super Structure's form: launch (with the full-mask question), controls,
// presets, the hand-over to the mask editor, the job's return, Keep and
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
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "tools/life/life.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Turns the form's controls into parameters for a background composite and shows what comes back.
// Init and control changes call Process, which fills the State's fields and starts the job; the
// return handler moves the job's result into the preview, shifts the earlier preview to the Last
// view and lets a requested follow-up run start. Both views may alias the State's image, so
// ForgetImageViews has to run before either is freed. Keep commits the preview in a job, Cancel
// discards it, and both release the caches.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("Fm3D");
static const char kLayout[] = "Velmora_OrbLife_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
static Velmora_OrbLife_State& Area(Velmora_State* s) { return s->tools.OrbLife; }

// Until the second result the preview or the Last view may be the image itself
// (the view shows it, no copy is made): such a view owns nothing and is let go
// of, never freed.
static void ForgetImageViews(Velmora_State* state) {
  Velmora_OrbLife_State& life = Area(state);
  // Compares pointers, not contents: a clone of the image is owned by the tool and is left in
  // place to be freed normally.
  for (Velmora_VIB** view : {&life.hLifeResult, &life.hLifeLast})
    if (*view == state->hImage) *view = nullptr;
}

static int32_t Selected(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, index);
}
static TRELK_Object* Form(TRELK_Root* root) { return TRELK_Object_GetHandle(root, root->root_object, kForm); }
static const char* Caption(TRELK_Root* root, const char* reference, const char* fallback) {
  return Application_Velmora_Tool_Entity(root, Form(root), reference, fallback);
}
// No mask is the whole image.
static bool PartialMask(const Velmora_State* state) {
  return state->hMask && Application_Velmora_GetMaskFilledPercentage(state->hMask) != 100;
}

// Serves a fresh launch and a re-entry alike; bFreshEntry tells them apart. Only a fresh launch
// sets the default levels and selections and attaches the view, while handlers, mask emphasis and
// the first run are set up in both cases.
void Application_Velmora_OrbLife_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLife_State& life = Area(state);
  // Without a current image the form opens and its job ends without a result.
  // The image's mode is found by the first job; the view shows the image till
  // then. The first result makes the image itself the Last view.
  ForgetImageViews(state);
  // ForgetImageViews above must come first: a Last view that aliases the State's image would
  // otherwise take that image with it.
  Application_Velmora_Tool_FreeImages({&life.hLifeLast});
  life.bLifePrepared = 0;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  if (TRELK_Object* last = Find(root, TRELK_OBJECT_ID("BtLa")))
    TRELK_Button_SetCaption(root, last, Caption(root, "&language-buttonlast;", "Last"));
  state->controlChangeHandler = Application_Velmora_OrbLife_ControlChangeHandler;

  const bool fresh = state->tools.bFreshEntry != 0;
  if (fresh) {
    // Process converts these levels. LvS4 at 190 becomes 190 x 0.05 + 0.5 = 10.0, LvS1 at 0
    // becomes 0.5, LvS3 at 50 becomes 0.5, and LvS2 at 50 gives a scale of 11.
    const Velmora_ToolSetter setups[] = {
        {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50},
        {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100, 1000, 50},
        {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 490,
         190},
        {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 50},
        {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 100},
        {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390, 0},
    };
    Application_Velmora_Tool_SetupSetters(root, kForm, setups);
    // Together with the levels above, these selections equal the BtGd preset, so a change to one
    // should be weighed against the other.
    Select(root, TRELK_OBJECT_ID("SlS1"), 3);
    Select(root, TRELK_OBJECT_ID("SlS2"), 3);
    Select(root, TRELK_OBJECT_ID("SlS3"), 0);
    Select(root, TRELK_OBJECT_ID("SlS4"), 1);
    // There is nothing to keep or compare yet. The return handler enables the buttons once a
    // result is shown, and BtLa only when a Last view exists.
    for (uint32_t id : {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")})
      Application_Velmora_Tool_SetUsable(root, Find(root, id), false);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"),
       TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtGd"),
       TRELK_OBJECT_ID("BtAO"), TRELK_OBJECT_ID("BtAm"), TRELK_OBJECT_ID("BtCs"), TRELK_OBJECT_ID("BtVg")},
      Application_Velmora_OrbLife_ButtonHandler);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  // The view gets the address of a field, either the preview's or the image's. The return handler
  // later compares that address to see whether the view still has to be moved to the preview.
  Velmora_VIB** shown = life.hLifeResult ? &life.hLifeResult : &state->hImage;
  if (fresh) view = Application_Velmora_Tool_AttachView(root, kForm, shown);
  else if (view) TRELK_VelmoraPictureView_SetImage(root, view, shown);
  if (view) {
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
  }

  TRELK_Object* mask = Find(root, TRELK_OBJECT_ID("BtMs"));
  if (mask) TRELK_Button_SetEmphasis(root, mask, PartialMask(state) ? 1 : 0);
  // The call does not hold up the first run, which starts at the end of this method, so the answer
  // can arrive while a job is reading the mask. The answers are numbered in label order: 0 fills
  // the mask, 1 opens the editor, and 2 changes nothing.
  if (PartialMask(state))
    TRELK_Form_Popup(root, "Full Mask Recommended",
                     "It is recommended to apply the Super Structure module to the full image, as usage of a mask "
                     "may result in non-documentary (selective processing) artifacts.",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbLife_EmptyMaskButtonHandler, 3,
                     "Set Full Mask", "Generate mask manually", "Keep mask as-is");
  state->maskBlinkCount = 6;
  // Read into fresh above and set back here, so the next launch counts as fresh unless something
  // clears it in between.
  state->tools.bFreshEntry = 1;
  Application_Velmora_OrbLife_Process(root);
}

// Handed to the mask editor's hand-over to drop everything computed with the present mask. The
// order matters: the view lets go of its image, aliases of the State's image are forgotten, and
// only then is the rest freed.
static void ReleasePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLife_State& life = Area(state);
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  ForgetImageViews(state);
  Application_Velmora_Tool_FreeImages({&life.hLifeResult, &life.hLifeLast, &life.hLifeJobResult});
  Velmora_Life_FreeCaches(life);
}

// Reached from BtMs and from the second answer of the full-mask question.
static void GoToMaskEditor(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Application_Velmora_HandToMaskEditor(
      root, Velmora_MaskHandOff{VELMORA_MASK_RETURN_LIFE, GoToMaskEditor, nullptr, ReleasePreview});
}

void Application_Velmora_OrbLife_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) {
    // The running job reads the mask: stop it first, then run it again on the
    // full mask (its structure, made with the old mask, is dropped).
    const bool running = HOST_Kernel_IsNonUIThreadRunning();
    Application_Velmora_Tool_CancelAndWait(state);
    Application_Velmora_MaskFill(state->hMask);
    Velmora_OrbLife_State& life = Area(state);
    // Only the structure depends on the mask. The kernel spectrum comes from the scale and kernel
    // power alone, so it stays cached for the next run.
    Application_Velmora_Tool_FreeImages({&life.hLifeStructure});
    if (TRELK_Object* mask = Find(root, TRELK_OBJECT_ID("BtMs"))) TRELK_Button_SetEmphasis(root, mask, 0);
    // A cancelled job still has its return handler to come, and the flag makes that handler start
    // the new run. With no job running no handler would come, so the run is started directly. That
    // is why running is sampled before the wait.
    if (running) life.bLifeReprocess = 1;
    else Application_Velmora_OrbLife_Process(root);
  } else if (index == 1) {
    GoToMaskEditor(root);
  }
}

void Application_Velmora_OrbLife_ControlChangeHandler(TRELK_Root* root) { Application_Velmora_OrbLife_Process(root); }

// Reads every control afresh on each call, so callers need not say what changed.
void Application_Velmora_OrbLife_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLife_State& life = Area(state);
  // While a job is active, only the wish to run again is noted. The fields below are the job's
  // input and must not change under it.
  if (Application_Velmora_Tool_RestartLater(state, &life.bLifeReprocess)) return;
  // With a cancel still pending or the form gone, no run starts; the levels can only be read from
  // an open form.
  if (state->bCancelRequested || !Form(root)) return;
  // The kernel field is 2^9 = 512 pixels on a side, which is also the smallest transform size.
  life.lifeKernelPower = 9;
  life.lifeBrightnessThreshold = 0;
  life.lifeSaturation = int32_t(Level(root, TRELK_OBJECT_ID("LvS5")));
  // Maps 0 .. 490 to 0.5 .. 25.0, so the feather never reaches zero.
  life.lifeMaskFeather = Level(root, TRELK_OBJECT_ID("LvS4")) * 0.05 + 0.5;
  // The integer division makes steps of five levels: 50 to 54 all give 21 - 10 = 11, a disk radius
  // of trunc(11 / 128 x 512) = 44 pixels. Level 0 gives the widest scale, 21, and level 100 the
  // narrowest, 1, so a higher level means a smaller structure.
  life.lifeStructureScale = double(21 - int32_t(Level(root, TRELK_OBJECT_ID("LvS2"))) / 5);
  life.lifeGamma = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01;
  life.lifeLvS1Value = Level(root, TRELK_OBJECT_ID("LvS1")) * 0.05 + 0.5;
  life.lifeStrength = int32_t(Level(root, TRELK_OBJECT_ID("LvS6")));
  life.lifeCompositeMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  life.lifeColourMode = Selected(root, TRELK_OBJECT_ID("SlS3"));
  life.lifePasteMode = Selected(root, TRELK_OBJECT_ID("SlS2"));
  life.lifeDetailMode = Selected(root, TRELK_OBJECT_ID("SlS4"));
  // The feather setter is open to the user only in composite mode 1; its level is still read in
  // the other modes.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS4")), life.lifeCompositeMode == 1);
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbLife_ProcessThread,
                                    Application_Velmora_OrbLife_NonUIThreadReturnHandler);
}

// Runs after each job and sorts out three endings: cancelled, a new result, or a transform too
// large for memory. A job that ends without any of these leaves the preview as it was.
void Application_Velmora_OrbLife_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLife_State& life = Area(state);
  // Once the first job is back (also when it was cancelled) the preview is the
  // image itself until a result takes its place.
  if (!life.hLifeResult && state->hImage) {
    // An alias, not a copy: the State still owns the image. Every place that frees the preview has
    // to allow for this.
    life.hLifeResult = state->hImage;
    TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
    // The view is moved only if it still points at the image's field; a view already on another
    // field is left alone.
    if (view && view->type == TRELK_TYPE_PICTUREVIEW &&
        static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image == &state->hImage)
      TRELK_VelmoraPictureView_SetImage(root, view, &life.hLifeResult);
  }
  // Taking the request also decides the fate of the result: one that arrives after a cancel is
  // freed and never shown.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&life.hLifeJobResult});
  } else if (life.hLifeJobResult) {
    // A Last view that is the image itself is let go of, not freed.
    if (life.hLifeLast == state->hImage) life.hLifeLast = nullptr;
    // The new result becomes the preview and the old preview becomes Last. After the first result,
    // Last is therefore the State's image itself, and the second result would push it out, which
    // is why the alias is cleared above.
    Application_Velmora_Tool_TakeJobResultKeepLast(&life.hLifeJobResult, &life.hLifeResult, &life.hLifeLast);
    if (Application_Velmora_Tool_ShowLatest(root, kForm, &life.hLifeResult)) {
      if (life.hLifeLast) Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtLa")), true);
      Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, true);
    }
  } else if (life.bLifeTooLarge) {
    life.bLifeTooLarge = 0;
    // A queued run is dropped as well, since it would meet the same image and bring up the same
    // message again.
    life.bLifeReprocess = 0;
    TRELK_Form_Popup(root, "Image Too Large",
                     "This image is too large for the Super Structure module: its frequency-domain working copies "
                     "do not fit in the memory available.",
                     TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  }
  // Comes last in every case, because it may start the next run, and by now the job's result slot
  // has been emptied.
  Application_Velmora_Tool_EndRun(root, Find(root, TRELK_OBJECT_ID("VwSW")), &life.bLifeReprocess, true,
                                  Application_Velmora_OrbLife_Process);
}

// The job is stopped before anything is released, as it works on the caches freed here. Cancel
// cleans up at once; Keep does so inside its own job, after the commit.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // Captures nothing and takes the State as a parameter, so the Keep job can carry a copy and call
  // it after this method has returned.
  auto release = [](Velmora_State* s) {
    Velmora_OrbLife_State& l = Area(s);
    Application_Velmora_Tool_FreeImages({&l.hLifeResult, &l.hLifeLast, &l.hLifeJobResult});
    Velmora_Life_FreeCaches(l);
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, true); };
  if (keep)
    return Application_Velmora_Tool_KeepInJob(
        root,
        [release](Velmora_State* s) {
          Velmora_OrbLife_State& l = Area(s);
          // The image itself as the preview (no result yet) is kept as a copy.
          if (l.hLifeResult == s->hImage) l.hLifeResult = Velmora_VIB_Clone(s->hImage);
          // The clone has to be made before this call, which would otherwise clear an aliased
          // preview and leave nothing to keep. Afterwards only a Last view can still be an alias.
          ForgetImageViews(s);
          Application_Velmora_Tool_KeepResult(s, &l.hLifeResult);
          release(s);
        },
        finish);
  ForgetImageViews(state);
  release(state);
  finish(root);
}

// Tries zoom, then the presets, then Keep and Cancel, and last the mask and compare buttons; the
// first match ends the call.
int Application_Velmora_OrbLife_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbLife_State& life = Area(state);
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  // Presets: LvS3, LvS5, LvS6, SlS1, SlS2, SlS4 (-1: unchanged).
  struct Preset {
    uint32_t id;
    int32_t gamma, saturation, strength, composite, paste, detail;
  };
  // Each row follows the field order of Preset. BtVg, for instance, sets LvS3 to 50 (gamma 0.5),
  // LvS5 to 100, LvS6 to 75, composite mode 1, paste mode 2 and detail mode 0.
  static const Preset kPresets[] = {{TRELK_OBJECT_ID("BtGd"), 50, 50, 100, 3, 3, 1},
                                    {TRELK_OBJECT_ID("BtAO"), 100, 100, 100, 0, 0, 0},
                                    {TRELK_OBJECT_ID("BtAm"), 50, 100, 100, 2, 3, 0},
                                    {TRELK_OBJECT_ID("BtCs"), 50, 200, 100, 2, 1, 0},
                                    {TRELK_OBJECT_ID("BtVg"), 50, 100, 75, 1, 2, 0}};
  for (const Preset& p : kPresets) {
    if (button->id != p.id) continue;
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), uint32_t(p.gamma));
    // Level 390 is a feather of 390 x 0.05 + 0.5 = 20.0. Only this preset selects composite mode
    // 1, the mode in which LvS4 is usable, so the others leave its level alone.
    if (p.id == TRELK_OBJECT_ID("BtVg")) SetLevel(root, TRELK_OBJECT_ID("LvS4"), 390);
    SetLevel(root, TRELK_OBJECT_ID("LvS5"), uint32_t(p.saturation));
    SetLevel(root, TRELK_OBJECT_ID("LvS6"), uint32_t(p.strength));
    Select(root, TRELK_OBJECT_ID("SlS1"), p.composite);
    Select(root, TRELK_OBJECT_ID("SlS2"), p.paste);
    // Four presets force the colour mode. BtVg respects a choice of 0 or 1 and only turns 2 back
    // to 0, so pressing it after BtCs does not carry over the mode that BtCs had set.
    if (p.id == TRELK_OBJECT_ID("BtGd")) Select(root, TRELK_OBJECT_ID("SlS3"), 0);
    else if (p.id == TRELK_OBJECT_ID("BtAO")) Select(root, TRELK_OBJECT_ID("SlS3"), 0);
    else if (p.id == TRELK_OBJECT_ID("BtAm")) Select(root, TRELK_OBJECT_ID("SlS3"), 1);
    else if (p.id == TRELK_OBJECT_ID("BtCs")) Select(root, TRELK_OBJECT_ID("SlS3"), 2);
    else if (Selected(root, TRELK_OBJECT_ID("SlS3")) == 2) Select(root, TRELK_OBJECT_ID("SlS3"), 0);
    Select(root, TRELK_OBJECT_ID("SlS4"), p.detail);
    if (p.id == TRELK_OBJECT_ID("BtCs"))
      TRELK_Form_Popup(root, "Use Gamma parameter",
                       "Use the [GAMMA] parameter to change saturation allocation to shadows (large values), "
                       "midtones and/or highlights (small values).",
                       TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
    return 1;
  }
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtMs"):
      GoToMaskEditor(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      if (!life.hLifeResult) break;  // the first job is not back yet
      Application_Velmora_Tool_SwitchView(root, kForm, button, &life.hLifeResult, &life.hLifeLast);
      break;
    default:
      break;
  }
  return 1;
}
