// Layer's form: launch and return from the mask editor, the controls that
// re-run the composite, the layers (file, undo image, copy buffer, swap), the
// three views that zoom and pan together, the job's completion, Keep and Cancel.
#include <cstdint>
#include <utility>

#include "app/file_flows/side_files.h"
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "tools/layer/layer.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/kit/object.h"
#include "ui/kit/transition.h"
#include "ui/popups/popup.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/picture_view_zoom.h"
#include "ui/widgets/scroll_bar.h"
#include "ui/widgets/selector.h"

// Turns the form's controls into runs of the layer composite and shows background, foreground and
// result in three views. Init opens the form and binds the views; control changes then reach the
// applet handler, which calls Process. Process copies the control values into the State block and
// starts the job, and Complete takes the pending image over as the composite. A change that
// arrives while a job is running requests a cancel and sets bLayerRedo, so that Complete starts
// another run. The buttons that swap or replace a layer wait for the job first, because it reads
// the layers from the same State.
#define ID(s) TRELK_OBJECT_ID(s)

static constexpr uint32_t kForm = ID("FSLy");
static const char kLayout[] = "Velmora_OrbLayer_MainForm.xml";
// The order is shared with kViewTitles and with the image array in Init: background, foreground,
// composite. Index 1 is also the view that carries the mask overlay.
static constexpr uint32_t kViews[3] = {ID("VwS1"), ID("VwS2"), ID("VwS3")};
static const char* const kViewTitles[3] = {"Background Layer", "Foreground Layer", "Composite Result"};

static Velmora_OrbLayer_State& Area(Velmora_State* s) { return s->tools.OrbLayer; }
static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static TRELK_Object* Form(TRELK_Root* root) {
  return root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
}
static bool FormActive(TRELK_Root* root) {
  TRELK_Object* form = Form(root);
  return form && form == root->active_object;
}
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
// The offsets are measured from the middle of the setter's range, so Process needs the maximum as
// well as the level. A missing setter, or an object of another type, gives 0.
static uint32_t Maximum(TRELK_Root* root, uint32_t id) {
  TRELK_Object* setter = Find(root, id);
  return setter && setter->type == TRELK_TYPE_LEVELSETTER ? TRELK_LevelSetter_GetMaxLevel(root, setter) : 0;
}
// A missing selector gives -1, which the composite treats as plain paste, no range handling, no
// luminance mask and no filter.
static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}
static void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  if (TRELK_Object* sel = Find(root, id); sel && sel->type == TRELK_TYPE_SELECTOR)
    TRELK_Selector_SetSelectedItemIndex(root, sel, index);
}
// The handler doubles as the sign that the tool is open: EditMask sets it to null, and Complete
// asks AppletActive before it keeps a result.
static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  if (TRELK_Object* applet = Find(root, ID("ApLy")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}
static bool AppletActive(TRELK_Root* root) {
  TRELK_Object* applet = Find(root, ID("ApLy"));
  return applet && applet->type == TRELK_TYPE_APPLET && static_cast<TRELK_Applet*>(applet->type_data)->handler;
}
// Accepts null, so the result of Find can be passed straight in.
static void QueueDraw(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  TRELK_Event draw = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
}
static void DetachViews(TRELK_Root* root) {
  for (uint32_t id : kViews)
    if (TRELK_Object* view = Find(root, id); view && view->type == TRELK_TYPE_PICTUREVIEW)
      TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
}

// --- Completion (job return code 21) ---------------------------------------

static void Complete(TRELK_Root* root) {
  // Runs when a preview job has ended, whether it finished or was cancelled.
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLayer_State& ly = Area(state);
  // Taken before the test below, so that a pending request is consumed even when the applet is
  // inactive and cannot discard the next run's result.
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  // A run that ends after the tool has closed leaves nothing behind.
  if (cancelled || !AppletActive(root)) {
    Application_Velmora_Tool_FreeImages({&ly.hLayerPending});
  } else {
    // The pending image changes owner without a copy. The third view is bound to the address of
    // hLayerComposite, so a redraw is enough to show the new image. A run that produced nothing
    // leaves the composite null.
    Velmora_VIB_Free(ly.hLayerComposite);
    ly.hLayerComposite = ly.hLayerPending;
    ly.hLayerPending = nullptr;
  }
  // The composite has been stored by now even if another object is active; just the indicator and
  // the redraw depend on the form being in front.
  if (FormActive(root)) {
    TRELK_Object* view = Find(root, ID("VwS3"));
    Application_Velmora_SetProcessingIndicator(root, view, 0);
    QueueDraw(root, view);
  }
  if (ly.bLayerRedo) {
    // Cleared before the call, because Process sets it again if it still finds a thread running.
    ly.bLayerRedo = 0;
    if (AppletActive(root)) Application_Velmora_OrbLayer_Process(root);
  }
}

// --- Controls ---------------------------------------------------------------

static void SetupControls(TRELK_Root* root, const Velmora_VIB* image, bool reset) {
  // Without an image both sizes are 0, and the offset setters get an empty range.
  const uint32_t w = image ? uint32_t(image->width) : 0, h = image ? uint32_t(image->height) : 0;
  // A fresh entry centres the offsets on 5 x size (no shift); Reset on
  // (size div 2) x 10, which for an odd size is half a pixel off.
  const uint32_t x0 = reset ? (w / 2) * 10 : 5 * w, y0 = reset ? (h / 2) * 10 : 5 * h;
  // Each row gives the setter, its label handler, its maximum and its starting level. The offset
  // range of 10 x size reaches half the image either way: at width 1000 the maximum is 10000,
  // level 5000 means no shift and level 10000 means +500 pixels. LvS3 starts at 0, an amount of
  // 0.5, which keeps the sized filters off.
  const Velmora_ToolSetter setters[] = {
      {ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 500, 100},
      {ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 1000, 0},
      {ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 500, 0},
      {ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetXMax10, 10 * w, x0},
      {ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixelOffsetYMax10, 10 * h, y0},
      {ID("LvS6"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractional, 50, 10}};
  Application_Velmora_Tool_SetupSetters(root, kForm, setters);
  // Index 0 stands for plain paste, capping, no luminance mask and filter 0, which does nothing at
  // the starting amount.
  for (uint32_t id : {ID("SlS1"), ID("SlS2"), ID("SlS3"), ID("SlS4")}) Select(root, id, 0);
}

// The mask's coverage decides the emphasis of "Mask" and whether the feather
// applies; an empty or missing mask asks what to do.
static void CheckMask(TRELK_Root* root, Velmora_State* state) {
  // At 40 percent the button is emphasised and the feather usable. At 100 the emphasis goes and
  // the feather is disabled, having no mask edge to act on. At 0 the feather is disabled too, and
  // the popup opens.
  const int32_t coverage = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  if (TRELK_Object* mask = Find(root, ID("BtMs")); mask && mask->type == TRELK_TYPE_BUTTON)
    TRELK_Button_SetEmphasis(root, mask, coverage == 100 ? 0 : 1);
  Application_Velmora_Tool_SetUsable(root, Find(root, ID("LvS2")), coverage > 0 && coverage < 100);
  if (coverage == 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty. Without a mask set, the Layer operation has no effect. Would you "
                     "like to edit the mask now, or simply fill the entire mask (i.e. use the whole image)?",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbLayer_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Fill Mask");
}

void Application_Velmora_OrbLayer_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLayer_State& ly = Area(state);
  // Registered before any run can start, so that the end of a preview job finds its way to
  // Complete.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_LAYER_PREVIEW] = Complete;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  state->controlChangeHandler = nullptr;
  SetApplet(root, Application_Velmora_OrbLayer_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, ID("BtCl")));
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {ID("BtKp"), ID("BtCl"), ID("BtOF"), ID("BtMs"), ID("BtSw"), ID("BtCp"), ID("BtPF"), ID("BtPB"), ID("BtUF"),
       ID("BtUB"), ID("BtRs"), ID("BtZ+"), ID("BtZ-")},
      Application_Velmora_OrbLayer_ButtonHandler);
  // Cloned just when there is no background yet, so a layer that was swapped, pasted or loaded
  // survives the trip to the mask editor.
  if (state->hImage && !ly.hLayerBackground) ly.hLayerBackground = Velmora_VIB_Clone(state->hImage);
  // The mask button clears the flag before leaving, and the last line of Init sets it again. The
  // controls, the foreground and the zoom are thus kept for that one return.
  const bool fresh = state->tools.bFreshEntry != 0;
  if (fresh) {
    SetupControls(root, state->hImage, false);
    // A fresh entry starts with both layers alike; the foreground is a separate copy, so either
    // can be replaced alone.
    Velmora_VIB_Free(ly.hLayerForeground);
    ly.hLayerForeground = ly.hLayerBackground ? Velmora_VIB_Clone(ly.hLayerBackground) : nullptr;
    // Nothing can be pasted until the copy button has stored a composite; it enables both paste
    // buttons.
    Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtPB")), false);
    Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtPF")), false);
    const bool undo = state->hImagePrevious != nullptr;
    Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtUF")), undo);
    Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtUB")), undo);
  }
  // The titles stay for four times the frame rate in ticks, for example 240 ticks at 60 frames per
  // second. The applet handler counts them down.
  ly.layerStatusCountdown = 4 * TRELK_FrameRate(root);
  // The views get the addresses of the State fields and not the images themselves. Swapping or
  // replacing a layer therefore needs a redraw but no new binding.
  Velmora_VIB** images[3] = {&ly.hLayerBackground, &ly.hLayerForeground, &ly.hLayerComposite};
  for (int k = 0; k < 3; ++k) {
    TRELK_Object* view = Find(root, kViews[k]);
    if (!view || view->type != TRELK_TYPE_PICTUREVIEW) continue;
    TRELK_VelmoraPictureView_SetImage(root, view, images[k]);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, k == 1 ? &state->hMask : nullptr);
    TRELK_VelmoraPictureView_SetStatusLabel(root, view, kViewTitles[k]);
    if (fresh) TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    QueueDraw(root, view);
  }
  if (TRELK_Object* lead = Find(root, ID("VwS1"))) Application_Velmora_SetZoomLabel(root, lead, ID("LbZP"));
  state->maskBlinkCount = 6;
  // Comes after the views are bound, since its popup can lead straight to the mask editor or to
  // filling the mask that the second view displays.
  CheckMask(root, state);
  if (state->bScreenStretch)
    TRELK_Form_Popup(root, "Screen stretch active",
                     "It appears that screen stretch is active, which may mean that the data is still linear and "
                     "hasn't been stretched yet. If this is the case, then please note that some operations may "
                     "yield results that are different from those performed on stretched data.",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "Ok");
  if (state->bTracking)
    TRELK_Form_Popup(root, "Warning: Tracking is on",
                     "Velmora is currently tracking noise propagation. Usage of the Layer module is not recommended "
                     "until tracking is switched off, as it may interfere with the tracking feature's ability to do "
                     "its job properly. If you can put off using the Layer module until tracking is switched off, "
                     "please do so. Else proceed with extreme caution.",
                     TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  // Back from the mask editor: nothing was reset, so no control change comes.
  if (!fresh) Application_Velmora_OrbLayer_Process(root);
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbLayer_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLayer_State& ly = Area(state);
  // The job reads the same State fields that are written below, so nothing may be stored until it
  // is done. The controls are not read here either: the later run picks up their values as they
  // are then, and several changes during one job lead to a single new run.
  if (HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) {
    Application_Velmora_RequestCancel(state);
    ly.bLayerRedo = 1;
    return;
  }
  state->jobReturnCode = VELMORA_JOB_LAYER_PREVIEW;
  ly.layerPasteMode = Selected(root, ID("SlS1"));
  ly.layerRangeMode = Selected(root, ID("SlS2"));
  ly.layerLumaMaskMode = Selected(root, ID("SlS3"));
  ly.layerLumaPower = Level(root, ID("LvS6")) * 0.1;
  ly.layerFilter = Selected(root, ID("SlS4"));
  ly.layerStrength = double(Level(root, ID("LvS1")));
  // The levels step by 0.05 from 0.5: the feather covers 0.5 to 50.5 and the filter amount 0.5 to
  // 25.5.
  ly.layerFeather = Level(root, ID("LvS2")) * 0.05 + 0.5;
  ly.layerAmount = Level(root, ID("LvS3")) * 0.05 + 0.5;
  // For a width of 1000 the maximum is 10000, so level 5010 gives (10020 - 10000) x 0.05 = 1
  // pixel.
  ly.layerOffsetX = Velmora_Layer_OffsetPixels(Level(root, ID("LvS4")), Maximum(root, ID("LvS4")));
  ly.layerOffsetY = Velmora_Layer_OffsetPixels(Level(root, ID("LvS5")), Maximum(root, ID("LvS5")));
  // The power has no effect without a luminance mask, so its setter is disabled for mode 0.
  Application_Velmora_Tool_SetUsable(root, Find(root, ID("LvS6")), ly.layerLumaMaskMode != 0);
  Application_Velmora_Tool_StartRun(root, Find(root, ID("VwS3")), Application_Velmora_OrbLayer_ProcessThread, nullptr);
}

// --- Mask editor -------------------------------------------------------------

static void ReleaseForMaskEditor(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The views let go of their images before the composite is freed. Both layers stay in the State,
  // and Init runs the composite again on return from the editor.
  DetachViews(root);
  Velmora_VIB_Free(Area(state).hLayerComposite);
  Area(state).hLayerComposite = nullptr;
}

static void EditMask(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // With no handler set, a job that ends from here on has its result dropped by Complete and is
  // not repeated; clearing bLayerRedo removes a rerun already asked for.
  SetApplet(root, nullptr);
  Area(state).bLayerRedo = 0;
  Application_Velmora_HandToMaskEditor(
      root, Velmora_MaskHandOff{VELMORA_MASK_RETURN_LAYER, EditMask, nullptr, ReleaseForMaskEditor});
}

void Application_Velmora_OrbLayer_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) {
    EditMask(root);
    return;
  }
  // Any answer other than the two buttons' leaves the mask as it is.
  if (index != 1) return;
  // "Use the whole image": without any mask a full one of the image's size.
  if (!state->hMask && Area(state).hLayerBackground) state->hMask = Velmora_VIB_Clone(Area(state).hLayerBackground);
  // A mask cloned from the background merely borrows its size; the fill replaces the picture
  // content.
  Application_Velmora_MaskFill(state->hMask);
  if (TRELK_Object* mask = Find(root, ID("BtMs")); mask && mask->type == TRELK_TYPE_BUTTON)
    TRELK_Button_SetEmphasis(root, mask, 0);
  // The mask is full now, so the button loses its emphasis and the feather its use, as CheckMask
  // would decide for 100 percent.
  Application_Velmora_Tool_SetUsable(root, Find(root, ID("LvS2")), false);
  // The second view carries the mask overlay and has to show the filled mask.
  QueueDraw(root, Find(root, ID("VwS2")));
  Application_Velmora_OrbLayer_Process(root);
}

// --- Views ---------------------------------------------------------------------

static void StopTransitionAndMark(TRELK_Root* root, TRELK_VelmoraPictureView* pv) {
  // Any running transition is stopped before the view is marked for redrawing at its new position.
  TRELK_TransitionFX_Stop(root, false);
  pv->redraw_pending = 1;
}

static TRELK_ScrollBar* BarOf(TRELK_Object* bar) {
  return bar && bar->type_data ? static_cast<TRELK_ScrollBar*>(bar->type_data) : nullptr;
}

// The leader's bars and offsets go to the other views that show an image.
static void FollowLeader(TRELK_Root* root, int leader) {
  // Bar positions are relative to the image extent, while start_x and start_y are in zoomed
  // pixels. Copying both lines the views up as long as they share one zoom, which the Zoom
  // function sets for all three.
  TRELK_VelmoraPictureView* lead = TRELK_VelmoraPictureView_Record(Find(root, kViews[leader]));
  if (!lead) return;
  const TRELK_ScrollBar* lv = BarOf(lead->vertical_bar);
  const TRELK_ScrollBar* lh = BarOf(lead->horizontal_bar);
  for (int k = 0; k < 3; ++k) {
    if (k == leader) continue;
    TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(Find(root, kViews[k]));
    // The field holds the address of a State pointer, so both levels are tested: a view can be
    // bound while its image, such as the first composite, does not exist yet.
    if (!pv || !pv->image || !*pv->image) continue;
    if (TRELK_ScrollBar* v = BarOf(pv->vertical_bar); v && lv) v->position = lv->position;
    if (TRELK_ScrollBar* h = BarOf(pv->horizontal_bar); h && lh) h->position = lh->position;
    pv->start_x = lead->start_x;
    pv->start_y = lead->start_y;
    StopTransitionAndMark(root, pv);
  }
}

// Finds the view that owns the bar, moves it, then lets the other views follow. A bar that belongs
// to none of the three is ignored.
static void OnScrollBar(TRELK_Root* root, TRELK_Object* bar) {
  for (int k = 0; k < 3; ++k) {
    TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(Find(root, kViews[k]));
    if (!pv || !bar || (bar != pv->vertical_bar && bar != pv->horizontal_bar)) continue;
    if (pv->image && *pv->image) {
      const Velmora_VIB* image = *pv->image;
      const int64_t position = BarOf(bar) ? BarOf(bar)->position : 0;
      // Position 16384 is the middle of the bar: an image 4000 high at 200 percent gives 4000 x
      // 16384 x 2 / 32768 = 4000 zoomed pixels.
      if (bar == pv->vertical_bar) pv->start_y = intptr_t(Velmora_Layer_PanOffset(image->height, position, pv->zoom));
      else pv->start_x = intptr_t(Velmora_Layer_PanOffset(image->width, position, pv->zoom));
      StopTransitionAndMark(root, pv);
    }
    FollowLeader(root, k);
    return;
  }
}

// The background view leads: it works out the new zoom and offsets, and the other two copy them
// instead of zooming on their own, which could leave them apart.
static void Zoom(TRELK_Root* root, bool in) {
  TRELK_Object* lead = Find(root, ID("VwS1"));
  if (!lead || lead->type != TRELK_TYPE_PICTUREVIEW) return;
  if (in) TRELK_VelmoraPictureView_ZoomIn(root, lead);
  else TRELK_VelmoraPictureView_ZoomOut(root, lead);
  const TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(lead);
  for (uint32_t id : {ID("VwS2"), ID("VwS3")})
    if (TRELK_VelmoraPictureView* other = TRELK_VelmoraPictureView_Record(Find(root, id))) {
      other->zoom = pv->zoom;
      other->fit_mode = pv->fit_mode;
      other->start_x = pv->start_x;
      other->start_y = pv->start_y;
    }
  for (uint32_t id : kViews)
    if (TRELK_Object* view = Find(root, id)) {
      TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      // The unique form of the call is used here, unlike in QueueDraw, so that quick repeated zoom
      // steps do not pile up draw events.
      TRELK_Event_EnqueueMakeUnique(root, &draw);
    }
  Application_Velmora_SetZoomLabel(root, lead, ID("LbZP"));
}

int Application_Velmora_OrbLayer_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !event) return 1;
  Velmora_OrbLayer_State& ly = Area(state);
  switch (event->type) {
    case TRELK_EVENT_TICK:
      // The count falls just while this form is the active object. On reaching 0 the titles are
      // cleared once, and the test for a positive count keeps later ticks from doing so again.
      if (ly.layerStatusCountdown > 0 && FormActive(root) && --ly.layerStatusCountdown == 0)
        for (uint32_t id : kViews)
          if (TRELK_Object* view = Find(root, id); view && view->type == TRELK_TYPE_PICTUREVIEW) {
            TRELK_VelmoraPictureView_SetStatusLabel(root, view, "");
            if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->redraw_pending = 1;
          }
      break;
    case TRELK_EVENT_SELECTORSET:
    case TRELK_EVENT_LEVELCHANGED:
      // Control changes can arrive before both layers exist; without both there is nothing to
      // compose.
      if (ly.hLayerBackground && ly.hLayerForeground) Application_Velmora_OrbLayer_Process(root);
      break;
    case TRELK_EVENT_SCROLLBAR:
      OnScrollBar(root, static_cast<TRELK_Object*>(event->data.object));
      break;
    case TRELK_EVENT_PENMOVE:
      // While the pen drags inside a view, that view holds the capture and so becomes the leader
      // for the other two.
      if (event->data.pen[2] == 2)
        for (int k = 0; k < 3; ++k)
          if (root->capture_object && root->capture_object == Find(root, kViews[k])) FollowLeader(root, k);
      break;
    default:
      break;
  }
  return 1;
}

// --- Buttons -------------------------------------------------------------------

static void Refresh(TRELK_Root* root, Velmora_State* state) {
  // The first two views show the layers directly and can be redrawn at once; the third is redrawn
  // when the new run completes.
  QueueDraw(root, Find(root, ID("VwS1")));
  QueueDraw(root, Find(root, ID("VwS2")));
  Application_Velmora_OrbLayer_Process(root);
  state->maskBlinkCount = 6;
}

// Shared by Keep and Cancel. The run is stopped first, then the redo flag and any pending result
// are cleared, so that no preview work is left over when the layers are released or committed.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbLayer_State& ly = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  ly.bLayerRedo = 0;
  Application_Velmora_Tool_FreeImages({&ly.hLayerPending});
  // Takes the State as an argument and captures nothing, so it can be used here directly and also
  // be copied into the commit step.
  auto release = [](Velmora_State* s) {
    Velmora_OrbLayer_State& l = Area(s);
    Application_Velmora_Tool_FreeImages({&l.hLayerForeground, &l.hLayerBackground, &l.hLayerComposite, &l.hLayerCopy});
  };
  // Keep without a composite (no run has finished) commits the image as it
  // is; with no image either there is nothing to commit. The layers stay the
  // tool's until the commit is whole.
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, false); };
  if (keep && (ly.hLayerComposite || state->hImage))
    return Application_Velmora_Tool_KeepInJob(
        root,
        [release](Velmora_State* s) {
          Velmora_OrbLayer_State& l = Area(s);
          // The composite is handed to the undo step, and its field is set to null before release
          // runs; otherwise release would free the image just committed.
          Application_Velmora_SetUndo(s, l.hLayerComposite, nullptr, 0);
          l.hLayerComposite = nullptr;
          release(s);
        },
        finish);
  release(state);
  finish(root);
}

// A copy of `source` replaces the layer, when it has the layer's size.
static bool ReplaceLayer(Velmora_VIB** layer, const Velmora_VIB* source) {
  if (!source) return false;
  // The size test applies just when a layer exists; an empty slot accepts any size.
  if (*layer && ((*layer)->width != source->width || (*layer)->height != source->height)) return false;
  // The copy is made before the old layer is freed, so a failed clone leaves the layer intact.
  // Working on a copy also keeps the copy buffer or the undo image available for further use.
  Velmora_VIB* copy = Velmora_VIB_Clone(source);
  if (!copy) return false;
  Velmora_VIB_Free(*layer);
  *layer = copy;
  return true;
}

// Cases that change a layer or the copy buffer check that their source exists, wait for the job,
// and only then touch the images.
int Application_Velmora_OrbLayer_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbLayer_State& ly = Area(state);
  switch (button->id) {
    case ID("BtKp"):
    case ID("BtCl"):
      Leave(root, state, button->id == ID("BtKp"));
      break;
    case ID("BtOF"):
      Application_Velmora_ImageOpenLayer(root);
      break;
    case ID("BtMs"):
      // Marks the coming return as a continuation, so that Init keeps the controls, the layers and
      // the zoom.
      state->tools.bFreshEntry = 0;
      EditMask(root);
      break;
    case ID("BtSw"):
      if (!ly.hLayerBackground || !ly.hLayerForeground) break;
      Application_Velmora_Tool_CancelAndWait(state);
      // Exchanging the pointers is enough, since the views look them up through the State fields.
      std::swap(ly.hLayerBackground, ly.hLayerForeground);
      Refresh(root, state);
      break;
    case ID("BtCp"):
      // Before the first composite there is nothing to copy.
      if (!ly.hLayerComposite) break;
      Application_Velmora_Tool_CancelAndWait(state);
      // The new copy is made first, so a failed clone keeps the earlier buffer.
      if (Velmora_VIB* copy = Velmora_VIB_Clone(ly.hLayerComposite)) {
        Velmora_VIB_Free(ly.hLayerCopy);
        ly.hLayerCopy = copy;
      }
      Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtPB")), true);
      Application_Velmora_Tool_SetUsable(root, Find(root, ID("BtPF")), true);
      break;
    case ID("BtPF"):
    case ID("BtPB"):
      if (!ly.hLayerCopy) break;
      Application_Velmora_Tool_CancelAndWait(state);
      // A layer of another size is refused without a message, and no run is started then.
      if (ReplaceLayer(button->id == ID("BtPF") ? &ly.hLayerForeground : &ly.hLayerBackground, ly.hLayerCopy))
        Refresh(root, state);
      break;
    case ID("BtUF"):
    case ID("BtUB"):
      if (!state->hImagePrevious) break;
      Application_Velmora_Tool_CancelAndWait(state);
      if (ReplaceLayer(button->id == ID("BtUF") ? &ly.hLayerForeground : &ly.hLayerBackground, state->hImagePrevious))
        Refresh(root, state);
      else
        TRELK_Form_Popup(root, "Failed",
                         "Dimensions of image in undo buffer differ from the dimensions of the curent image.",
                         TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
      break;
    case ID("BtRs"):
      // Process is not called here: the setters and selectors report their changes, and the applet
      // handler starts the run. The layers and the copy buffer are left as they are.
      SetupControls(root, state->hImage ? state->hImage : ly.hLayerBackground, true);
      break;
    case ID("BtZ+"):
    case ID("BtZ-"):
      Zoom(root, button->id == ID("BtZ+"));
      break;
    default:
      break;
  }
  return 1;
}
