// The colour tool's launch job: the tracked colours, the before view's
// max-RGB map and, on a fresh launch, the data analysis that sets the saturation
// and bias setters' ranges are made off the UI thread; its completion hands
// them to the form and starts the first run.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/tracking.h"
#include "image/analysis/stats.h"
#include "tools/color/color.h"
#include "ui/kit/object.h"
#include "ui/widgets/picture_view.h"

// The launch is split between two threads. PrepareThread writes its images to the hColorPrep
// fields alone, and PrepareReturnHandler, back on the UI thread, moves them to the fields the
// views and later runs use, so a stopped launch leaves those untouched. bColorSetupPending links
// both halves: the thread runs the analysis while it is set, and the handler clears it once the
// launch succeeds. Setting bColorPrepared is what lets Process run.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCo");

// A tracking slot as RGB for the analysis and the before view; the current
// image when the slot cannot be read.
static Velmora_VIB* SlotOrImage(const Velmora_State* state, int slot) {
  Velmora_VIB* image = Application_Velmora_Track_Load_Internal(nullptr, slot, state->trackingGeneration, 1);
  // Width and height alone are compared here, while LoadSlot also refuses a longer stride. The
  // return below depends on the rejected image's pointer reading null after the free.
  if (image && (image->width != state->hImage->width || image->height != state->hImage->height)) {
    Application_Velmora_Tool_FreeImages({&image});
  }
  return image ? image : Velmora_VIB_Clone(state->hImage);
}

// Reports the step out of 4 first, then tells whether the job must end. What was prepared up to
// then stays in place for the return handler to free.
static bool Stopped(Velmora_State* state, int32_t step) {
  Application_Velmora_ThreadStatus(state, step, 4);
  return Application_Velmora_Tool_JobCancelled(state);
}

void Application_Velmora_OrbColor_PrepareThread(void* context) {
  Velmora_State* state = static_cast<Velmora_State*>(context);
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  const bool tracking = state->bTracking != 0;
  if (sc.bColorSetupPending) {
    Velmora_VIB* analysed = tracking ? SlotOrImage(state, 5) : Velmora_VIB_Clone(state->hImage);
    double s = 0, g = 1;
    Velmora_Color_Analyse(analysed, &s, &g);
    Velmora_VIB_Free(analysed);
    sc.colorAnalysedSaturation = s;
    sc.colorAnalysedRatio = g;
  }
  if (Stopped(state, 1)) return;
  // Skipped when a map already exists, live or prepared. Without separate colour the map is made
  // straight from the current image, with no copy.
  if (!sc.hColorBeforeMaxRGB && !sc.hColorPrepBeforeMaxRGB) {
    Velmora_VIB* before = state->bSeparateColor ? SlotOrImage(state, 5) : nullptr;
    sc.hColorPrepBeforeMaxRGB = Velmora_VIB_MaxRGBMap(before ? before : state->hImage);
    Velmora_VIB_Free(before);
  }
  if (Stopped(state, 2)) return;
  // Comes last, and the return handler takes a missing source as a launch that did not finish.
  if (!sc.hColorPrepSource)
    sc.hColorPrepSource =
        tracking ? Application_Velmora_OrbColor_LoadSlot(state, 5, 1) : Velmora_VIB_Clone(state->hImage);
  if (Stopped(state, 3)) return;
  Application_Velmora_ThreadStatus(state, 4, 4);
}

// Also called after the hand-over, so it relies on the moved pointers having been cleared;
// otherwise it would free images now in use.
void Application_Velmora_OrbColor_FreePrepared(Velmora_OrbColor_State& sc) {
  Application_Velmora_Tool_FreeImages({&sc.hColorPrepBeforeMaxRGB, &sc.hColorPrepSource});
}

// The fresh launch's setters whose ranges come from the analysis.
static void SetupAnalysedSetters(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  const bool tracking = state->bTracking != 0;
  Application_Velmora_Tool_SetupSetter(root, Application_Velmora_Tool_Find(root, kForm, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage,
                                       Velmora_Color_SaturationMaximum(sc.colorAnalysedSaturation),
                                       tracking ? 200 : 100);
  // The three bias setters share one maximum, derived from the analysed ratio, and start at 0.
  for (uint32_t id : {TRELK_OBJECT_ID("LvS7"), TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS5")})
    Application_Velmora_Tool_SetupSetter(root, Application_Velmora_Tool_Find(root, kForm, id),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100100Minimum,
                                         Velmora_Color_BiasMaximum(sc.colorAnalysedRatio), 0);
}

void Application_Velmora_OrbColor_PrepareReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  TRELK_Object* view = Application_Velmora_Tool_Find(root, kForm, TRELK_OBJECT_ID("VwSW"));
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  // The request is consumed even when the source is missing too. Leaving here keeps
  // bColorSetupPending set, so the next launch job analyses again.
  if (Application_Velmora_Tool_TakeCancelRequest(state) || !sc.hColorPrepSource) {
    Application_Velmora_OrbColor_FreePrepared(sc);
    return;
  }
  Application_Velmora_Tool_TakeJobResult(&sc.hColorPrepSource, &sc.hColorSource);
  // Till the first result the after views show the image itself.
  if (!sc.hColorDisplayed) sc.hColorDisplayed = state->hImage;
  if (!sc.hColorAfterMaxRGB) sc.hColorAfterMaxRGB = state->hImage;
  if (!sc.hColorBeforeMaxRGB)
    Application_Velmora_Tool_TakeJobResult(&sc.hColorPrepBeforeMaxRGB, &sc.hColorBeforeMaxRGB);
  Application_Velmora_OrbColor_FreePrepared(sc);
  sc.bColorPrepared = 1;
  // Only a view still bound to the current image is switched. It is given the address of
  // hColorDisplayed, not the image, so later results show through the same pointer.
  if (view && view->type == TRELK_TYPE_PICTUREVIEW && sc.hColorDisplayed &&
      static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image == &state->hImage) {
    TRELK_VelmoraPictureView_SetImage(root, view, &sc.hColorDisplayed);
    Application_Velmora_Tool_DrawIfActive(root, view);
  }
  // Must precede Process, which reads its levels from these setters.
  if (sc.bColorSetupPending) {
    sc.bColorSetupPending = 0;
    SetupAnalysedSetters(root, state);
  }
  if (!state->continuation) {
    Application_Velmora_OrbColor_UpdateControls(root);
    Application_Velmora_OrbColor_Process(root);
  }
}
