// Develop's form: launch, controls, the stretch question, its buttons and
// the return of its job.
#include <algorithm>
#include <cstring>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "tools/curve/curve.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Runs the Develop form: setters are turned into job parameters, a worker makes the stretched
// image, and the result goes to the view and, on Keep, into the image. Control changes call
// Process, which either starts a run or leaves bCurveRedo for the return handler to start one
// later. That handler moves the job's images into hCurveResult and hCurveTrackingResult and
// decides whether Keep is usable. When a tracked image was stretched before, the answer to a
// question sets how the next run treats it, and the answer's handler waits for the running job
// before it changes anything.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCu");
static const char kLayout[] = "Velmora_OrbCurve_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}

// Opposite of the range * 0.1 that Commit stores: level 25 is saved as 2.5 and comes back as 25.
// Negative values start at 0.
static uint32_t RangeDefault(const Velmora_State* state) {
  return uint32_t(std::max(0, int32_t(state->sharedFilterLevel * 10)));
}

void Application_Velmora_OrbCurve_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  // The copy is held until the form and its Cancel are in place.
  Velmora_VIB_Held result(Velmora_VIB_Clone(state->hImage));
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtDe"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"),
       TRELK_OBJECT_ID("BtRs"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtOr")},
      Application_Velmora_OrbCurve_ButtonHandler);
  // The old result is freed only after the form has opened; on a failed open the held clone is
  // released and the earlier result stays.
  Velmora_VIB_Free(cu.hCurveResult);
  cu.hCurveResult = result.Take();
  cu.hCurveTrackingResult = nullptr;
  state->controlChangeHandler = Application_Velmora_OrbCurve_ControlChangeHandler;

  Velmora_Curve_ForgetSource(state);
  // The tracking slots and the grey flag are made by the first job.
  Application_Velmora_Tool_FreeImages({&cu.hCurveLinear, &cu.hCurvePreviousStretch});
  cu.bCurvePrepared = 0;
  cu.bCurveAsIs = 0;
  if (state->bTracking) {
    // The question is asked only when tracking is on and the image has been stretched. Button
    // order fixes the index the handler gets: 0 redoes, 1 stretches as is.
    if (state->bStretched)
      TRELK_Form_Popup(root, "Previously Stretched",
                       "You have applied a global stretch before, using Develop or Auto Develop. Would you like to "
                       "re-do a global stretch (keeping any local stretching you did after the previous one intact), "
                       "or would you like to simply stretch the image as it currently is?",
                       TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbCurve_StretchChoiceButtonHandler, 2,
                       "Redo global stretch", "Stretch the image as-is");
  }

  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI2")));
  // Keep stays off until the return handler has a finished result, since hCurveResult is so far a
  // plain copy of the image.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), false);
  cu.hCurveJobResult = nullptr;

  if (state->tools.bFreshEntry) {
    using namespace std;
    // The two numbers are the highest level and the starting level; Reset writes the same starting
    // levels, so change both together.
    const Velmora_ToolSetter setups[] = {
        {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100, 1000, 100},
        {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 50, 0},
        {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPercentage0IsOff, 10000,
         0},
        {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 100},
        {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 100},
        {TRELK_OBJECT_ID("LvS7"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 100},
        {TRELK_OBJECT_ID("LvS8"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 5},
        {TRELK_OBJECT_ID("LvS9"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum0IsOff,
         190, RangeDefault(state)},
    };
    Application_Velmora_Tool_SetupSetters(root, kForm, setups);
    Application_Velmora_Tool_Select(root, kForm, TRELK_OBJECT_ID("SlS1"), 0);
  } else {
    Application_Velmora_OrbCurve_Process(root);
  }

  Application_Velmora_Tool_SetUsableAll(
      root, kForm, {TRELK_OBJECT_ID("LvS5"), TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS7")}, !state->bMono);

  // The view gets the address of hCurveResult, so the image the return handler puts there later is
  // the one it shows.
  Application_Velmora_Tool_AttachView(root, kForm, &cu.hCurveResult);
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbCurve_StretchChoiceButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // Waits for the worker first: it may be reading the linear source that index 1 frees below.
  Application_Velmora_Tool_CancelAndWait(state);
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  if (index == 0) {
    cu.bCurveRedoGlobal = 1;
  } else if (index == 1) {
    // The next job takes a copy of the image as its linear source.
    Velmora_VIB_Free(cu.hCurveLinear);
    cu.hCurveLinear = nullptr;
    cu.bCurveAsIs = 1;
    Velmora_Curve_ForgetSource(state);
  }
  // The present result belongs to the earlier choice, so it must not be kept; the return handler
  // turns Keep on again.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), false);
  Application_Velmora_OrbCurve_Process(root);
}

void Application_Velmora_OrbCurve_ControlChangeHandler(TRELK_Root* root) { Application_Velmora_OrbCurve_Process(root); }

void Application_Velmora_OrbCurve_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  // If a job is still running the request is only noted, and the return handler calls this again.
  // The levels are read then, so several quick changes end in one run with the last values.
  if (Application_Velmora_Tool_RestartLater(state, &cu.bCurveRedo)) return;
  cu.curvePedestal = Level(root, TRELK_OBJECT_ID("LvS2")) * 0.01;
  cu.curveGammaLevel = int32_t(Level(root, TRELK_OBJECT_ID("LvS1")));
  // The factor is 10/1001, so the highest level, 10000, becomes about 99.9 and stays below 100.
  cu.curveDdpLevel = Level(root, TRELK_OBJECT_ID("LvS4")) * 0.00999000999000999;
  // The setters run in reverse colour order: LvS7 is red, LvS6 green, LvS5 blue.
  cu.curveWeightRed = int32_t(Level(root, TRELK_OBJECT_ID("LvS7")));
  cu.curveWeightGreen = int32_t(Level(root, TRELK_OBJECT_ID("LvS6")));
  cu.curveWeightBlue = int32_t(Level(root, TRELK_OBJECT_ID("LvS5")));
  cu.curveShadowFactor = Level(root, TRELK_OBJECT_ID("LvS8")) * 0.01;
  // Level 0 gives radius 0.5, level 1 gives 0.55 and level 190 gives 10.
  cu.curveRangeRadius = 0.05 * Level(root, TRELK_OBJECT_ID("LvS9")) + 0.5;
  TRELK_Object* sel = Find(root, TRELK_OBJECT_ID("SlS1"));
  cu.curveRangeMode = Application_Velmora_Tool_Selected(root, kForm, TRELK_OBJECT_ID("SlS1"));

  // A radius of 0.5 means off. The exact comparison holds, because level 0 adds exactly nothing to
  // it.
  const bool range = cu.curveRangeRadius != 0.5;
  Application_Velmora_Tool_SetUsable(root, sel, range);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS8")), range);
  // BtDe works from the finished result, so it is off during a run; the return handler turns it on
  // when no redo is waiting.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtDe")), false);

  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbCurve_ProcessThread,
                                    Application_Velmora_OrbCurve_NonUIThreadReturnHandler);
}

// Takes over what the worker left, then either starts the postponed run or releases BtDe. The view
// and histogram are drawn only while the form is the active object, but images and buttons are
// updated regardless.
void Application_Velmora_OrbCurve_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, kForm);
  const bool active = form && form == root->active_object;
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    // A cancelled run drops its own images, and hCurveResult keeps the last complete result.
    Application_Velmora_Tool_FreeImages({&cu.hCurveJobResult, &cu.hCurveJobTracking});
  } else {
    Application_Velmora_Tool_TakeJobResult(&cu.hCurveJobResult, &cu.hCurveResult);
    Application_Velmora_Tool_TakeJobResult(&cu.hCurveJobTracking, &cu.hCurveTrackingResult);
    // Redoing the global stretch also needs the tracking image, because Commit passes it on to be
    // saved in the slot; without it Keep stays off.
    const bool keep = cu.hCurveResult && (!cu.bCurveRedoGlobal || cu.hCurveTrackingResult);
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), keep);
    if (active) {
      if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, view);
      TRELK_Object* hist = Find(root, TRELK_OBJECT_ID("HsCl"));
      auto* h =
          hist && hist->type == TRELK_TYPE_HISTOGRAM ? static_cast<TRELK_VelmoraHistogram*>(hist->type_data) : nullptr;
      if (h) {
        h->curve_count = 3;
        // One histogram is copied to the three curves. The copy stops at the widget's bin count or
        // at 256 bins, whichever is smaller, and a missing curve is skipped.
        for (int c = 0; c < 3; ++c)
          for (int32_t k = 0; h->curves[c] && k < h->bin_count && k < 256; ++k)
            h->curves[c][k] = float(cu.curveHistogram[k]);
        TRELK_Object_Draw(root, hist);
      }
    }
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), true);
  }
  Application_Velmora_SetProcessingIndicator(root, Find(root, TRELK_OBJECT_ID("VwSW")), 0);
  if (cu.bCurveRedo) {
    // Cleared before the call, since Process passes the same flag on and may need it set again.
    cu.bCurveRedo = 0;
    Application_Velmora_OrbCurve_Process(root);
  } else {
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtDe")), true);
  }
}

static void FreeAll(Velmora_OrbCurve_State& cu) {
  Application_Velmora_Tool_FreeImages({&cu.hCurveResult, &cu.hCurveTrackingResult, &cu.hCurveJobResult,
                                       &cu.hCurveJobTracking, &cu.hCurveLinear, &cu.hCurvePreviousStretch});
}

// The commit of Keep, as its job: the result becomes the image; with tracking
// on, slot 4 the new global stretch, or the image when it was not stretched.
static void Commit(TRELK_Root* root, Velmora_State* state, uint32_t range) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  const int32_t trackMask = Application_Velmora_Tool_StretchSlotMask(state, cu.bCurveRedoGlobal);
  // The result stays the tool's until the commit is whole.
  Application_Velmora_SetUndo(state, cu.hCurveResult, nullptr, trackMask);
  Application_Velmora_Tool_SaveStretchSlot(root, state, cu.bCurveRedoGlobal, cu.hCurveTrackingResult);
  // The image now belongs to the state; without this FreeAll would free it.
  cu.hCurveResult = nullptr;
  state->sharedFilterLevel = float(range * 0.1);
  // Set after SaveStretchSlot, which depends on whether the image was already stretched.
  state->bStretched = 1;
  FreeAll(cu);
}

static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, true); }

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  // Read while the form is still up and captured by value, as the commit runs later in a job.
  const uint32_t range = Level(root, TRELK_OBJECT_ID("LvS9"));
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // Keep with no result falls through and closes like Cancel.
  if (keep && cu.hCurveResult)
    return Application_Velmora_Tool_KeepInJob(
        root, [root, range](Velmora_State* s) { Commit(root, s, range); }, Finish);
  FreeAll(cu);
  Finish(root);
}

int Application_Velmora_OrbCurve_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtDe"):
      if (cu.hCurveResult) {
        double mode = 0;
        // The mode is measured on the stretched result, so the gamma and digital-development
        // levels go along for AutoDdpLevel to compute the new one.
        Velmora_VIB_MeanMedianMode(cu.hCurveResult, nullptr, nullptr, &mode);
        SetLevel(root, TRELK_OBJECT_ID("LvS4"),
                 Velmora_Curve_AutoDdpLevel(mode, Level(root, TRELK_OBJECT_ID("LvS1")),
                                            Level(root, TRELK_OBJECT_ID("LvS4"))));
      }
      break;
    case TRELK_OBJECT_ID("BtOr"):
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &cu.hCurveResult);
      break;
    case TRELK_OBJECT_ID("BtRs"):
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS2"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS5"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS6"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS7"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS8"), 5);
      SetLevel(root, TRELK_OBJECT_ID("LvS9"), RangeDefault(state));
      Application_Velmora_Tool_Select(root, kForm, TRELK_OBJECT_ID("SlS1"), 0);
      break;
    case TRELK_OBJECT_ID("BtZ+"):
    case TRELK_OBJECT_ID("BtZ-"):
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
    default:
      break;
  }
  return 1;
}
