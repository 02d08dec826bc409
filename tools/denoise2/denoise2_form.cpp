// The second denoiser's form: launch from the end of tracking, controls, the
// preview box dragged in the view, the view switches, Full, and Keep / Cancel.
#include <algorithm>
#include <cstdlib>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/tool/keep_job.h"
#include "app/tool/memory_check.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "formats/tiff.h"
#include "image/colour/channel_inherit.h"
#include "image/compose/paste.h"
#include "tools/denoise2/denoise2.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

// Runs the denoiser's form around one shared state, tools.OrbDenoise2. Init fills its images and
// sets the box to the whole picture; a changed control, a finished drag or the Full button then
// leads to Process, which copies controls and box into d.params and starts a background run. The
// return handler moves the job's output into hDenoiseResult, records the parameters as lastRun and
// has UpdateView repaint the preview from that result. Leave ends the tool, either committing the
// result through a job or freeing everything.
constexpr uint32_t kForm = TRELK_OBJECT_ID("FSDv");
const char kLayout[] = "Velmora_OrbDenoise2_MainForm.xml";
constexpr uint32_t kView = TRELK_OBJECT_ID("VwSW");
const char kSupportMapFile[] = "depthmap.tiff";

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }

// Null when there is no root object or the form is not found; Process relies on this to start
// nothing without its form.
TRELK_Object* Form(TRELK_Root* root) {
  return root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
}

// What is shown is known by the address of a state field, not by the image in it, so tests compare
// with &d.hDenoiseSupportView and the image behind a field can be replaced.
Velmora_VIB** Shown(TRELK_Root* root) { return Application_Velmora_Tool_Shown(root, kForm); }
void Show(TRELK_Root* root, Velmora_VIB** image) { Application_Velmora_Tool_Show(root, kForm, image); }

// Takes the corners in either order, so 800, 600, 0, 0 covers an 800 x 600 image. The match is
// exact: a corner one pixel short or beyond makes it false, as does a null image.
bool WholeImage(const int32_t c[4], const Velmora_VIB* image) {
  return image && std::min(c[0], c[2]) == 0 && std::min(c[1], c[3]) == 0 && std::max(c[0], c[2]) == image->width &&
         std::max(c[1], c[3]) == image->height;
}

// These controls matter only in mode 1, the one that uses a support map.
void SupportControls(TRELK_Root* root, bool usable) {
  Application_Velmora_Tool_SetUsableAll(
      root, kForm, {TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS2"), TRELK_OBJECT_ID("LvS4"), TRELK_OBJECT_ID("BtSu")},
      usable);
}

void FreeAll(Velmora_OrbDenoise2_State& d) {
  Application_Velmora_Tool_FreeImages({&d.hDenoiseResult, &d.hDenoisePreview, &d.hDenoiseLastPreview,
                                       &d.hDenoiseSupportView, &d.hDenoiseSupportMap, &d.hDenoiseJobOutput,
                                       &d.hDenoiseChromaRef, &d.hDenoiseLinearRef});
  std::free(d.pDenoiseGainMap);
  std::free(d.pDenoiseModulation);
  // Cleared because the state outlives the form: a later entry or a second call must not meet the
  // freed pointers.
  d.pDenoiseGainMap = d.pDenoiseModulation = nullptr;
}

// The commit of Keep, as its job: the result becomes the image and tracking
// ends; the support map of the kept run is written for other programs
// (replaced whole, never written through a link).
void Commit(Velmora_State* state) {
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  // The map first: a save that gives up for memory leaves the result the tool's.
  if (d.hDenoiseSupportMap) {
    const Velmora_VIB map = Velmora_Denoise2_SupportAsRGB(d.hDenoiseSupportMap);
    // A failed write is only logged; the commit goes on, as the map is a by-product.
    if (!Velmora_VIB_SaveTIFF(&map, kSupportMapFile))
      Application_Velmora_Log_LogToFile("Could not write the support map [depthmap.tiff].\n");
  }
  Application_Velmora_Tool_KeepResult(state, &d.hDenoiseResult);
  state->bTracking = 0;
  state->bSeparateColor = 0;
  // Has to stay last: the support map saved above and the result handed over are both among the
  // images it releases.
  FreeAll(d);
}

// The run is stopped first, before any image it may be using is freed. Keep with a result goes
// through a job, and the form closes only in the callback after Commit; Cancel, or Keep without a
// result, frees and closes at once.
void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  Application_Velmora_ToolClose_Stop(root, kForm, &d.params.bClosing);
  if (keep && d.hDenoiseResult)
    return Application_Velmora_Tool_KeepInJob(root, Commit, [](TRELK_Root* r) {
      Application_Velmora_ToolClose_Leave(r, kForm, true);
      Application_Velmora_MainForm_LightButtons(r, 0);
    });
  FreeAll(d);
  Application_Velmora_ToolClose_Leave(root, kForm, true);
  if (keep) Application_Velmora_MainForm_LightButtons(root, 0);
}

}  // namespace

// Can be entered with images still held from before: an existing result and previews are kept and
// only the empty places are filled, while the linear reference is always loaded anew.
void Application_Velmora_OrbDenoise2_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  // Every copy is had before the tool's area takes any of them: an entry
  // that gives up for memory leaves nothing behind.
  Velmora_VIB_Held result(d.hDenoiseResult ? nullptr : Velmora_VIB_Clone(state->hImage));
  // Borrowed, not owned: it points at the earlier result or at the new clone, and the copies below
  // are made from it.
  const Velmora_VIB* shown = d.hDenoiseResult ? d.hDenoiseResult : result.get();
  Velmora_VIB_Held reference(Application_Velmora_Tool_LoadTrackSlot(root, 3));
  // The linear reference takes its chroma from the second slot when both slots load; otherwise it
  // stays as loaded.
  if (const Velmora_VIB_Held colour(Application_Velmora_Tool_LoadTrackSlot(root, 2)); colour.get()) {
    if (reference.get()) Velmora_VIB_Channel_InheritChromaCIELAB(reference.get(), colour.get());
  }
  // Without the linear slot (or of another size) the image is its own reference: every gain is 1 and
  // nothing is smoothed.
  if (!reference.get() || reference.get()->width != state->hImage->width ||
      reference.get()->height != state->hImage->height) {
    // Lets go of a reference of the wrong size before cloning, so the two are not held together.
    reference.Reset();
    reference.ref() = Velmora_VIB_Clone(state->hImage);
  }
  Velmora_VIB_Held preview(d.hDenoisePreview ? nullptr : Velmora_VIB_Clone(shown));
  Velmora_VIB_Held last(d.hDenoiseLastPreview ? nullptr : Velmora_VIB_Clone(shown));
  Velmora_VIB_Held support(d.hDenoiseSupportView ? nullptr : Velmora_VIB_Clone(shown));
  // From here the held copies pass into the state, and Take ends the local ownership so that each
  // image has one owner.
  if (result.get()) d.hDenoiseResult = result.Take();
  // The old reference must be freed before the next line overwrites its pointer; output left by an
  // earlier run goes with it.
  Application_Velmora_Tool_FreeImages({&d.hDenoiseJobOutput, &d.hDenoiseLinearRef});
  d.hDenoiseLinearRef = reference.Take();
  if (preview.get()) d.hDenoisePreview = preview.Take();
  if (last.get()) d.hDenoiseLastPreview = last.Take();
  if (support.get()) d.hDenoiseSupportView = support.Take();
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  state->controlChangeHandler = Application_Velmora_OrbDenoise2_ControlChangeHandler;
  // The return handler passes the opposite of this flag to EndRun, so one left set from the last
  // closing would affect every run of this entry.
  d.params.bClosing = 0;

  // Levels are raw steps that Process converts, so a row changed here must be matched there. LvS2,
  // for example, is read as level * 0.1 + 1, and LvS3 and LvS5 as half of that formula.
  const Velmora_ToolSetter setups[] = {
      {TRELK_OBJECT_ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels0IsOff, 20, 3},
      {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 40, 10},
      {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractional, 50, 22},
      {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 58},
      {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 999, 5},
      {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 999, 5},
  };
  // Controls get their defaults only while the flag is set. It is set again at the end of Init, so
  // clearing it spares the controls for a single entry.
  if (state->tools.bFreshEntry) {
    Application_Velmora_Tool_SetupSetters(root, kForm, setups);
    Application_Velmora_Tool_Select(root, kForm, TRELK_OBJECT_ID("SlS1"), 1);
  }
  // LvS5 feeds the chroma smoothing, which has nothing to work on in a black-and-white image.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS5")),
                                     !Velmora_VIB_IsBlackAndWhite8Bit(state->hImage));
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"),
       TRELK_OBJECT_ID("BtSu"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtFl")},
      Application_Velmora_OrbDenoise2_ButtonHandler);
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &d.hDenoisePreview)) {
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbDenoise2_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  d.boxStartX = d.boxStartY = 0;
  d.boxEndX = state->hImage->width;
  d.boxEndY = state->hImage->height;
  // There is no result to keep or compare yet. The return handler enables Keep, Before and the
  // support button after a run, and UpdateView enables the last-view and Full buttons.
  Application_Velmora_Tool_SetUsableAll(root, kForm,
                                        {TRELK_OBJECT_ID("BtFl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"),
                                         TRELK_OBJECT_ID("BtLa"), TRELK_OBJECT_ID("BtSu")},
                                        false);
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbDenoise2_ControlChangeHandler(TRELK_Root* root) {
  Application_Velmora_OrbDenoise2_Process(root);
}

// Brings the form into line with the mode, then gives up early if a run has to wait, a cancel is
// pending or the form is gone; only after that does it fill d.params, check memory and start the
// job.
void Application_Velmora_OrbDenoise2_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  const int32_t mode = Application_Velmora_Tool_Selected(root, kForm, TRELK_OBJECT_ID("SlS1"));
  // Compared with the last completed run, so the form follows a new mode at once, without waiting
  // for its result.
  if (mode != d.lastRun.denoiseMode) {
    SupportControls(root, mode == 1);
    if (mode != 1) {
      // Leaves the support view, because the other modes have no map to show.
      Show(root, &d.hDenoisePreview);
      Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, "&language-buttonafter;", "&language-buttonlast;");
    }
    Application_Velmora_Tool_DrawIfActive(root, Form(root));
  }
  // Must come before d.params is written: a running job reads those fields. The request is noted
  // in bRestartPending, which the return handler passes to EndRun together with this function.
  if (Application_Velmora_Tool_RestartLater(state, &d.params.bRestartPending)) return;
  if (state->bCancelRequested || !Form(root)) return;
  // The job reads only this copy of the controls and the box.
  Velmora_Denoise2Params& p = d.params;
  const double keepLevel = 100.0 - Level(root, TRELK_OBJECT_ID("LvS1"));
  // Level 58 leaves 42, and 42 * 42 * 0.01 = 17.64; level 0 gives 100 and level 100 gives 0.
  // Squaring makes the steps finer towards the top of the range.
  p.blendAmount = keepLevel * keepLevel * 0.01;
  // Never below 1. Level 10 gives base 2, so the six blurs of the support map run from 2 to 64.
  p.supportScaleBase = Level(root, TRELK_OBJECT_ID("LvS2")) * 0.1 + 1;
  p.lumaSmoothing = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.05 + 0.5;
  p.supportGamma = Level(root, TRELK_OBJECT_ID("LvS4")) * 0.1;
  p.chromaSmoothing = Level(root, TRELK_OBJECT_ID("LvS5")) * 0.05 + 0.5;
  p.supportGrowPasses = Level(root, TRELK_OBJECT_ID("LvS6"));
  p.denoiseMode = mode;
  // Stored as dragged, not sorted, so readers of jobBox have to accept the corners in either
  // order.
  p.jobBox[0] = d.boxStartX, p.jobBox[1] = d.boxStartY, p.jobBox[2] = d.boxEndX, p.jobBox[3] = d.boxEndY;
  // Added to the flag rather than assigned: a cancelled run leaves it set, and its box change must
  // still reach the next job.
  p.bJobBoxChanged |= d.bBoxChanged;
  d.bBoxChanged = 0;
  // Comes after the parameters are filled because the estimate depends on them. On refusal no run
  // starts, and the box change stays recorded for the next attempt.
  if (!Application_Velmora_Tool_MemoryFits(root, Velmora_Denoise2_JobBytes(state),
                                           "There is not enough memory to denoise this preview box. Please close "
                                           "other programs, or make the preview box smaller, and try again."))
    return;
  Application_Velmora_Tool_StartRun(root, Find(root, kView), Application_Velmora_OrbDenoise2_ProcessThread,
                                    Application_Velmora_OrbDenoise2_Realtime_NonUIThreadReturnHandler);
}

// Moves the current preview to the last one, then redraws the preview from the result and shades
// the box. It runs on each step of a drag as well as after a job.
void Application_Velmora_OrbDenoise2_UpdateView(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  if (d.hDenoisePreview) {
    if (d.hDenoiseLastPreview) {
      // The new copy first: a give-up leaves the last one as it was.
      Velmora_VIB_Held last(Velmora_VIB_Clone(d.hDenoisePreview));
      Velmora_VIB_Free(d.hDenoiseLastPreview);
      d.hDenoiseLastPreview = last.Take();
      Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtLa")), true);
    }
    // The shading alters the preview's own pixels, so it has to start from the unshaded result;
    // otherwise a second pass would darken three quarters to nine sixteenths.
    Velmora_VIB_Paste(d.hDenoisePreview, d.hDenoiseResult ? d.hDenoiseResult : state->hImage, 0, 0);
    const int32_t corners[4] = {d.boxStartX, d.boxStartY, d.boxEndX, d.boxEndY};
    Velmora_Denoise2_Shade(d.hDenoisePreview, corners, d.bBoxDragging != 0);
  }
  const int32_t corners[4] = {d.boxStartX, d.boxStartY, d.boxEndX, d.boxEndY};
  // Full has nothing to do when the box already covers the image.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtFl")), !WholeImage(corners, state->hImage));
  Application_Velmora_Tool_DrawIfActive(root, Find(root, kView));
}

// The pen's first point fixes the start corner and later events move only the end corner, so the
// box may run in any direction. Moves just redraw; lifting the pen starts the job.
void Application_Velmora_OrbDenoise2_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                                int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  switch (eventType) {
    case TRELK_EVENT_PENDOWN:
      d.boxStartX = d.boxEndX = x;
      d.boxStartY = d.boxEndY = y;
      d.bBoxDragging = 1;
      Application_Velmora_OrbDenoise2_UpdateView(root);
      break;
    case TRELK_EVENT_PENMOVE:
      d.boxEndX = x, d.boxEndY = y;
      d.bBoxDragging = 1;
      Application_Velmora_OrbDenoise2_UpdateView(root);
      break;
    case TRELK_EVENT_PENUP:
      d.boxEndX = x, d.boxEndY = y;
      // Cleared before the redraw so that the box changes from the drag tint to the darkened
      // surround.
      d.bBoxDragging = 0;
      Application_Velmora_OrbDenoise2_UpdateView(root);
      // Set before Process, which passes it on to the job and clears it, or leaves it standing if
      // the run has to wait.
      d.bBoxChanged = 1;
      Application_Velmora_OrbDenoise2_Process(root);
      break;
    default:
      break;
  }
}

// Takes over when the job has ended. A cancelled run loses its output and leaves lastRun as it
// was; both outcomes reach EndRun, so a waiting request is not lost.
void Application_Velmora_OrbDenoise2_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&d.hDenoiseJobOutput});
  } else {
    // Cleared before the copy, so lastRun does not carry the flag either. Only a completed run
    // clears it.
    d.params.bJobBoxChanged = 0;
    d.lastRun = d.params;
    Application_Velmora_Tool_TakeJobResult(&d.hDenoiseJobOutput, &d.hDenoiseResult);
    TRELK_Object* form = Form(root);
    // The result is taken even when the form is not the active one; only the drawing and the
    // buttons are skipped.
    if (form && form == root->active_object) {
      Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, "&language-buttonbefore;", "&language-buttonlast;");
      // A user looking at the support map stays there; any other view changes to the new preview.
      if (Shown(root) != &d.hDenoiseSupportView) Show(root, &d.hDenoisePreview);
      // Judged by the box the job ran with, since the one on screen may have been dragged since.
      // Its first corner must also be 0, 0, the order that Init and Full set.
      Application_Velmora_Tool_SetUsable(
          root, Find(root, TRELK_OBJECT_ID("BtKp")),
          WholeImage(d.lastRun.jobBox, state->hImage) && d.lastRun.jobBox[0] == 0 && d.lastRun.jobBox[1] == 0);
      Application_Velmora_OrbDenoise2_UpdateView(root);
      Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), true);
      if (d.lastRun.denoiseMode == 1)
        Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtSu")), true);
    }
  }
  Application_Velmora_Tool_EndRun(root, Find(root, kView), &d.params.bRestartPending, !d.params.bClosing,
                                  Application_Velmora_OrbDenoise2_Process);
}

// Returns 1 on every path. Keep and Cancel are tried first and end in Leave; ids without a case of
// their own go to the zoom handler.
int Application_Velmora_OrbDenoise2_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  Velmora_VIB** shown = Shown(root);
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      Application_Velmora_Tool_SwitchView(root, kForm, button, &d.hDenoisePreview, &d.hDenoiseLastPreview);
      break;
    case TRELK_OBJECT_ID("BtSu"):
      // Works as a toggle: from the support map back to the preview, from any other view to the
      // map.
      Show(root, shown == &d.hDenoiseSupportView ? &d.hDenoisePreview : &d.hDenoiseSupportView);
      Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, "&language-buttonafter;", "&language-buttonlast;");
      break;
    case TRELK_OBJECT_ID("BtFl"):
      // Sets the same box as Init, then follows the steps of a lifted pen: mark the change,
      // redraw, run. A completed run over this box is what makes Keep usable.
      d.boxStartX = d.boxStartY = 0;
      d.boxEndX = state->hImage ? state->hImage->width : 0;
      d.boxEndY = state->hImage ? state->hImage->height : 0;
      d.bBoxChanged = 1;
      Application_Velmora_OrbDenoise2_UpdateView(root);
      Application_Velmora_OrbDenoise2_Process(root);
      break;
    default:
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
  }
  return 1;
}
