// The star synthesis' form: launch (from the PSF generator and back from the
// mask editor), its applet (cheap controls re-run the composite, expensive
// ones light Do), Do with its checks and progress popup, the two return
// handlers, Before/After, zoom, mask editing, Keep and Back.
#include <cstring>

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
#include "tools/synth/synth.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Runs the tool's user interface around two background jobs: a slow one that produces the star and
// healed images, and a quick one that combines them into the image on view. Each job leaves its
// output in job handles, and its return handler moves that output into the handles the form uses.
// A finished slow job starts the quick one. Requests that arrive while a job is busy are
// remembered in two flags, bSynthRedo and bSynthDoPending, and the quick job's return handler acts
// on them. Controls are read into the tool's state before a job starts.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FmSy");
static const char kLayout[] = "Velmora_OrbSynth_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static int32_t Level(TRELK_Root* root, uint32_t id) { return int32_t(Application_Velmora_Tool_Level(root, kForm, id)); }
static Velmora_OrbSynth_State& Area(Velmora_State* s) { return s->tools.OrbSynth; }
static TRELK_Object* Form(TRELK_Root* root) { return TRELK_Object_GetHandle(root, root->root_object, kForm); }

static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  // The object is looked up by id alone, so its type is checked before it is treated as an applet.
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApSy")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}
// A null image takes the picture off the view while a job or the mask editor is at work; the code
// that ends that phase has to attach an image again.
static void DetachView(TRELK_Root* root) {
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
}
static void CaptionBefore(TRELK_Root* root) {
  if (TRELK_Object* b = Find(root, TRELK_OBJECT_ID("BtOr")))
    TRELK_Button_SetCaption(root, b,
                            Application_Velmora_Tool_Entity(root, Form(root), "&language-buttonbefore;", "Before"));
}

static const char kTooDense[] =
    "The current star mask is too dense (>75% of all pixels are tagged). Please create a sparser star mask.\n\n"
    "TIP: To create a star mask, in the Mask editor, click 'Auto', 'Stars' and 'Do'.";
static const char kNoMask[] =
    "Please create, or load a Star Mask first.\n\nTIP: To create a star mask, in the Mask editor, click 'Auto', "
    "'Stars' and 'Do'";

// The expensive controls as the main stage reads them.
static void ReadExpensive(TRELK_Root* root, Velmora_SynthExpensive* e) {
  e->maskGrowth = Level(root, TRELK_OBJECT_ID("LvS1"));
  // The setter counts from 0 but the field of view starts at 1 arc minute: level 69 means 70.
  e->fieldOfView = Level(root, TRELK_OBJECT_ID("LvS4")) + 1;
  e->psfRotation = Level(root, TRELK_OBJECT_ID("LvS5"));
  e->detectBoost = Level(root, TRELK_OBJECT_ID("LvS9"));
  e->colourFloor = Level(root, TRELK_OBJECT_ID("LvS7")) * 0.01;
}

void Application_Velmora_OrbSynth_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbSynth_State& sy = Area(state);
  // An existing working image is kept, so coming back from the mask editor shows the last result
  // and not a fresh copy of the current image.
  if (!sy.hSynthWorking) sy.hSynthWorking = Velmora_VIB_Clone(state->hImage);
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  CaptionBefore(root);
  state->controlChangeHandler = nullptr;
  SetApplet(root, Application_Velmora_OrbSynth_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("VwSW")));
  if (sy.bSynthFirstEntry) {
    // Clears the whole record, padding included, because it is handed over below as a block with
    // its byte size.
    std::memset(&sy.expensive, 0, sizeof sy.expensive);
    Application_Velmora_HighlightDoButton_Init(root, &sy.expensive, int32_t(sizeof sy.expensive), kForm);
    auto setup = [&](const char(&id)[5], TRELK_LevelSetterLabelFn formatter, uint32_t maximum, uint32_t level) {
      Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID(id)), formatter, maximum, level);
    };
    const auto pct = Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage;
    setup("LvS1", Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, 10, 0);
    setup("LvS2", pct, 400, 100);
    setup("LvS3", pct, 100, 0);
    setup("LvS4", Application_Velmora_LevelSetterLabelHandler_ValueIsArcMinutes1Minimum, 300, 69);
    setup("LvS5", Application_Velmora_LevelSetterLabelHandler_Default, 359, 0);
    setup("LvS6", Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 40, 0);
    setup("LvS7", pct, 100, 67);
    setup("LvS8", Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100, 500, 100);
    setup("LvS9", pct, 25, 0);
    if (TRELK_Object* sel = Find(root, TRELK_OBJECT_ID("SlS1")); sel && sel->type == TRELK_TYPE_SELECTOR)
      TRELK_Selector_SetSelectedItemIndex(root, sel, 3);
    // Nothing has been rendered yet, so Keep and Before/After stay off until the main stage has
    // finished.
    Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, false);
  } else {
    // On a return visit the setters are not set up again; the Do button is judged against the
    // expensive values already stored.
    Application_Velmora_HighlightDoButton_Evaluate(root);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtEd"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtDo"), TRELK_OBJECT_ID("BtKp"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtSh"),
       TRELK_OBJECT_ID("BtGn"), TRELK_OBJECT_ID("BPSL")},
      Application_Velmora_OrbSynth_ButtonHandler);
  // The view gets the address of the handle, not the image itself, so a later result stored in the
  // same handle is what it finds there.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &sy.hSynthWorking)) {
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
  }
  state->maskBlinkCount = 6;
  sy.bSynthFirstEntry = 0;
}

int Application_Velmora_OrbSynth_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (!event || (event->type != TRELK_EVENT_SELECTORSET && event->type != TRELK_EVENT_LEVELCHANGED)) return 1;
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 1;
  auto* source = static_cast<TRELK_Object*>(event->data.object);
  const uint32_t id = source ? source->id : 0;
  // These five controls affect the composite alone. A change to another setter needs stars found
  // or rendered again, which waits for Do.
  const bool cheap = event->type == TRELK_EVENT_SELECTORSET
                         ? id == TRELK_OBJECT_ID("SlS1")
                         : (id == TRELK_OBJECT_ID("LvS2") || id == TRELK_OBJECT_ID("LvS6") ||
                            id == TRELK_OBJECT_ID("LvS8") || id == TRELK_OBJECT_ID("LvS3"));
  if (cheap) {
    Application_Velmora_OrbSynth_Process(root);
  } else {
    ReadExpensive(root, &Area(state).expensive);
    Application_Velmora_HighlightDoButton_Evaluate(root);
  }
  return 1;
}

// Starts a composite with the present control values. It is called for cheap control changes,
// after a finished main stage and for a postponed restart.
void Application_Velmora_OrbSynth_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbSynth_State& sy = Area(state);
  // When the run has to wait, the return handler calls this method again. The controls are read
  // below this point, so the later run uses their newest positions and several changes collapse
  // into one run.
  if (Application_Velmora_Tool_RestartLater(state, &sy.bSynthRedo)) return;
  sy.composite.mode = Application_Velmora_Tool_Selected(root, kForm, TRELK_OBJECT_ID("SlS1"));
  // Level 0 gives 0.5, which the composite treats as no blur; level 40 gives 2.5.
  sy.composite.blurSigma = Level(root, TRELK_OBJECT_ID("LvS6")) * 0.05 + 0.5;
  // The offset keeps gamma above zero at level 0, where it is 0.05; the initial level of 100 gives
  // 1.05.
  sy.composite.gamma = (Level(root, TRELK_OBJECT_ID("LvS8")) + 5) * 0.01;
  sy.composite.brightness = Level(root, TRELK_OBJECT_ID("LvS2")) * 0.01;
  sy.composite.blend = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbSynth_CompositeThread,
                                    Application_Velmora_OrbSynth_Realtime_NonUIThreadReturnHandler);
}

// Checks the mask and the PSF, then stops a running composite and launches the main stage. A
// failed check returns before the view or a running job is touched.
void Application_Velmora_OrbSynth_StartMainThread(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbSynth_State& sy = Area(state);
  TRELK_Object* maskButton = Find(root, TRELK_OBJECT_ID("BtEd"));
  if (state->hMask) {
    const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
    if (maskButton) TRELK_Button_SetEmphasis(root, maskButton, p != 100);
    // A mask filled to exactly 75 % is accepted; 76 % is refused.
    if (p > 75) {
      TRELK_Form_Popup(root, "Star Mask Too Dense", kTooDense, TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
      return;
    }
  } else if (maskButton) {
    TRELK_Button_SetEmphasis(root, maskButton, 1);
  }
  if (!sy.hSynthPsf) {
    TRELK_Form_Popup(root, "No PSF", "Please create a Point Spread Function first.", TRELK_POPUP_ICON_INFORMATION,
                     nullptr, 1, "OK");
    return;
  }
  if (!state->hMask) {
    TRELK_Form_Popup(root, "No Star Mask", kNoMask, TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
    return;
  }
  // The view lets go of the working image first, because the result taken over below may replace
  // that image.
  DetachView(root);
  Application_Velmora_Tool_CancelAndWait(state);
  // A composite that ended before its return handler ran is shown now.
  Application_Velmora_Tool_TakeJobResult(&sy.hSynthComposite, &sy.hSynthWorking);
  HOST_Kernel_IsNonUIThreadFinished();
  // The Do button postpones its work while this flag is zero. The wait above has ended the old
  // run, so the flag is set here by hand.
  state->bReadyForNextUIThread = 1;
  ReadExpensive(root, &sy.expensive);
  // The job gets its own copy of the settings. Control changes during the run write to
  // sy.expensive and leave this copy alone.
  sy.job = sy.expensive;
  Application_Velmora_Tool_StartProgressJob(root, Application_Velmora_OrbSynth_MainThread,
                                            Application_Velmora_OrbSynth_NonRealtime_NonUIThreadReturnHandler,
                                            VELMORA_JOB_NONE);
}

// Ends a composite run on the UI side: a cancelled result is freed, a finished one becomes the
// working image and is drawn, and then postponed work is started.
void Application_Velmora_OrbSynth_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbSynth_State& sy = Area(state);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&sy.hSynthComposite});
  } else if (Application_Velmora_Tool_TakeJobResult(&sy.hSynthComposite, &sy.hSynthWorking)) {
    Application_Velmora_Tool_DrawIfActive(root, view);
  }
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  // A waiting Do goes before a waiting composite and clears its flag too, since the main stage
  // starts a composite of its own when it is done.
  if (sy.bSynthDoPending) {
    sy.bSynthDoPending = 0;
    sy.bSynthRedo = 0;
    Application_Velmora_OrbSynth_StartMainThread(root);
  } else if (sy.bSynthRedo) {
    sy.bSynthRedo = 0;
    Application_Velmora_OrbSynth_Process(root);
  }
}

// Ends a main-stage run: closes the popup, takes over the star and healed images, attaches the
// view again and starts the composite that makes them visible.
void Application_Velmora_OrbSynth_NonRealtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbSynth_State& sy = Area(state);
  TRELK_Object* form = Form(root);
  if (!state->bCancelSeen) {
    // The form that is active now, if it is not the tool's own, is the progress popup; it goes
    // before the tool's form is made active again.
    if (root->active_object && root->active_object != form) TRELK_Form_DestructForm(root, root->active_object);
    Application_Velmora_Tool_TakeJobResult(&sy.hSynthJobStars, &sy.hSynthStars);
    Application_Velmora_Tool_TakeJobResult(&sy.hSynthJobHealed, &sy.hSynthHealed);
  }
  if (form) TRELK_Form_SetActiveForm(root, form);
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    // After a cancel, job images that were not taken over are freed and the view shows the earlier
    // working image again, as StartMainThread had detached it.
    Application_Velmora_Tool_FreeImages({&sy.hSynthJobStars, &sy.hSynthJobHealed});
    if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW")))
      TRELK_VelmoraPictureView_SetImage(root, view, &sy.hSynthWorking);
    return;
  }
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) {
    TRELK_VelmoraPictureView_SetImage(root, view, &sy.hSynthWorking);
    TRELK_Object_Draw(root, view);
  }
  CaptionBefore(root);
  // Starts the Do highlighting afresh from the present expensive values, as the images now exist.
  Application_Velmora_HighlightDoButton_Init(root, &sy.expensive, int32_t(sizeof sy.expensive), kForm);
  Application_Velmora_Tool_SetUsableAll(root, kForm, {TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr")}, true);
  // The composite needs both images from the main stage. It comes last, when the view is attached
  // and the buttons are usable.
  if (sy.hSynthStars && sy.hSynthHealed) Application_Velmora_OrbSynth_Process(root);
}

// Mask editing keeps every image of the tool; the editor comes back here.
static void EditMask(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The handler is removed first, so control events no longer reach this tool while its form gives
  // way to the editor.
  SetApplet(root, nullptr);
  Velmora_MaskHandOff handOff{VELMORA_MASK_RETURN_SYNTH, EditMask, nullptr, DetachView};
  Application_Velmora_HandToMaskEditor(root, handOff);
}

// Keep and Back: the job stopped and its completion dropped, then the
// tool's images go (the working image into the undo on Keep).
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbSynth_State& sy = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // With both flags cleared, no postponed composite or Do can start on images that are about to be
  // freed.
  sy.bSynthRedo = sy.bSynthDoPending = 0;
  // Captures nothing and finds the tool's area from the state it is given, so it can also be
  // called later by the Keep job, after Leave has returned.
  auto release = [](Velmora_State* s) {
    Velmora_OrbSynth_State& y = Area(s);
    Application_Velmora_Tool_FreeImages({&y.hSynthWorking, &y.hSynthComposite, &y.hSynthJobStars, &y.hSynthJobHealed,
                                         &y.hSynthStars, &y.hSynthHealed, &y.hSynthPsf});
  };
  // Keep hands the rest to a job: the release of the images and the closing steps are passed along
  // as callbacks. The lines after this statement belong to Back alone.
  if (keep)
    return Application_Velmora_Tool_KeepResultInJob(root, &sy.hSynthWorking, release, [](TRELK_Root* r) {
      Application_Velmora_HighlightDoButton_Release(Application_Velmora_GetState(r));
      Application_Velmora_ToolClose_Leave(r, kForm, false);
    });
  release(state);
  Application_Velmora_HighlightDoButton_Release(state);
  // Cleared before the PSF generator opens, because its Init runs at once and this is a return to
  // it, not a fresh launch.
  state->tools.bFreshEntry = 0;
  Application_Velmora_OrbGen_Init(root);
}

int Application_Velmora_OrbSynth_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbSynth_State& sy = Area(state);
  // Zoom buttons are dealt with here, which is why they have no case below.
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDo"):
      // The cancel request comes first so that a running composite ends early. If a job is still
      // busy, Do is only noted and the composite's return handler starts it; otherwise the main
      // stage starts at once.
      Application_Velmora_RequestCancel(state);
      if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
        sy.bSynthDoPending = 1;
        break;
      }
      Application_Velmora_OrbSynth_StartMainThread(root);
      break;
    case TRELK_OBJECT_ID("BtEd"):
      EditMask(root);
      break;
    case TRELK_OBJECT_ID("BtKp"):
      Leave(root, state, true);
      break;
    case TRELK_OBJECT_ID("BtGn"):
      Leave(root, state, false);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &sy.hSynthWorking);
      break;
    default:
      break;
  }
  return 1;
}
