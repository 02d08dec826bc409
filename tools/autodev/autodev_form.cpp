// AutoDev's form: launch, controls, region drag, the stretch question, and
// Keep / Cancel.
#include <algorithm>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "tools/autodev/autodev.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSAD");
static const char kLayout[] = "Velmora_OrbAutodev_MainForm.xml";
static const char kNoRoIText[] = "Click and drag to define an optional Region Of Interest (RoI) for optimization.";
static const char kRoIText[] = "A Region Of Interest (RoI) is active. You can click 'No RoI' to reset RoI.";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
static void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, v);
}
static Velmora_OrbAutodev_State& Area(Velmora_State* s) { return s->tools.OrbAutodev; }

// Opens the form without computing anything itself. The setters filled in here report their
// changes to ControlChangeHandler, which starts the first job. Without an image nothing is opened.
void Application_Velmora_OrbAutodev_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbAutodev_State& ad = Area(state);
  const int32_t W = state->hImage->width, H = state->hImage->height;
  // Until the first job's preview the image itself stands for the result and
  // is shown; the view's copy, the tracking slots and the grey flag are made
  // by that job.
  ad.hAutodevResult = ad.hAutodevView = ad.hAutodevJobView = nullptr;
  ad.hAutodevNewStretch = nullptr;
  ad.bAutodevPrepared = 0;
  ad.bAutodevAsIs = 0;

  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;

  // Asked only with tracking on, while the other notice below appears only with tracking off, so
  // the two popups never come together.
  bool ask = false;
  ad.hAutodevLinear = ad.hAutodevPrevStretch = nullptr;
  if (state->bTracking) ask = state->bStretched != 0;
  state->controlChangeHandler = Application_Velmora_OrbAutodev_ControlChangeHandler;

  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI0")));

  // Provisional values: Process overwrites them with the levels of the four region setters, which
  // run to the last pixel, not to W and H.
  ad.autodevRoI[0] = 0, ad.autodevRoI[1] = 0, ad.autodevRoI[2] = W, ad.autodevRoI[3] = H;
  // Keep and the before/after button have nothing to act on until NonUIThreadReturnHandler has
  // taken over a result and enables them.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), false);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), false);
  ad.hAutodevJobResult = nullptr;

  using namespace std;
  // Highest pixel index, 1279 for a width of 1280. The max keeps a width of 0 from wrapping to a
  // huge unsigned value.
  const uint32_t mx = uint32_t(max(W - 1, 0)), my = uint32_t(max(H - 1, 0));
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, mx, 0);
  // LvS3 and LvS4 hold the first corner and start at 0; LvS5 and LvS6 hold the opposite corner and
  // start at the last pixel, so the region begins as the whole image.
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, my, 0);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS5")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsPlus1AndNegX, mx, mx);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS6")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsPlus1AndNegY, my, my);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 15);
  // Process turns this level into a sigma of level * 0.05 + 0.5, so 0 gives 0.5 and 490 gives 25.
  Application_Velmora_Tool_SetupSetter(
      root, Find(root, TRELK_OBJECT_ID("LvS1")),
      Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum0IsOff, 490, 0);
  // Hundredths: the starting 100 is a gamma of 1.0 and the top of 1000 is 10.0.
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS7")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100, 1000, 100);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS8")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 50);
  // The kept region, for an image of the size it was kept on: x0, x1, y0, y1.
  const int32_t* kept = state->autodevPersistent;
  // A region kept on an image of another size could lie outside this one, so both sizes must
  // match. Commit stores a size of 0 when there is no image, and the test of W keeps that record
  // from being used.
  if (kept[4] == W && kept[5] == H && W > 0) {
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), uint32_t(kept[0]));
    SetLevel(root, TRELK_OBJECT_ID("LvS5"), uint32_t(kept[1]));
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), uint32_t(kept[2]));
    SetLevel(root, TRELK_OBJECT_ID("LvS6"), uint32_t(kept[3]));
  }

  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtZ-"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtRs"), TRELK_OBJECT_ID("BtAl")},
      Application_Velmora_OrbAutodev_ButtonHandler);
  // The view is given the address of the image pointer, not the image, so it follows whatever the
  // pointer holds later. NonUIThreadReturnHandler moves it to hAutodevView once the first job has
  // made that copy.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &state->hImage)) {
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbAutodev_TapHandler);
    TRELK_Object_Draw(root, view);
  }

  // The order of the two button texts fixes the index StretchChoiceButtonHandler receives: 0
  // redoes the global stretch, 1 stretches the image as it is.
  if (ask)
    TRELK_Form_Popup(root, "Previously Stretched",
                     "You have applied a global stretch before, using Develop or Auto Develop. Would you like to "
                     "re-do a global stretch (keeping any local stretching you did after the previous one intact), or "
                     "would you like to simply stretch the image as it currently is?",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbAutodev_StretchChoiceButtonHandler, 2,
                     "Redo global stretch", "Stretch the image as-is");
  if (!state->bTracking)
    TRELK_Form_Popup(root, "Already stretched data",
                     "You have indicated that this image has been already stretched and is no longer linear. Please "
                     "note that AutoDev works best on data that is still linear.",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
  state->tools.bFreshEntry = 1;
}

// Answers the popup of Init; an index other than 0 or 1 changes nothing, and the job already
// started goes on with its settings.
void Application_Velmora_OrbAutodev_StretchChoiceButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (index != 0 && index != 1)) return;
  // The job started at launch may still be reading the linear source freed below, so it has to be
  // over first.
  Application_Velmora_Tool_CancelAndWait(state);
  Velmora_OrbAutodev_State& ad = Area(state);
  if (index == 0) {
    ad.bAutodevRedoStretch = 1;
  } else {
    // The next job takes a copy of the image as its linear source.
    Velmora_VIB_Free(ad.hAutodevLinear);
    // Cleared so that neither the next job nor FreeAll meets the freed image.
    ad.hAutodevLinear = nullptr;
    ad.bAutodevAsIs = 1;
  }
  // A result on show was made before this choice, so Keep waits for the one made under it.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), false);
  Application_Velmora_OrbAutodev_Process(root);
}

void Application_Velmora_OrbAutodev_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  // The launch's set-up and the region buttons change several setters at
  // once: only the last change redraws and starts the job.
  if (!state || state->continuation || Application_Velmora_Tool_ControlChangePending(root)) return;
  Application_Velmora_OrbAutodev_UpdateView(root);
  Application_Velmora_OrbAutodev_Process(root);
}

// Reads the controls into the tool's state and starts one run. While a run is active it asks that
// run to stop and sets bAutodevReprocess instead, and NonUIThreadReturnHandler calls it again
// afterwards. However many changes arrive in between, one new run follows, with the levels of that
// moment.
void Application_Velmora_OrbAutodev_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbAutodev_State& ad = Area(state);
  if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
    Application_Velmora_RequestCancel(state);
    // With a continuation set no rerun is noted, and the return handler tests for one again before
    // it restarts.
    if (!state->continuation) ad.bAutodevReprocess = 1;
    return;
  }
  // A cancel request not yet taken, a form without its view or a missing image each mean there is
  // nothing to start.
  if (state->bCancelRequested || !Find(root, TRELK_OBJECT_ID("VwSW")) || !state->hImage) return;
  // Level 15 becomes a weight of 0.15.
  ad.autodevOutsideRoIWeight = Level(root, TRELK_OBJECT_ID("LvS2")) / 100.0;
  ad.autodevDetailSigma = Level(root, TRELK_OBJECT_ID("LvS1")) * 0.05 + 0.5;
  ad.autodevFinalPassAmount = Level(root, TRELK_OBJECT_ID("LvS8")) / 100.0;
  ad.autodevGamma = Level(root, TRELK_OBJECT_ID("LvS7")) / 100.0;
  // The order is x0, y0, x1, y1, matching autodevRoI; the persistent record uses x0, x1, y0, y1
  // instead.
  const uint32_t ids[4] = {TRELK_OBJECT_ID("LvS3"), TRELK_OBJECT_ID("LvS4"), TRELK_OBJECT_ID("LvS5"),
                           TRELK_OBJECT_ID("LvS6")};
  // A drag rewrites autodevRoI while a job may be running, so the job's region is a second copy
  // that the pen handlers leave alone.
  for (int k = 0; k < 4; ++k) ad.autodevRoI[k] = ad.autodevJobRoI[k] = int32_t(Level(root, ids[k]));

  const int32_t W = state->hImage->width, H = state->hImage->height;
  // Corners are inclusive and may be in either order after a drag, hence min and max. On a width
  // of 1280, corners 1279 and 0 span the whole width because 1279 + 1 == 1280.
  const bool whole =
      std::min(ad.autodevRoI[0], ad.autodevRoI[2]) == 0 && std::max(ad.autodevRoI[0], ad.autodevRoI[2]) + 1 == W &&
      std::min(ad.autodevRoI[1], ad.autodevRoI[3]) == 0 && std::max(ad.autodevRoI[1], ad.autodevRoI[3]) + 1 == H;
  // With the whole image as region there is no outside to weigh and no region to reset, so both
  // controls are switched off.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS2")), !whole);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtAl")), !whole);
  if (TRELK_Object* label = Find(root, TRELK_OBJECT_ID("LbSz"))) {
    const char* text = whole ? kNoRoIText : kRoIText;
    TRELK_Label_Set(root, label, text, uint32_t(std::char_traits<char>::length(text)));
    if (label->parent) Application_Velmora_Tool_DrawIfActive(root, label->parent);
  }
  // ProcessThread does the image work off the UI thread and leaves its images in the job fields;
  // the return handler alone moves them into the fields the form shows. The byte count lets the
  // memory needed be checked for the run.
  Application_Velmora_Tool_StartRun(
      root, Find(root, TRELK_OBJECT_ID("VwSW")), Application_Velmora_OrbAutodev_ProcessThread,
      Application_Velmora_OrbAutodev_NonUIThreadReturnHandler, Velmora_Autodev_JobBytes(state));
}

// Ends each run on the UI side: takes over the view's copy, then either drops or adopts the job's
// images, and last starts the run that Process postponed.
void Application_Velmora_OrbAutodev_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbAutodev_State& ad = Area(state);
  // The view's own copy, from the first job even when it was cancelled: the
  // view leaves the image for it.
  if (!ad.hAutodevView && Application_Velmora_Tool_TakeJobResult(&ad.hAutodevJobView, &ad.hAutodevView)) {
    TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
    // Again an address, so the view shows what UpdateView later draws into hAutodevView.
    if (view) TRELK_VelmoraPictureView_SetImage(root, view, &ad.hAutodevView);
  }
  // Taken before the restart at the end, because Process returns at once while bCancelRequested is
  // set.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    // Only the job's own images go; the result of the last completed run stays on show and can
    // still be kept.
    Application_Velmora_Tool_FreeImages({&ad.hAutodevJobResult, &ad.hAutodevJobNewStretch});
  } else {
    Application_Velmora_Tool_TakeJobResult(&ad.hAutodevJobResult, &ad.hAutodevResult);
    Application_Velmora_Tool_TakeJobResult(&ad.hAutodevJobNewStretch, &ad.hAutodevNewStretch);
    // The view's copy still carries the old preview, so it is drawn anew from the result just
    // adopted.
    Application_Velmora_OrbAutodev_UpdateView(root);
    if (root->root_object) TRELK_Object_Draw(root, root->root_object);
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), true);
    // A redo also has to hand a new stretch to the tracking slot in Commit, so Keep needs both
    // images then; otherwise the result is enough.
    const bool keep = ad.hAutodevResult && (!ad.bAutodevRedoStretch || ad.hAutodevNewStretch);
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), keep);
  }
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  if (view) TRELK_Object_Draw(root, view);
  if (ad.bAutodevReprocess) {
    // Cleared first, so one postponed request leads to one rerun.
    ad.bAutodevReprocess = 0;
    if (!state->continuation) Application_Velmora_OrbAutodev_Process(root);
  }
}

// Finds how many image pixels the region's bands must be wide to stay visible at the present zoom.
// From the region's centre it steps diagonally through the image until both screen coordinates
// have changed, and returns that step plus one. If the first step already moves both, the width is
// 2; if it takes four, it is 5. Without an image the answer is 1, and 1002 when 1000 steps move
// nothing.
int32_t Application_Velmora_OrbAutoDev_GetCrossLineWidth(TRELK_Root* root, TRELK_Object* view, int32_t xmin,
                                                         int32_t ymin, int32_t xmax, int32_t ymax) {
  // type_data is a picture view record only for objects of that type, so the type is tested before
  // the cast.
  TRELK_VelmoraPictureView* record =
      view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data) : nullptr;
  if (!record || !record->image || !*record->image) return 1;
  const int32_t mx = (xmin + xmax) / 2, my = (ymin + ymax) / 2;
  int32_t sx0 = 0, sy0 = 0;
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, mx, my, &sx0, &sy0);
  for (int32_t k = 1; k <= 1000; ++k) {
    // Preset to the centre, so a conversion that leaves them unset counts as no movement.
    int32_t sx = sx0, sy = sy0;
    TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, mx + k, my + k, &sx, &sy);
    if (sx != sx0 && sy != sy0) return k + 1;
  }
  return 1002;
}

// Redraws the region over the preview. The overlay is built from the clean result each time and
// never from the view's own copy, so old boxes do not pile up. Until the first job has made that
// copy the view shows the image itself, which must not be painted on, and only the redraw happens.
void Application_Velmora_OrbAutodev_UpdateView(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbAutodev_State& ad = Area(state);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (ad.hAutodevView) {
    const int32_t* r = ad.autodevRoI;
    // The width applies to the bands alone; during a drag the box is tinted and 0 is passed.
    int32_t w = ad.bAutodevDragging ? 0
                                    : Application_Velmora_OrbAutoDev_GetCrossLineWidth(
                                          root, view, std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                                          std::max(r[1], r[3]));
    // Before a first result the unstretched image stands in as the preview, for instance when the
    // first run was cancelled.
    Velmora_Autodev_DrawOverlay(ad.hAutodevView, ad.hAutodevResult ? ad.hAutodevResult : state->hImage, r,
                                ad.bAutodevDragging != 0, w);
  }
  if (view) TRELK_Object_Draw(root, view);
}

// Puts both corners in the setters on the pressed point, but in autodevRoI only the first.
// TapHandler calls SetEndCoord straight after it, which fills in the other two.
void Application_Velmora_OrbAutodev_SetStartCoord(TRELK_Root* root, int32_t x, int32_t y) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  SetLevel(root, TRELK_OBJECT_ID("LvS3"), uint32_t(x));
  SetLevel(root, TRELK_OBJECT_ID("LvS4"), uint32_t(y));
  SetLevel(root, TRELK_OBJECT_ID("LvS5"), uint32_t(x));
  SetLevel(root, TRELK_OBJECT_ID("LvS6"), uint32_t(y));
  Area(state).autodevRoI[0] = x;
  Area(state).autodevRoI[1] = y;
}

void Application_Velmora_OrbAutodev_SetEndCoord(TRELK_Root* root, int32_t x, int32_t y) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  SetLevel(root, TRELK_OBJECT_ID("LvS5"), uint32_t(x));
  SetLevel(root, TRELK_OBJECT_ID("LvS6"), uint32_t(y));
  // Written directly as well as through the setters, so the overlay follows the pen without
  // waiting for Process to read the levels back.
  Area(state).autodevRoI[2] = x;
  Area(state).autodevRoI[3] = y;
}

// Pen down starts a region, moves stretch it, and pen up ends the drag and asks for a run. The
// corners keep the order of the drag: from (300, 200) to (100, 50) gives 300, 200, 100, 50, which
// the readers sort with min and max. Pens other than 1 and -1 are ignored.
void Application_Velmora_OrbAutodev_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                               int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  Velmora_OrbAutodev_State& ad = Area(state);
  if (eventType == TRELK_EVENT_PENDOWN) Application_Velmora_OrbAutodev_SetStartCoord(root, x, y);
  if (eventType == TRELK_EVENT_PENDOWN || eventType == TRELK_EVENT_PENMOVE) {
    Application_Velmora_OrbAutodev_SetEndCoord(root, x, y);
    ad.bAutodevDragging = 1;
    Application_Velmora_OrbAutodev_UpdateView(root);
  } else if (eventType == TRELK_EVENT_PENUP) {
    Application_Velmora_OrbAutodev_SetEndCoord(root, x, y);
    // Cleared before the redraw, so that UpdateView draws the bands around the region in place of
    // the tint.
    ad.bAutodevDragging = 0;
    Application_Velmora_OrbAutodev_UpdateView(root);
    Application_Velmora_OrbAutodev_Process(root);
  }
}

// Covers the images the tool owns, in both the form's and the job's fields, but not state->hImage.
// No job may be running, and an image handed over elsewhere must be cleared from its field first,
// as Commit does.
static void FreeAll(Velmora_OrbAutodev_State& ad) {
  Application_Velmora_Tool_FreeImages({&ad.hAutodevResult, &ad.hAutodevNewStretch, &ad.hAutodevView,
                                       &ad.hAutodevJobResult, &ad.hAutodevJobNewStretch, &ad.hAutodevJobView,
                                       &ad.hAutodevLinear, &ad.hAutodevPrevStretch});
}

// The commit of Keep, as its job: the result (or a copy of the image) becomes
// the image, the region of interest is remembered for the next launch; with
// tracking on, slot 4 the new stretch, or the image when it was not stretched.
static void Commit(TRELK_Root* root, Velmora_State* state, uint32_t detail) {
  Velmora_OrbAutodev_State& ad = Area(state);
  const int32_t trackMask = Application_Velmora_Tool_StretchSlotMask(state, ad.bAutodevRedoStretch);
  // The result stays the tool's, and the copy held, until the commit is whole.
  Velmora_VIB_Held copy(ad.hAutodevResult ? nullptr : Velmora_VIB_Clone(state->hImage));
  Application_Velmora_SetUndo(state, ad.hAutodevResult ? ad.hAutodevResult : copy.get(), nullptr, trackMask);
  state->autodevPersistent[4] = state->hImage ? state->hImage->width : 0;
  state->autodevPersistent[5] = state->hImage ? state->hImage->height : 0;
  // Stored as x0, x1, y0, y1, the order Init reads, while autodevRoI holds x0, y0, x1, y1; hence
  // the crossed indices.
  state->autodevPersistent[0] = ad.autodevRoI[0];
  state->autodevPersistent[1] = ad.autodevRoI[2];
  state->autodevPersistent[2] = ad.autodevRoI[1];
  state->autodevPersistent[3] = ad.autodevRoI[3];
  Application_Velmora_Tool_SaveStretchSlot(root, state, ad.bAutodevRedoStretch, ad.hAutodevNewStretch);
  // The image now belongs to the program's state. Letting go of the copy and clearing
  // hAutodevResult keep the holder and FreeAll below from freeing it.
  copy.Take();
  ad.hAutodevResult = nullptr;
  // The level is divided by ten and cut to a whole number, so 237 gives 23; max means the shared
  // level is raised here but never lowered.
  state->sharedFilterLevel = std::max(state->sharedFilterLevel, float(int32_t(detail * 0.1)));
  // With tracking on, this makes the next launch ask whether to redo the stretch.
  state->bStretched = 1;
  FreeAll(ad);
}

static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, true); }

// Called through KeepOrCancel for both ways out. Any run is stopped first, since Commit and
// FreeAll both touch images a job could be using.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbAutodev_State& ad = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  if (keep) {
    // Read here on the UI side and captured by value, so that the commit does not have to ask a
    // control from within its job.
    const uint32_t detail = Level(root, TRELK_OBJECT_ID("LvS1"));
    // Commit frees the tool's images itself, and Finish closes the form after it, so this path
    // must not go on to FreeAll below.
    return Application_Velmora_Tool_KeepInJob(
        root, [root, detail](Velmora_State* s) { Commit(root, s, detail); }, Finish);
  }
  FreeAll(ad);
  Finish(root);
}

// Keep and Cancel are dealt with by KeepOrCancel, which gets Leave as the way out; the remaining
// buttons are told apart by their id.
int Application_Velmora_OrbAutodev_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button || !state->hImage) return 1;
  Velmora_OrbAutodev_State& ad = Area(state);
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtAl"): {
      const int32_t W = state->hImage->width, H = state->hImage->height;
      // Set directly too, so UpdateView draws the full region before Process reads the setters
      // back.
      ad.autodevRoI[0] = 0, ad.autodevRoI[1] = 0, ad.autodevRoI[2] = W, ad.autodevRoI[3] = H;
      SetLevel(root, TRELK_OBJECT_ID("LvS3"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS5"), uint32_t(W));
      SetLevel(root, TRELK_OBJECT_ID("LvS6"), uint32_t(H));
      Application_Velmora_OrbAutodev_UpdateView(root);
      Application_Velmora_OrbAutodev_Process(root);
      break;
    }
    // Neutral values, not those of the launch: weight 0 instead of 0.15, final pass 1.0 instead of
    // 0.5, with sigma 0.5 and gamma 1.0. The region is left alone, and the run comes from the
    // control change handler.
    case TRELK_OBJECT_ID("BtRs"):
      SetLevel(root, TRELK_OBJECT_ID("LvS2"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS7"), 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS8"), 100);
      break;
    case TRELK_OBJECT_ID("BtOr"):
      // Works on the view's own copy, which exists by the time this button is made usable.
      Application_Velmora_Tool_ToggleBeforeAfter(root, kForm, button, &ad.hAutodevView);
      break;
    case TRELK_OBJECT_ID("BtZ+"):
    case TRELK_OBJECT_ID("BtZ-"):
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      // The band width depends on the zoom through GetCrossLineWidth, so the overlay has to be
      // drawn again; the preview itself needs no new run.
      Application_Velmora_OrbAutodev_UpdateView(root);
      break;
    default:
      break;
  }
  return 1;
}
