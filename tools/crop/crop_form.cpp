// Crop's form: launch, its applet (setters), the drag on the view, the ratio
// presets, reset, the luminance / colour toggle, Keep and Cancel.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/geometry_frame.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/tracking.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/levels.h"
#include "tools/crop/crop.h"
#include "ui/kit/focus.h"
#include "ui/text/label.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/picture_view_zoom.h"

// Drives the crop form around four level setters that hold the current box. Drags, ratio presets
// and reset write the setters, and the applet handler answers their change events with a preview
// run or, during a drag, a plain redraw. Process copies the box and source choice into the tool
// state, the worker reads them there and leaves its image in hCropResult, and Complete collects it
// and starts a postponed run. Init must register Complete and open the form before a run starts.
// Leave stops the job before freeing images, then commits or just closes.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCr");
static const char kLayout[] = "Velmora_OrbCrop_MainForm.xml";
static const char kChroma[] = "&language-lumachromachroma;";
static const char kLuma[] = "&language-lumachromaluma;";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
// Negative values become 0 before the cast, since -1 would turn into 4294967295 as an unsigned
// level. Reset on an image of width 0 would pass exactly that -1.
static void SetLevel(TRELK_Root* root, uint32_t id, int32_t v) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, uint32_t(std::max(v, 0)));
}
static Velmora_OrbCrop_State& Area(Velmora_State* s) { return s->tools.OrbCrop; }

static TRELK_Object* Form(TRELK_Root* root) {
  return root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
}
// The toggle's two captions: "show the colour data" and "show the luminance".
static const char* ChromaText(TRELK_Root* root) {
  return Application_Velmora_Tool_Entity(root, Form(root), kChroma, "Show Color");
}
static const char* LumaText(TRELK_Root* root) {
  return Application_Velmora_Tool_Entity(root, Form(root), kLuma, "Show Luminance");
}
// True while the toggle offers the colour data, so the preview shows the luminance.
static bool ShowsLuminance(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  return !state || !Area(state).bCropShowsChroma;
}
static bool MonoBayerTracked(const Velmora_State* state) {
  return state->bMono && state->bBayerUnbalanced && state->bTracking;
}
// Reads the setters in the order start x, start y, end x, end y. The corners are not sorted: a
// drag from x 500 back to x 200 gives xs 500 and xe 200, so code that needs left and right must
// take the min and max itself.
static Velmora_CropBox Box(TRELK_Root* root) {
  return {int32_t(Level(root, TRELK_OBJECT_ID("LvS1"))), int32_t(Level(root, TRELK_OBJECT_ID("LvS2"))),
          int32_t(Level(root, TRELK_OBJECT_ID("LvS3"))), int32_t(Level(root, TRELK_OBJECT_ID("LvS4")))};
}
static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  if (TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApCr")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}
static bool AppletActive(TRELK_Root* root) {
  TRELK_Object* applet = Find(root, TRELK_OBJECT_ID("ApCr"));
  return applet && applet->type == TRELK_TYPE_APPLET && static_cast<TRELK_Applet*>(applet->type_data)->handler;
}

// Runs when a job with the code VELMORA_JOB_CROP_PREVIEW has returned, because Init puts it in the
// action table under that code. It passes the addresses of the image pointers so the shared
// geometry step can replace them in place.
static void Complete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbCrop_State& crop = Area(state);
  Application_Velmora_Geometry_Complete(root, kForm, &crop.hCropResult, &crop.hCropPreview, &crop.bCropZoomToFit);
  if (crop.bCropReprocess) {
    // Cleared before Process, which hands the same flag to RestartLater; clearing it afterwards
    // could wipe out a request made during that call.
    crop.bCropReprocess = 0;
    if (AppletActive(root)) Application_Velmora_OrbCrop_Process(root);
  }
}

// Opens the form and puts the tool in its starting state, with luminance as the source and no
// images from an earlier visit. It does not call Process itself; the first suitable tick does.
void Application_Velmora_OrbCrop_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbCrop_State& crop = Area(state);
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_CROP_PREVIEW] = Complete;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  crop.bCropFirstPreview = 1;
  SetApplet(root, Application_Velmora_OrbCrop_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_FreeImages({&crop.hCropPreview, &crop.hCropChroma, &crop.hCropResult});
  crop.bCropZoomToFit = 1;
  crop.bCropProcessOnChange = 1;
  crop.bCropShowsChroma = 0;
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) {
    // The view works through the address of the pointer, not the image, so a preview swapped in
    // later is found without attaching again.
    TRELK_VelmoraPictureView_SetImage(root, view, &crop.hCropPreview);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbCrop_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  TRELK_Object* toggle = Find(root, TRELK_OBJECT_ID("BtLU"));
  if (toggle && toggle->type == TRELK_TYPE_BUTTON) TRELK_Button_SetCaption(root, toggle, ChromaText(root));
  const int32_t W = state->hImage->width, H = state->hImage->height;
  // The highest level is the last pixel index, so a width of 4000 gives 0 to 3999. The max with 0
  // keeps an empty image from wrapping to a huge unsigned range.
  const uint32_t mx = uint32_t(std::max(W - 1, 0)), my = uint32_t(std::max(H - 1, 0));
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, mx, 0);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixels, my, 0);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsPlus1AndNegX, mx, mx);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS4")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsPlus1AndNegY, my, my);
  Application_Velmora_Tool_SetUsable(root, toggle, MonoBayerTracked(state));
  // The box kept last, for an image of the size it was kept on: x0, x1, y0, y1, width, height.
  const int32_t* kept = state->cropPersistent;
  // The stored size must match, as the coordinates mean nothing on an image of another size; W > 0
  // stops a zeroed record from matching an empty one.
  if (kept[4] == W && kept[5] == H && W > 0) {
    SetLevel(root, TRELK_OBJECT_ID("LvS1"), kept[0]);
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), kept[1]);
    SetLevel(root, TRELK_OBJECT_ID("LvS2"), kept[2]);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), kept[3]);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"),
       TRELK_OBJECT_ID("BtP0"), TRELK_OBJECT_ID("BtP1"), TRELK_OBJECT_ID("BtP2"), TRELK_OBJECT_ID("BtP3"),
       TRELK_OBJECT_ID("BtP4"), TRELK_OBJECT_ID("BtP5"), TRELK_OBJECT_ID("BtP6"), TRELK_OBJECT_ID("BtP7"),
       TRELK_OBJECT_ID("BtRs"), TRELK_OBJECT_ID("BtLU")},
      Application_Velmora_OrbCrop_ButtonHandler);
  state->tools.bFreshEntry = 1;
}

static void WriteSizeLabel(TRELK_Root* root, Velmora_State* state) {
  TRELK_Object* label = Find(root, TRELK_OBJECT_ID("LbSz"));
  if (!label) return;
  int32_t w = 0, h = 0;
  Velmora_Crop_Size(Box(root), &w, &h);
  char text[256];
  std::snprintf(text, sizeof text,
                MonoBayerTracked(state) ? "Click & drag to crop. New image is %d x %d pixels. Please check color too "
                                          "(courtesy AutoDev applied)."
                                        : "Click & drag to crop. New image is %d x %d pixels.",
                w, h);
  TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
  if (label->parent) Application_Velmora_Tool_DrawIfActive(root, label->parent);
}

int Application_Velmora_OrbCrop_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !event || !state->hImage) return 1;
  Velmora_OrbCrop_State& crop = Area(state);
  if (event->type == TRELK_EVENT_TICK) {
    // The first preview waits until no worker runs and the state is ready for a new one. The flag
    // drops before Process, so later ticks do not start it again.
    if (crop.bCropFirstPreview && !HOST_Kernel_IsNonUIThreadRunning() && state->bReadyForNextUIThread) {
      crop.bCropFirstPreview = 0;
      Application_Velmora_OrbCrop_Process(root);
    }
  } else if (event->type == TRELK_EVENT_LEVELCHANGED || event->type == TRELK_EVENT_SELECTORSET) {
    // During a drag the flag is 0 and the drag code draws the overlay into hCropPreview itself, so
    // a redraw is enough; outside a drag the change needs a real run.
    if (crop.bCropProcessOnChange) Application_Velmora_OrbCrop_Process(root);
    else if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, view);
    WriteSizeLabel(root, state);
  }
  return 1;
}

// Finds how thick the centre cross must be in image pixels to stay visible at the current zoom.
// From the box centre it steps diagonally until both screen coordinates move, then stores that
// step plus one. If 4 image pixels share a screen pixel and positions round down, a centre at 100
// is at screen 25, step 4 reaches 104 at screen 26, and the width becomes 5.
void Application_Velmora_OrbCrop_GetCrossLineWidth(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Velmora_State* state = Application_Velmora_GetState(root);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  auto* record =
      view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data) : nullptr;
  if (!state || !record || !record->image || !*record->image) return;
  const int32_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  int32_t sx0 = 0, sy0 = 0;
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, cx, cy, &sx0, &sy0);
  for (int32_t n = 1; n <= 1000; ++n) {
    int32_t sx = sx0, sy = sy0;
    TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, cx + n, cy + n, &sx, &sy);
    if (sx != sx0 && sy != sy0) {
      Area(state).cropLineWidth = n + 1;
      return;
    }
  }
  // No step up to 1000 moved both coordinates, so take one more than the largest width the loop
  // can give, 1001.
  Area(state).cropLineWidth = 1002;
}

// Starts a preview run from the current setters, toggle and zoom. When RestartLater returns true
// nothing is started here; the flag makes Complete call this again once the running job is back.
void Application_Velmora_OrbCrop_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbCrop_State& crop = Area(state);
  if (Application_Velmora_Tool_RestartLater(state, &crop.bCropReprocess)) return;
  const Velmora_CropBox box = Box(root);
  // The worker reads this copy, so setters moved during the run do not change the box under it.
  crop.cropJobBox[0] = box.xs, crop.cropJobBox[1] = box.ys, crop.cropJobBox[2] = box.xe, crop.cropJobBox[3] = box.ye;
  // Without colour data (slot 5 missing) the preview stays on the luminance.
  crop.bCropChromaSource = !ShowsLuminance(root) && crop.hCropChroma ? 1 : 0;
  // The width search below returns without writing when the view has no image yet, so a usable
  // width must be there first.
  if (crop.cropLineWidth <= 0) crop.cropLineWidth = 2;
  Application_Velmora_OrbCrop_GetCrossLineWidth(root, std::min(box.xs, box.xe), std::min(box.ys, box.ye),
                                                std::max(box.xs, box.xe), std::max(box.ys, box.ye));
  // Must be set before StartRun: the code picks Complete as the follow-up, and no return handler
  // is passed.
  state->jobReturnCode = VELMORA_JOB_CROP_PREVIEW;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbCrop_ProcessThread, nullptr);
}

// Draws the drag overlay at once, without a worker, into hCropPreview, while a running job writes
// its image to hCropResult. Switching bCropProcessOnChange off makes the setter events of the drag
// redraw instead of starting a run per move.
void Application_Velmora_OrbCrop_DrawCropMarginsDrag(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbCrop_State& crop = Area(state);
  const Velmora_VIB* source = !ShowsLuminance(root) && crop.hCropChroma ? crop.hCropChroma : state->hImage;
  const Velmora_CropBox box = Box(root);
  Application_Velmora_OrbCrop_GetCrossLineWidth(root, std::min(box.xs, box.xe), std::min(box.ys, box.ye),
                                                std::max(box.xs, box.xe), std::max(box.ys, box.ye));
  Velmora_Crop_DrawDrag(&crop.hCropPreview, source, box, crop.cropLineWidth);
  crop.bCropProcessOnChange = 0;
}

// A press puts both corners on one point, moves pull the end corner, and the release asks for the
// full preview. Pen values other than 1 and -1 are ignored.
void Application_Velmora_OrbCrop_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                            int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage || (pen != 1 && pen != -1)) return;
  Velmora_OrbCrop_State& crop = Area(state);
  const int32_t W = state->hImage->width, H = state->hImage->height;
  // Positions outside the image stick to its border: x 4100 on a width of 4000 becomes 3999, and
  // -5 becomes 0.
  x = std::max(0, std::min(x, W - 1));
  y = std::max(0, std::min(y, H - 1));
  if (eventType == TRELK_EVENT_PENDOWN) {
    crop.bCropProcessOnChange = 0;
    SetLevel(root, TRELK_OBJECT_ID("LvS1"), x);
    SetLevel(root, TRELK_OBJECT_ID("LvS2"), y);
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), x);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), y);
  } else if (eventType == TRELK_EVENT_PENMOVE) {
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), x);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), y);
    Application_Velmora_OrbCrop_DrawCropMarginsDrag(root);
  } else if (eventType == TRELK_EVENT_PENUP) {
    // Set before the end setters are written, so that their change events already start a run
    // instead of a redraw.
    crop.bCropProcessOnChange = 1;
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), x);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), y);
  }
}

// Reads the box, lets Velmora_Crop_Ratio compute the new one and writes it back. Mode 0 trims the
// direction that is too long for the ratio, mode 1 extends the one that is too short.
void Application_Velmora_OrbCrop_SetRatio(TRELK_Root* root, int32_t mode, float ratio) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  const Velmora_CropBox before = Box(root);
  const Velmora_CropBox b = Velmora_Crop_Ratio(before, state->hImage->width, state->hImage->height, mode, ratio);
  // An unchanged box, such as a line or point that has no ratio, leaves the setters alone.
  if (b.xs == before.xs && b.ys == before.ys && b.xe == before.xe && b.ye == before.ye) return;
  SetLevel(root, TRELK_OBJECT_ID("LvS1"), b.xs);
  SetLevel(root, TRELK_OBJECT_ID("LvS2"), b.ys);
  SetLevel(root, TRELK_OBJECT_ID("LvS3"), b.xe);
  SetLevel(root, TRELK_OBJECT_ID("LvS4"), b.ye);
}

// The colour data of slot 5, stretched for viewing; null when the slot holds none.
static Velmora_VIB* MakeChromaPreview(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_VIB* loaded = Application_Velmora_Track_Load_Internal(root, 5, state->trackingGeneration, 1);
  if (!loaded) return nullptr;
  Velmora_VIB* stretched = Velmora_VIB_AdaptiveStretch(loaded, loaded->width, loaded->height);
  Velmora_VIB_Free(loaded);
  if (!stretched) return nullptr;
  Velmora_VIB_Normalize(stretched);
  Velmora_VIB_Cap(stretched, stretched->maxValue);
  // The box is in pixels of hImage, so colour data of another size would put it in the wrong place
  // and is dropped. The caller then stays on the luminance.
  if (state->hImage && (stretched->width != state->hImage->width || stretched->height != state->hImage->height)) {
    Velmora_VIB_Free(stretched);
    return nullptr;
  }
  return stretched;
}

// Whether Keep's job committed a crop (read by its finish).
static bool g_cropCommitted = false;

static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, false); }

// A Keep that gave up: the tool goes on with what Leave had stopped, its
// preview (freed to make room for the commit) made again.
static void Stay(TRELK_Root* root) {
  if (Application_Velmora_ToolClose_Resume(root)) Application_Velmora_OrbCrop_Process(root);
}

// Ends the tool for Keep and Cancel. The form and the job are stopped first, because the worker
// may still be reading hCropChroma or hImage, and freeing the one or replacing the other under it
// would break the run.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbCrop_State& crop = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  Application_Velmora_Geometry_StopJob(state);
  if (keep && state->hImage) {
    const Velmora_CropBox box = Box(root);
    int32_t* kept = state->cropPersistent;
    kept[0] = box.xs, kept[1] = box.xe, kept[2] = box.ys, kept[3] = box.ye;
    kept[4] = state->hImage->width, kept[5] = state->hImage->height;
    Application_Velmora_Tool_FreeImages({&crop.hCropPreview, &crop.hCropChroma});
    return Application_Velmora_Tool_KeepInJob(
        root,
        [root, box](Velmora_State* s) {
          // Reset at the start, so a commit from an earlier Keep cannot make this one look
          // successful. It stays false when Apply returns null, as for a box without width or
          // height; the tool then closes without a size in the log.
          g_cropCommitted = false;
          // Held until the commit is whole.
          Velmora_VIB_Held image(Velmora_Crop_Apply(s->hImage, box));
          if (!image.get()) return;
          Velmora_VIB_Held mask(s->hMask ? Velmora_Crop_Apply(s->hMask, box) : nullptr);
          // The lambda captures nothing, so the box travels as the pointer beside it; box is a
          // copy held by the outer lambda and lives through this call.
          Application_Velmora_Geometry_Commit(root, s, image.get(), mask.get(),
                                              {[](const Velmora_VIB* slot, const void* p) {
                                                 return Velmora_Crop_Apply(slot,
                                                                           *static_cast<const Velmora_CropBox*>(p));
                                               },
                                               &box});
          // Only now do the holders give the images up. Had the commit been left early, they would
          // still own and free them.
          image.Take();
          mask.Take();
          g_cropCommitted = true;
        },
        [](TRELK_Root* r) {
          if (g_cropCommitted) Application_Velmora_Log_ImageSize(Application_Velmora_GetState(r)->hImage);
          Finish(r);
        },
        Stay);
  }
  Application_Velmora_Tool_FreeImages({&crop.hCropPreview, &crop.hCropChroma});
  Finish(root);
}

int Application_Velmora_OrbCrop_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button || !state->hImage) return 1;
  Velmora_OrbCrop_State& crop = Area(state);
  // The cross width depends on the zoom, so a zoom step needs a new preview.
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) {
    Application_Velmora_OrbCrop_Process(root);
    return 1;
  }
  // Ratios are width over height, in pairs of a value and its inverse (1.5 and 0.6666667,
  // 1.7777778 and 0.5625). The first four trim the box, the last four extend it.
  static const struct {
    uint32_t id;
    int32_t mode;
    float ratio;
  } kPresets[] = {{TRELK_OBJECT_ID("BtP0"), 0, 1.5f},       {TRELK_OBJECT_ID("BtP1"), 0, 0.6666667f},
                  {TRELK_OBJECT_ID("BtP2"), 0, 1.7777778f}, {TRELK_OBJECT_ID("BtP3"), 0, 0.5625f},
                  {TRELK_OBJECT_ID("BtP4"), 1, 1.5f},       {TRELK_OBJECT_ID("BtP5"), 1, 0.6666667f},
                  {TRELK_OBJECT_ID("BtP6"), 1, 1.7777778f}, {TRELK_OBJECT_ID("BtP7"), 1, 0.5625f}};
  for (const auto& p : kPresets)
    if (button->id == p.id) {
      Application_Velmora_OrbCrop_SetRatio(root, p.mode, p.ratio);
      return 1;
    }
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtRs"):
      SetLevel(root, TRELK_OBJECT_ID("LvS1"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS3"), state->hImage->width - 1);
      SetLevel(root, TRELK_OBJECT_ID("LvS2"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), state->hImage->height - 1);
      break;
    case TRELK_OBJECT_ID("BtLU"): {
      if (ShowsLuminance(root)) {
        // The colour preview is built on the first switch and kept, so toggling back and forth
        // later costs no loading.
        if (!crop.hCropChroma) {
          // The job may read the preview sources: make the new one while none runs.
          Application_Velmora_Tool_CancelAndWait(state);
          HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
          crop.hCropChroma = MakeChromaPreview(root);
          HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
        }
        // When no colour data could be made, flag and caption stay put and the preview remains on
        // the luminance.
        if (crop.hCropChroma) {
          crop.bCropShowsChroma = 1;
          TRELK_Button_SetCaption(root, button, LumaText(root));
        }
      } else {
        crop.bCropShowsChroma = 0;
        TRELK_Button_SetCaption(root, button, ChromaText(root));
      }
      if (TRELK_Object* after = Find(root, TRELK_OBJECT_ID("BtOr")))
        TRELK_Button_SetCaption(root, after,
                                Application_Velmora_Tool_Entity(root, Form(root), "&language-buttonafter;", "After"));
      Application_Velmora_Tool_DrawIfActive(root, button);
      if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, view);
      Application_Velmora_OrbCrop_Process(root);
      break;
    }
    default:
      break;
  }
  return 1;
}
