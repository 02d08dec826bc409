// The lens correction's form: launch, its applet (setters and the crop
// choice), the Before/After toggle, Keep and Cancel.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/geometry_frame.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/undo/undo.h"
#include "host/driver.h"
#include "tools/lens/lens.h"
#include "ui/kit/focus.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Drives an interactive preview: a level or selector change gathers the controls into lensJob and
// starts the correction of the current image on a job thread. The job's return code leads to
// Complete, which takes the result as the new working image and records its parameters in
// lensKept. Keep applies those same parameters to the mask and the tracked datasets, so they stay
// aligned with the picture; Cancel frees the working image. A change made during a run only sets
// bLensReprocess, and Complete starts the follow-up run.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSLe");
static const char kLayout[] = "Velmora_OrbLens_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static Velmora_OrbLens_State& Area(Velmora_State* s) { return s->tools.OrbLens; }

static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApLe")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}

static void Complete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLens_State& lens = Area(state);
  if (Application_Velmora_Geometry_Complete(root, kForm, &lens.hLensResult, &lens.hLensWorking, &lens.bLensZoomToFit) ==
      1) {
    // The next run overwrites lensJob, so the parameters behind the accepted image are saved
    // apart; Keep needs exactly these for the mask.
    lens.lensKept = lens.lensJob;
    lens.bLensAccepted = 1;
  }
  // The flag is cleared before the new run starts, because Process may set it again. An applet
  // without a handler means the tool is being left, and then no further run is started.
  if (lens.bLensReprocess) {
    lens.bLensReprocess = 0;
    if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApLe"));
        applet && static_cast<TRELK_Applet*>(applet->type_data)->handler)
      Application_Velmora_OrbLens_Process(root);
  }
}

// Opens the tool only when there is an image. A working image still present from before is reused
// instead of cloned, and a fresh clone is handed to the State only after the form has opened.
void Application_Velmora_OrbLens_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbLens_State& lens = Area(state);
  // The copy is held until the form and its Cancel are in place.
  Velmora_VIB_Held working(lens.hLensWorking ? nullptr : Velmora_VIB_Clone(state->hImage));
  // Process selects this action through jobReturnCode, so it has to be registered before any
  // control can start a run.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_LENS_PREVIEW] = Complete;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  Application_Velmora_Tool_SetButtonHandlers(root, kForm,
                                             {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"),
                                              TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtOr")},
                                             Application_Velmora_OrbLens_ButtonHandler);
  if (working.get()) lens.hLensWorking = working.Take();
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  SetApplet(root, Application_Velmora_OrbLens_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  const uint32_t W = uint32_t(state->hImage->width), H = uint32_t(state->hImage->height);
  // The parameter type admits only four-character ids: four letters and the terminating zero make
  // the array of 5.
  auto setup = [&](const char(&id)[5], TRELK_LevelSetterLabelFn formatter, uint32_t maximum, uint32_t level) {
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID(id)), formatter, maximum, level);
  };
  const auto percent = Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPercentageMinus100;
  // The middle level is neutral, since the mapping subtracts 20000. Level 25000 gives 5000, which
  // Velmora_Lens_Apply scales by 0.0001 to a strength of 0.5.
  setup("LvS1", percent, 40000, 20000);
  setup("LvS2", percent, 40000, 20000);
  setup("LvS9", percent, 40000, 20000);
  // The centre is a pixel position that starts in the middle of the image; the division truncates,
  // so a width of 4001 starts at 2000.
  setup("LvS3", Application_Velmora_LevelSetterLabelHandler_ValueIsPixelOffsetX, W, W / 2);
  setup("LvS4", Application_Velmora_LevelSetterLabelHandler_ValueIsPixelOffsetY, H, H / 2);
  // 500 means no shift and each level is a hundredth of a pixel: level 620 shifts by 1.2 pixels,
  // and the ends 0 and 1000 by -5 and +5.
  setup("LvS5", Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetXMax10, 1000, 500);
  setup("LvS6", Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetYMax10, 1000, 500);
  setup("LvS7", Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetXMax10, 1000, 500);
  setup("LvS8", Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetYMax10, 1000, 500);
  lens.hLensResult = nullptr;
  lens.bLensZoomToFit = 1;
  // The view is given the address of the field, not the image in it, so the field must outlive the
  // view's use of it.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &lens.hLensWorking))
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  state->tools.bFreshEntry = 1;
}

int Application_Velmora_OrbLens_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (!event) return 1;
  if (event->type == TRELK_EVENT_LEVELCHANGED) {
    auto* setter = static_cast<TRELK_Object*>(event->data.object);
    // LvS9 is a master for both strengths. Process reads only LvS1 and LvS2, so the level has to
    // be copied to them before the run starts.
    if (setter && setter == Find(root, TRELK_OBJECT_ID("LvS9"))) {
      const uint32_t both = Level(root, TRELK_OBJECT_ID("LvS9"));
      Application_Velmora_Tool_SetLevel(root, kForm, TRELK_OBJECT_ID("LvS1"), both);
      Application_Velmora_Tool_SetLevel(root, kForm, TRELK_OBJECT_ID("LvS2"), both);
    }
    Application_Velmora_OrbLens_Process(root);
  } else if (event->type == TRELK_EVENT_SELECTORSET) {
    Application_Velmora_OrbLens_Process(root);
  }
  return 1;
}

// Every run corrects the untouched hImage, not the working image, so successive adjustments
// replace one another instead of adding up.
void Application_Velmora_OrbLens_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbLens_State& lens = Area(state);
  // This comes before lensJob is written: the job thread reads that block, and changing it during
  // a run would mix two settings.
  if (Application_Velmora_Tool_RestartLater(state, &lens.bLensReprocess)) return;
  Velmora_LensLevels v{};
  v.red = Level(root, TRELK_OBJECT_ID("LvS1"));
  v.blue = Level(root, TRELK_OBJECT_ID("LvS2"));
  v.cx = Level(root, TRELK_OBJECT_ID("LvS3"));
  v.cy = Level(root, TRELK_OBJECT_ID("LvS4"));
  v.rdx = Level(root, TRELK_OBJECT_ID("LvS5"));
  v.rdy = Level(root, TRELK_OBJECT_ID("LvS6"));
  v.bdx = Level(root, TRELK_OBJECT_ID("LvS7"));
  v.bdy = Level(root, TRELK_OBJECT_ID("LvS8"));
  TRELK_Object* selector = Find(root, TRELK_OBJECT_ID("SlS1"));
  // Without a selector the choice is -1. Only choice 0 crops, so a missing selector means an
  // uncropped result.
  const int32_t choice =
      selector && selector->type == TRELK_TYPE_SELECTOR ? TRELK_Selector_GetSelectedItemIndex(root, selector) : -1;
  lens.lensJob = Velmora_Lens_ParamsFromLevels(v, choice);
  // Set before the start, because no return handler is passed below and the code alone leads the
  // finished job to Complete.
  state->jobReturnCode = VELMORA_JOB_LENS_PREVIEW;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbLens_ProcessThread, nullptr);
}

// Adapts the correction to the callback form the commit takes. The pointer must refer to a
// Velmora_LensParams that lives until the commit returns.
static Velmora_VIB* CorrectWithKept(const Velmora_VIB* image, const void* params) {
  return Velmora_Lens_Apply(image, *static_cast<const Velmora_LensParams*>(params));
}

// The result of a job still pending is dropped by the completion of its code.
static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, false); }

// Serves both Keep and Cancel. The job is stopped first, since it writes the tool's fields. A Keep
// without a working image falls through to the Cancel path.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbLens_State& lens = Area(state);
  // A Keep that gives up gets back what the stop takes (the applet, the view).
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  Application_Velmora_Geometry_StopJob(state);
  if (keep && lens.hLensWorking) {
    // Copied into locals so that the commit can capture them by value; it runs as a job and must
    // not refer to this call's variables.
    const bool accepted = lens.bLensAccepted != 0;
    const Velmora_LensParams kept = lens.lensKept;
    // The working image stays the tool's until the commit is whole.
    return Application_Velmora_Tool_KeepInJob(
        root,
        [root, accepted, kept](Velmora_State* s) {
          // A reference to the State's own pointer, so that clearing it below clears the field
          // itself.
          Velmora_VIB*& image = Area(s).hLensWorking;
          // Nothing corrected yet: the unchanged copy, with mask and tracking carried over.
          if (!accepted) {
            Application_Velmora_SetUndo(s, image, nullptr, 0);
          } else {
            // The mask goes through the same parameters, crop included, so its size and geometry
            // keep matching the image. Without a mask the holder stays empty.
            Velmora_VIB_Held mask(s->hMask ? Velmora_Lens_Apply(s->hMask, kept) : nullptr);
            Application_Velmora_Geometry_Commit(root, s, image, mask.get(), {CorrectWithKept, &kept});
            // Let go only after the commit has returned; until then the holder still owns the
            // corrected mask.
            mask.Take();
          }
          // The image now belongs to the commit, so the tool's pointer is cleared and later
          // clean-up cannot free it.
          image = nullptr;
        },
        Finish);
  }
  Application_Velmora_Tool_FreeImages({&lens.hLensWorking});
  Finish(root);
}

int Application_Velmora_OrbLens_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &Area(state).hLensWorking);
      break;
    default:
      break;
  }
  return 1;
}
