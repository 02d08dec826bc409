// The PSF generator's form: launch, the applet that re-renders the preview
// on every control change, the presets, Use (hand-over to the star
// synthesis), Keep and Cancel, and the completions of its two job codes.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/memory_check.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "image/tone/levels.h"
#include "tools/gen/gen.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/popups/popup_progress.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/picture_view_zoom.h"
#include "ui/widgets/selector.h"

#include <chrono>
#include <new>
#include <thread>

// Keeps the generator's preview in step with its controls and hands the final render to the star
// synthesis. A control change copies the settings into the shared parameters and starts a worker;
// its completion moves the results to the views and starts again if settings changed meanwhile.
// Use stops that cycle, runs the same thread function in its final form behind a progress popup,
// and its completion opens the synthesis. The job return code picks the completion, so it has to
// be set before the worker starts and cleared before images are freed.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSGn");
static const char kLayout[] = "Velmora_OrbGen_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static int32_t Level(TRELK_Root* root, uint32_t id) { return int32_t(Application_Velmora_Tool_Level(root, kForm, id)); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
static Velmora_OrbGen_State& Area(Velmora_State* s) { return s->tools.OrbGen; }

// A null handler disconnects the applet, which is how Freeze stops control changes from starting
// renders.
static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApGn")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}
static void Select(TRELK_Root* root, uint32_t id, uint32_t index) {
  if (TRELK_Object* sel = Find(root, id); sel && sel->type == TRELK_TYPE_SELECTOR)
    TRELK_Selector_SetSelectedItemIndex(root, sel, index);
}
// False while a popup lies over the form, because the popup is then the active object. Show uses
// this to hold back drawing, and CompleteUse to tell whether a popup is left to close.
static bool FormActive(TRELK_Root* root) {
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  return form && form == root->active_object;
}
static void Indicators(TRELK_Root* root, int32_t show) {
  Application_Velmora_SetProcessingIndicator(root, Find(root, TRELK_OBJECT_ID("Vw02")), show);
  Application_Velmora_SetProcessingIndicator(root, Find(root, TRELK_OBJECT_ID("Vw01")), show);
}

// A new preview in a view: the whole image, drawn when the form is showing.
static void Show(TRELK_Root* root, const char (&id)[5]) {
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID(id));
  if (!view) return;
  // The zoom is set without a redraw because drawing is decided separately: under a popup the view
  // must not paint.
  TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1NoRedraw(root, view);
  if (FormActive(root)) TRELK_Object_Draw(root, view);
}

// Job code 6: the preview's images go to the views (a cancelled run's are dropped).
static void CompletePreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbGen_State& gen = Area(state);
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    // Only the worker's results are dropped. The images in the views stay, so the last complete
    // preview remains visible.
    Application_Velmora_Tool_FreeImages({&gen.hGenAperture, &gen.hGenPsf});
  } else {
    // The worker's images and the shown ones are separate pairs. Results change hands here, after
    // the job, so a view does not show an image that is still being rendered.
    if (Application_Velmora_Tool_TakeJobResult(&gen.hGenAperture, &gen.hGenApertureView)) Show(root, "Vw01");
    if (Application_Velmora_Tool_TakeJobResult(&gen.hGenPsf, &gen.hGenPsfView)) {
      // The diffraction step leaves its samples unclamped, so they are limited before the view
      // shows them, to 65534 where the maximum is 65535.
      Velmora_VIB_Cap(gen.hGenPsfView, gen.hGenPsfView->maxValue - 1);
      Show(root, "Vw02");
    }
  }
  Indicators(root, 0);
  gen.bGenFinal = 0;
  // A preview that could not be had for lack of memory says so.
  if (gen.bGenOutOfMemory) {
    // Cleared before the message so that one failure is reported once.
    gen.bGenOutOfMemory = 0;
    Application_Velmora_Tool_RefuseForMemory(root);
  }
  // Changes made during a run collapse into a single restart that reads the controls as they are
  // now. The flag is cleared first because Process may set it again, and the restart comes last
  // because it starts a new job.
  if (gen.bGenRedo) {
    gen.bGenRedo = 0;
    Application_Velmora_OrbGen_Process(root);
  }
}

// Job code 8: the Use run has ended; on to the star synthesis (which answers
// its Do with "No PSF" when the run was cancelled or could not be made).
static void CompleteUse(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbGen_State& gen = Area(state);
  // A request left over from the Use run would otherwise carry over into the synthesis.
  state->bCancelRequested = 0;
  gen.bGenFinal = 0;
  // Copied before the flag is reset, since the message has to wait until the synthesis form is
  // open.
  const bool failed = gen.bGenOutOfMemory != 0;
  gen.bGenOutOfMemory = 0;
  // The progress popup (its own Cancel has closed it already).
  if (root->active_object && !FormActive(root) && !state->bCancelSeen)
    TRELK_Form_DestructForm(root, root->active_object);
  // Reset only now, because the popup test above still needed to know whether Cancel had been
  // pressed.
  HOST_Kernel_Mutex_Lock();
  state->bCancelSeen = 0;
  HOST_Kernel_Mutex_Unlock();
  Application_Velmora_Log_LogParameters(root, kForm);
  try {
    // Ends during unwinding, so the handler below leaves the form outside the scope.
    const Velmora_VIB_GiveUpScope scope;
    Application_Velmora_OrbSynth_Init(root);
  } catch (const std::bad_alloc&) {
    // Synth's working copy of the image could not be had: back to the main
    // form, as Cancel goes, with the image unchanged.
    Application_Velmora_ToolClose_Leave(root, kForm, false);
    Application_Velmora_Tool_RefuseForMemory(root);
    return;
  }
  // Shown after the launch so that it appears over the new form.
  if (failed)
    TRELK_Form_Popup(root, "Out of memory",
                     "There is not enough memory to render the point spread function at this sample size. Please "
                     "choose a smaller sample size.",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
}

void Application_Velmora_OrbGen_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbGen_State& gen = Area(state);
  // Registered before the form opens, so that a preview started by a control finds its completion.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_PSFGEN_PREVIEW] = CompletePreview;
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_PSFGEN_TO_SYNTH] = CompleteUse;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // Connected before the setters are filled, so that level changes from then on reach it.
  SetApplet(root, Application_Velmora_OrbGen_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  // Set to null without freeing: Freeze must have released the images of an earlier visit.
  gen.hGenAperture = gen.hGenPsf = gen.hGenApertureView = gen.hGenPsfView = nullptr;
  Application_Velmora_Tool_SetButtonHandlers(root, kForm,
                                             {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtUs"),
                                              TRELK_OBJECT_ID("BtNw"), TRELK_OBJECT_ID("BtRf")},
                                             Application_Velmora_OrbGen_ButtonHandler);
  // The view receives the address of the pointer, which is still null. Later previews therefore
  // appear without setting the image again.
  if (TRELK_Object* v = Find(root, TRELK_OBJECT_ID("Vw01")))
    TRELK_VelmoraPictureView_SetImage(root, v, &gen.hGenApertureView);
  if (TRELK_Object* v = Find(root, TRELK_OBJECT_ID("Vw02")))
    TRELK_VelmoraPictureView_SetImage(root, v, &gen.hGenPsfView);
  state->progressText = nullptr;
  if (state->tools.bFreshEntry) {
    state->tools.OrbSynth.bSynthFirstEntry = 1;
    auto setup = [&](const char(&id)[5], TRELK_LevelSetterLabelFn formatter, uint32_t maximum, uint32_t level) {
      Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID(id)), formatter, maximum, level);
    };
    const auto mm50 = Application_Velmora_LevelSetterLabelHandler_ValueIsInchMM50Minimum;
    const auto tenth = Application_Velmora_LevelSetterLabelHandler_ValueIsInchMMFractional;
    const auto mm = Application_Velmora_LevelSetterLabelHandler_ValueIsInchMM;
    const auto pct = Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage;
    const auto plain = Application_Velmora_LevelSetterLabelHandler_Default;
    // The first two setters hold 50 less than the value they stand for: levels 150 and 1150 become
    // an aperture of 200 mm and a focal length of 1200 mm when Process adds 50.
    setup("LvS1", mm50, 1000, 150);
    setup("LvS2", mm50, 10000, 1150);
    // The level is a power of two above 512, so 2 means 2048 samples a side.
    setup("LvS3", Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsSquaredSampleSize,
          kVelmora_PsfGen_MaxSizeLevel, 2);
    setup("LvS4", plain, 4, 4);
    setup("LvS5", tenth, 1000, 16);
    setup("LvS6", tenth, 1000, 16);
    setup("LvS7", pct, 100, 25);
    setup("LvS8", pct, 100, 100);
    setup("LvS9", plain, 50, 12);
    // The ids run on through the characters that follow 9 in ASCII, so the punctuation is part of
    // the name.
    setup("LvS:", plain, 20, 3);
    setup("LvS;", mm, 100, 10);
    setup("Lv13", pct, 100, 2);
    Select(root, TRELK_OBJECT_ID("SlS1"), 0);
    setup("LvS<", mm, 100, 20);
    setup("LvS=", plain, 360, 120);
  } else {
    // No setter is filled on this path, so the preview has to be started by hand.
    Application_Velmora_OrbGen_Process(root);
  }
  // The next opening then renders from the controls instead of writing the defaults over them,
  // unless the flag is set again.
  state->tools.bFreshEntry = 0;
}

int Application_Velmora_OrbGen_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (event && (event->type == TRELK_EVENT_SELECTORSET || event->type == TRELK_EVENT_LEVELCHANGED))
    Application_Velmora_OrbGen_Process(root);
  return 1;
}

void Application_Velmora_OrbGen_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbGen_State& gen = Area(state);
  // While a job runs, the change is only noted for CompletePreview. Nothing below may happen then:
  // it would replace the running job's return code and parameters.
  if (Application_Velmora_Tool_RestartLater(state, &gen.bGenRedo)) return;
  state->jobReturnCode = VELMORA_JOB_PSFGEN_PREVIEW;
  Velmora_PsfGenParams& p = gen.params;
  p.tube = Application_Velmora_Tool_Selected(root, kForm, TRELK_OBJECT_ID("SlS1"));
  p.aperture = Level(root, TRELK_OBJECT_ID("LvS1")) + 50;
  p.focal = Level(root, TRELK_OBJECT_ID("LvS2")) + 50;
  // The limit keeps a level beyond this build's range from reaching the shift below, where 0 gives
  // 512, 2 gives 2048 and 3 gives 4096.
  const int32_t sizeLevel = std::min<int32_t>(Level(root, TRELK_OBJECT_ID("LvS3")), kVelmora_PsfGen_MaxSizeLevel);
  p.sampleSize = int32_t(1) << (sizeLevel + 9);
  p.vanes = Level(root, TRELK_OBJECT_ID("LvS4"));
  p.vaneThickness = Level(root, TRELK_OBJECT_ID("LvS5"));
  p.vaneBlock = Level(root, TRELK_OBJECT_ID("LvS6"));
  p.obstruction = Level(root, TRELK_OBJECT_ID("LvS7"));
  p.obstructionLevel = Level(root, TRELK_OBJECT_ID("Lv13"));
  p.tubeIntrusion = Level(root, TRELK_OBJECT_ID("LvS<"));
  p.tubeAngle = Level(root, TRELK_OBJECT_ID("LvS="));
  p.colourSpread = Level(root, TRELK_OBJECT_ID("LvS8"));
  p.rimBlocks = Level(root, TRELK_OBJECT_ID("LvS9"));
  p.clips = Level(root, TRELK_OBJECT_ID("LvS:"));
  p.clipSize = Level(root, TRELK_OBJECT_ID("LvS;"));
  Indicators(root, 1);
  Application_Velmora_CommenceNonUIThread(root, Application_Velmora_OrbGen_ProcessThread, nullptr);
}

// Close, Keep and Use: no more control changes, no completion, the running
// preview may finish, the views let go and the images are freed.
static void Freeze(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbGen_State& gen = Area(state);
  // Disconnected first, or a control change during the wait could start another render.
  SetApplet(root, nullptr);
  // With the code cleared, the running job's end triggers no completion. The wait below is needed
  // because freeing the images earlier would take them from under the worker.
  state->jobReturnCode = VELMORA_JOB_NONE;
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The views point at these images, so they are detached before the images are freed.
  for (uint32_t id : {TRELK_OBJECT_ID("Vw01"), TRELK_OBJECT_ID("Vw02")})
    if (TRELK_Object* v = Find(root, id)) TRELK_VelmoraPictureView_SetImage(root, v, nullptr);
  Indicators(root, 0);
  Application_Velmora_Tool_FreeImages({&gen.hGenAperture, &gen.hGenPsf, &gen.hGenApertureView, &gen.hGenPsfView});
  // A restart still pending from the preview must not fire after the form has been left.
  gen.bGenRedo = 0;
}

int Application_Velmora_OrbGen_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtCl"):
      Freeze(root, state);
      Application_Velmora_ToolClose_Leave(root, kForm, false);
      break;
    case TRELK_OBJECT_ID("BtKp"):
      Freeze(root, state);
      break;
    case TRELK_OBJECT_ID("BtUs"):
      // Synth starts with a working copy of the image and a first result, as a tool's launch does.
      if (!Application_Velmora_Tool_MemoryFits(root, Velmora_Tool_ImageBytes(state->hImage, 6))) break;
      // Comes after the memory check, so a refusal leaves the form and its preview working.
      Freeze(root, state);
      // The previous job's completion has not run yet (its code is cleared).
      HOST_Kernel_IsNonUIThreadFinished();
      // Set by hand because the completion that Freeze suppressed did not run.
      state->bReadyForNextUIThread = 1;
      // These fields are shared with the worker and are reset under the lock, so the new job does
      // not begin as cancelled or show old progress.
      HOST_Kernel_Mutex_Lock();
      state->bCancelRequested = 0;
      state->bCancelSeen = 0;
      state->bProgressPosted = 0;
      state->progressPercent = 0;
      HOST_Kernel_Mutex_Unlock();
      // Has to follow Freeze, which sets the code to none.
      state->jobReturnCode = VELMORA_JOB_PSFGEN_TO_SYNTH;
      TRELK_Form_Popup_Progress(root, "Progress", "", TRELK_POPUP_ICON_WAIT, Application_Velmora_CancelButtonHandler, 1,
                                "Cancel");
      // Tells the shared thread function to make the final render instead of a preview, so it must
      // be set before the thread starts. CompleteUse clears it again.
      Area(state).bGenFinal = 1;
      Application_Velmora_CommenceNonUIThread(root, Application_Velmora_OrbGen_ProcessThread, nullptr);
      break;
    case TRELK_OBJECT_ID("BtNw"):
    case TRELK_OBJECT_ID("BtRf"): {
      // Both presets share this code: one restores the values of a fresh entry, the other sets the
      // same controls to zero, except LvS8, which is 100 in both. Aperture, focal length, sample
      // size and Lv13 keep what the user chose.
      const bool spider = button->id == TRELK_OBJECT_ID("BtNw");
      // Where these calls raise change events, the first starts a render and the rest are gathered
      // into one restart with the final values.
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), spider ? 4 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS5"), spider ? 16 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS6"), spider ? 16 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS7"), spider ? 25 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS8"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS9"), spider ? 12 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS:"), spider ? 3 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS;"), spider ? 10 : 0);
      Select(root, TRELK_OBJECT_ID("SlS1"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS<"), spider ? 20 : 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS="), spider ? 120 : 0);
      break;
    }
    default:
      break;
  }
  return 1;
}
