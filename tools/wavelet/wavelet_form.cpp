// Wavelet denoise's main form: the strength sliders, the preview box dragged
// across the view, Before/After and Last/Current, and Keep, which commits the
// whole-image result and ends tracking.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "host/kernel.h"
#include "tools/wavelet/wavelet.h"
#include "tools/wavelet/wavelet_form.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

// Runs the main form as a loop between controls, background runs and the view. Slider changes, a
// finished drag and the full-image button all lead to Application_Velmora_OrbWavelet_Process,
// which copies the box and parameters for the run and starts it. The return handler takes the
// run's image into hWaveletResult and redraws. The shared state is Velmora_OrbWavelet_State, whose
// stage images (base, layers, gain map) must be there before a run can start. Both ways out stop
// the run first and free the stage afterwards.
static constexpr uint32_t kForm = kVelmora_WaveletMainForm;

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }

static void SetCaptions(TRELK_Root* root, const char* before, const char* last) {
  Application_Velmora_Tool_SetBeforeLastCaptions(root, kForm, before, last);
}

static TRELK_Object* View(TRELK_Root* root) {
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  return view && view->type == TRELK_TYPE_PICTUREVIEW ? view : nullptr;
}
// Compares the corners in the order they are stored: for a 100 x 80 image only {0, 0, 100, 80}
// passes. The return handler uses it to decide whether Keep is usable.
static bool WholeBox(const int32_t box[4], const Velmora_VIB* image) {
  return box[0] == 0 && box[1] == 0 && box[2] == image->width && box[3] == image->height;
}

static void FreeStage(Velmora_OrbWavelet_State& wv);

void Application_Velmora_OrbWavelet_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  TRELK_Object* form = nullptr;
  // No form of the tool is open while this one opens: a give-up there leaves
  // no Cancel to free the stage.
  try {
    form = Application_Velmora_Tool_OpenForm(root, kForm, "Velmora_OrbWavelet_MainForm.xml");
  } catch (const std::bad_alloc&) {
    // FreeStage leaves hWaveletResult alone, because Keep hands that image to KeepResultInJob, so
    // it is freed separately here and on Cancel.
    Application_Velmora_Tool_FreeImages({&wv.hWaveletResult});
    FreeStage(wv);
    throw;
  }
  if (!form) return;
  // The buttons first: from here a give-up has the form's Cancel to free the stage.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtFl")},
      Application_Velmora_OrbWavelet_ButtonHandler);
  // Only missing images are made. Both view images are cloned from the result and so share its
  // geometry, which lets Velmora_Wavelet_CopyPixels copy them in row bands. If the result cannot
  // be had, the two other clones are skipped and the single test below catches every case.
  if (!wv.hWaveletResult) wv.hWaveletResult = Velmora_Wavelet_TryClone(state->hImage);
  if (!wv.hWaveletView && wv.hWaveletResult) wv.hWaveletView = Velmora_Wavelet_TryClone(wv.hWaveletResult);
  if (!wv.hWaveletViewPrevious && wv.hWaveletResult)
    wv.hWaveletViewPrevious = Velmora_Wavelet_TryClone(wv.hWaveletResult);
  if (!(wv.hWaveletResult && wv.hWaveletView && wv.hWaveletViewPrevious)) Velmora_VIB_GiveUpOnMemory();
  SetCaptions(root, "&language-buttonbefore;", nullptr);
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_FreeImages({&wv.hWaveletJobResult});
  state->controlChangeHandler = Application_Velmora_OrbWavelet_ControlChangeHandler;
  wv.bWaveletClosing = 0;
  wv.waveletBox[0] = wv.waveletBox[1] = 0;
  wv.waveletBox[2] = state->hImage->width, wv.waveletBox[3] = state->hImage->height;

  if (state->tools.bFreshEntry) {
    // The inverse of the grainSize formula in the change handler, taken from the larger of the two
    // radii. Radii 2.0 and 1.5 give max(30, 20) = 30, which the handler turns back into 0.05 * 30
    // + 0.5 = 2.0. A radius below 0.5 would give a negative level, so it is raised to 0 before the
    // unsigned conversion.
    const uint32_t grain = uint32_t(
        std::max(0.0, std::trunc(std::max(20 * (wv.waveletGrainRadius - 0.5), 20 * (wv.waveletWalkRadius - 0.5)))));
    const auto pct = Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage;
    const Velmora_ToolSetter setups[] = {
        {TRELK_OBJECT_ID("LvS1"), pct, 100, 95},
        {TRELK_OBJECT_ID("LvS2"), pct, 100, 95},
        {TRELK_OBJECT_ID("LvS3"), pct, 100, 95},
        {TRELK_OBJECT_ID("LvS4"), pct, 100, 95},
        {TRELK_OBJECT_ID("LvS5"), pct, 100, 50},
        {TRELK_OBJECT_ID("LvS6"), pct, 100, 10},
        {TRELK_OBJECT_ID("LvS7"), pct, 100, 50},
        {TRELK_OBJECT_ID("LvS8"), pct, 100, 50},
        {TRELK_OBJECT_ID("LvS9"), pct, 100, 50},
        {TRELK_OBJECT_ID("LvS:"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 299,
         grain},
    };
    Application_Velmora_Tool_SetupSetters(root, kForm, setups);
  } else {
    // Without a fresh entry the sliders are not set up here, and the first preview uses wv.wavelet
    // as it stands.
    Application_Velmora_OrbWavelet_Process(root);
  }

  if (TRELK_Object* view = View(root)) {
    TRELK_VelmoraPictureView_SetImage(root, view, &wv.hWaveletView);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbWavelet_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
  }
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS7")), true);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS:")), true);
  // Each of these waits for its condition: BtFl for a box smaller than the image, BtKp for a
  // whole-image result, BtOr for a first result, and BtLa for UpdateView to have saved a previous
  // picture.
  Application_Velmora_Tool_SetUsableAll(
      root, kForm, {TRELK_OBJECT_ID("BtFl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa")},
      false);
  state->tools.bFreshEntry = 1;
}

// Reads every slider again whichever one moved, so the parameters always match the form as a
// whole.
void Application_Velmora_OrbWavelet_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_WaveletParams& p = state->tools.OrbWavelet.wavelet;
  static const uint32_t scales[5] = {TRELK_OBJECT_ID("LvS1"), TRELK_OBJECT_ID("LvS2"), TRELK_OBJECT_ID("LvS3"),
                                     TRELK_OBJECT_ID("LvS4"), TRELK_OBJECT_ID("LvS5")};
  // Maps 0..100 to 0..256, the scale Velmora_Wavelet_PercentileIndex expects: level 50 gives 128
  // and index 50, level 100 gives 256 and index 0, and level 0 would give 100, which is held at
  // 99.
  for (int j = 0; j < 5; ++j) p.scaleStrength[j] = 2.56 * Level(root, scales[j]);
  // The sixth scale has no slider; ShrinkAndPutBack also takes its strength as 0.
  p.scaleStrength[5] = 0;
  // The preview caps its blend gain at 1 minus this share: level 10 caps it at 0.9, so at least a
  // tenth of the unprocessed luminance stays.
  p.originalShare = 0.01 * Level(root, TRELK_OBJECT_ID("LvS6"));
  // Distance in layers at which a neighbour's weight falls to one half: level 50 gives 3, so a
  // layer three scales away weighs 0.5. At 0 only the layer itself counts.
  p.scaleSpread = 0.06 * Level(root, TRELK_OBJECT_ID("LvS7"));
  const double colour = Level(root, TRELK_OBJECT_ID("LvS8")), noise = Level(root, TRELK_OBJECT_ID("LvS9"));
  // Squaring gives finer steps at the low end while 100 still maps to 100: level 50 gives 25. A
  // colour strength of 0 makes the preview skip the equalisation and take the chroma straight from
  // the image.
  p.colourStrength = 0.01 * colour * colour;
  p.noiseLevel = 0.01 * noise * noise;
  // Level 30 gives 2.0, from which ShrinkAndPutBack derives blur sigmas of 1.0, 1.5, 2.0, 2.5 and
  // 3.0 for the five layers.
  p.grainSize = 0.05 * Level(root, TRELK_OBJECT_ID("LvS:")) + 0.5;
  Application_Velmora_OrbWavelet_Process(root);
}

void Application_Velmora_OrbWavelet_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (Application_Velmora_Tool_RestartLater(state, &wv.bWaveletRedo)) return;
  if (state->bCancelRequested || !TRELK_Object_GetHandle(root, root->root_object, kForm) || !wv.hWaveletBase) return;
  // The run gets copies because drags and sliders go on changing waveletBox and wavelet meanwhile.
  // The grey flag is added to the copy since the change handler does not set it in wavelet.
  std::memcpy(wv.waveletJobBox, wv.waveletBox, sizeof wv.waveletJobBox);
  wv.waveletJob = wv.wavelet;
  wv.waveletJob.grey = wv.bWaveletGrey;
  Application_Velmora_Tool_StartRun(root, View(root), Application_Velmora_OrbWavelet_ProcessThread,
                                    Application_Velmora_OrbWavelet_Realtime_NonUIThreadReturnHandler);
}

void Application_Velmora_OrbWavelet_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  // A cancelled run's image is dropped, and the result and view stay as they were.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&wv.hWaveletJobResult});
  } else {
    Application_Velmora_Tool_TakeJobResult(&wv.hWaveletJobResult, &wv.hWaveletResult);
    if (Application_Velmora_Tool_ShowLatest(root, kForm, &wv.hWaveletView)) {
      // Tests the box the run was given, not the current one, which may have been dragged since. A
      // partial box leaves the luminance outside it unshrunk, so such a result cannot be kept.
      Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")),
                                         state->hImage && WholeBox(wv.waveletJobBox, state->hImage));
      Application_Velmora_OrbWavelet_UpdateView(root);
      Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtOr")), true);
    }
  }
  // While the form is closing, the negated flag tells EndRun not to carry on with another run.
  Application_Velmora_Tool_EndRun(root, View(root), &wv.bWaveletRedo, !wv.bWaveletClosing,
                                  Application_Velmora_OrbWavelet_Process);
  if (wv.bWaveletOutOfMemory) {
    // Cleared before the popup, so one failed run gives one message.
    wv.bWaveletOutOfMemory = 0;
    TRELK_Form_Popup(root, "Not enough memory",
                     "There is not enough memory for this preview. Please close other programs, or use a smaller "
                     "box, and try again.",
                     TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  }
}

void Application_Velmora_OrbWavelet_UpdateView(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (wv.hWaveletView) {
    if (wv.hWaveletViewPrevious) {
      // Must come before DrawBox, which overwrites hWaveletView; afterwards the earlier picture
      // would be lost.
      Velmora_Wavelet_CopyPixels(wv.hWaveletViewPrevious, wv.hWaveletView);
      Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtLa")), true);
    }
    // DrawBox starts from a fresh copy of the source each time, so the tint or dimming does not
    // build up over repeated redraws.
    Velmora_Wavelet_DrawBox(wv.hWaveletView, wv.hWaveletResult ? wv.hWaveletResult : state->hImage, wv.waveletBox,
                            wv.bWaveletDragging != 0);
  }
  // A drag may go up or left: from (300, 200) to (100, 50) the box is stored with its corners
  // reversed, so they are sorted before the comparison.
  int32_t x0 = std::min(wv.waveletBox[0], wv.waveletBox[2]), x1 = std::max(wv.waveletBox[0], wv.waveletBox[2]);
  int32_t y0 = std::min(wv.waveletBox[1], wv.waveletBox[3]), y1 = std::max(wv.waveletBox[1], wv.waveletBox[3]);
  const bool whole = x0 == 0 && y0 == 0 && x1 == state->hImage->width && y1 == state->hImage->height;
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtFl")), !whole);
  Application_Velmora_Tool_DrawIfActive(root, View(root));
}

// Pen down puts both corners at one point, moves shift only the second corner and redraw, and pen
// up alone starts a run. A tap without movement leaves an empty box, for which
// Velmora_Wavelet_Preview returns null.
void Application_Velmora_OrbWavelet_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                               int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (eventType == TRELK_EVENT_PENDOWN) {
    wv.waveletBox[0] = wv.waveletBox[2] = x;
    wv.waveletBox[1] = wv.waveletBox[3] = y;
    wv.bWaveletDragging = 1;
    Application_Velmora_OrbWavelet_UpdateView(root);
  } else if (eventType == TRELK_EVENT_PENMOVE) {
    wv.waveletBox[2] = x, wv.waveletBox[3] = y;
    wv.bWaveletDragging = 1;
    Application_Velmora_OrbWavelet_UpdateView(root);
  } else if (eventType == TRELK_EVENT_PENUP) {
    wv.waveletBox[2] = x, wv.waveletBox[3] = y;
    // Cleared before the redraw, so that DrawBox changes from tinting the inside of the box to
    // darkening the outside.
    wv.bWaveletDragging = 0;
    Application_Velmora_OrbWavelet_UpdateView(root);
    Application_Velmora_OrbWavelet_Process(root);
  }
}

// Frees all the tool holds except hWaveletResult. The null pointers matter afterwards: Init makes
// only the view images that are null, and Process starts nothing without hWaveletBase.
static void FreeStage(Velmora_OrbWavelet_State& wv) {
  for (Velmora_VIB** image : {&wv.hWaveletView, &wv.hWaveletViewPrevious, &wv.hWaveletJobResult, &wv.hWaveletBase}) {
    Velmora_VIB_Free(*image);
    *image = nullptr;
  }
  for (Velmora_VIB*& layer : wv.hWaveletLayer) {
    Application_Velmora_Tool_FreeImages({&layer});
  }
  Velmora_VIB_PlaneFree(wv.hWaveletGainMap);
  wv.hWaveletGainMap = nullptr;
  Velmora_Wavelet_DeletePreviewCache(&wv.waveletPreviewCache);
}

int Application_Velmora_OrbWavelet_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtCl"):
    case TRELK_OBJECT_ID("BtKp"): {
      const bool keep = button->id == TRELK_OBJECT_ID("BtKp");
      // A pending redo is dropped and the run stopped before anything is freed below; otherwise a
      // new run could start on a stage that is going away.
      wv.bWaveletRedo = 0;
      Application_Velmora_ToolClose_Stop(root, kForm, &wv.bWaveletClosing);
      if (keep) {
        // Both functions capture nothing and work from the state or root passed to them, so they
        // do not depend on this call's local variables.
        Application_Velmora_Tool_KeepResultInJob(
            root, &wv.hWaveletResult,
            [](Velmora_State* s) {
              s->bTracking = 0;
              s->bSeparateColor = 0;
              FreeStage(s->tools.OrbWavelet);
            },
            [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, false); });
      } else {
        Application_Velmora_Tool_FreeImages({&wv.hWaveletResult});
        FreeStage(wv);
        state->tools.bFreshEntry = 0;
        Application_Velmora_OrbWavelet_Setup(root);
        Application_Velmora_UpdateStatusMessage(root);
      }
      break;
    }
    case TRELK_OBJECT_ID("BtFl"):
      // Stores the corners in ascending order, as WholeBox needs for Keep to become usable after
      // the run.
      wv.waveletBox[0] = wv.waveletBox[1] = 0;
      if (state->hImage) wv.waveletBox[2] = state->hImage->width, wv.waveletBox[3] = state->hImage->height;
      Application_Velmora_OrbWavelet_UpdateView(root);
      Application_Velmora_OrbWavelet_Process(root);
      break;
    case TRELK_OBJECT_ID("BtOr"):
    case TRELK_OBJECT_ID("BtLa"):
      Application_Velmora_Tool_SwitchView(root, kForm, button, &wv.hWaveletView, &wv.hWaveletViewPrevious);
      break;
    default:
      Application_Velmora_Tool_HandleZoomButton(root, kForm, button);
      break;
  }
  return 1;
}
