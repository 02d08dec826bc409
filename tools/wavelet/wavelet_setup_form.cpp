// Wavelet denoise's set-up form: grain and walking-noise sliders with a live
// preview, the angle by a drag across the view, and Next, which runs the
// expensive stage behind a progress popup.
#include <cmath>
#include <cstring>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/wavelet/wavelet.h"
#include "tools/wavelet/wavelet_form.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_bar.h"
#include "ui/widgets/picture_view.h"

// Runs the set-up form from opening to leaving. Each control change copies the slider values for a
// background preview, whose return handler puts the result in the view and starts another run if
// one was asked for meanwhile. A drag across the view sets the walking-noise angle. Both buttons
// stop the running preview before any image is freed; one then leaves the tool and the other
// starts the expensive stage. When that stage ends, control passes to the main form, or back to
// this one if it was cancelled or came up short.
static constexpr uint32_t kForm = kVelmora_WaveletSetupForm;

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }

void Application_Velmora_OrbWavelet_Setup(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  // Registered before the form opens, so the action is in place by the time the button handler can
  // start the stage that ends with this code.
  g_Velmora_JobReturnCodeActions[VELMORA_JOB_WAVELET_SETUP_DONE] = Application_Velmora_OrbWavelet_SetupDone;
  TRELK_Object* form = Application_Velmora_Tool_OpenForm(root, kForm, "Velmora_OrbWavelet_Setup.xml");
  if (!form) return;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI0")));
  // The slot is empty on a first entry and again after a cancelled stage, because the button
  // handler frees it before starting that stage.
  if (!wv.hWaveletResult) wv.hWaveletResult = Velmora_Wavelet_TryClone(state->hImage);
  // A launch gives up without its working copy (back on the main form with
  // the refusal); elsewhere the form goes on without a preview.
  if (!wv.hWaveletResult) Velmora_VIB_GiveUpOnMemory();
  Application_Velmora_Tool_FreeImages({&wv.hWaveletJobResult});
  state->controlChangeHandler = Application_Velmora_OrbWaveletSetup_ControlChangeHandler;
  // This has to equal what slider level 0 gives (0.05 * 0 + 0.5), since the next run compares
  // against it to decide whether the angle slider changes state.
  wv.waveletWalkRadius = 0.5;  // the walking-noise slider starts at 0

  // The level is a whole number and can't go below 0: a shared filter level of 1.27 gives 12, and
  // a negative one gives 0.
  const uint32_t grain = uint32_t(std::max(0.0, std::trunc(double(state->sharedFilterLevel) * 10.0)));
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 299,
                                       grain);
  Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                       Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 299,
                                       0);
  TRELK_Object* angle = Find(root, TRELK_OBJECT_ID("LvS3"));
  Application_Velmora_Tool_SetupSetter(root, angle, Application_Velmora_LevelSetterLabelHandler_Default, 359, 0);
  // The angle has no use while the walking-noise slider is at 0; the processing step enables it
  // once that slider moves up.
  Application_Velmora_Tool_SetUsable(root, angle, false);

  Application_Velmora_Tool_SetButtonHandlers(root, kForm, {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtGo")},
                                             Application_Velmora_OrbWavelet_SetupButtonHandler);
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW")); view && view->type == TRELK_TYPE_PICTUREVIEW) {
    // The view is given the slot's address, the same slot the return handler passes on to receive
    // each finished preview.
    TRELK_VelmoraPictureView_SetImage(root, view, &wv.hWaveletResult);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbWaveletSetup_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
  }
  state->tools.bFreshEntry = 1;
}

void Application_Velmora_OrbWaveletSetup_ControlChangeHandler(TRELK_Root* root) {
  Application_Velmora_OrbWaveletSetup_Process(root);
}

void Application_Velmora_OrbWaveletSetup_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  // While a run can't start now, the redo flag carries the request and the end of the current run
  // picks it up. Returning before the sliders are read leaves the running job's copies untouched.
  if (Application_Velmora_Tool_RestartLater(state, &wv.bWaveletRedo)) return;
  // Levels 0 to 299 become radii from 0.5 to 15.45 in steps of 0.05.
  wv.waveletGrainRadius = 0.05 * Level(root, TRELK_OBJECT_ID("LvS1")) + 0.5;
  const double walk = 0.05 * Level(root, TRELK_OBJECT_ID("LvS2")) + 0.5;
  TRELK_Object* angle = Find(root, TRELK_OBJECT_ID("LvS3"));
  // Only a crossing between zero and non-zero switches the angle slider. The exact comparison with
  // 0.5 works because level 0 gives exactly 0.5 and level 1 already gives 0.55. The old radius is
  // needed here, so it is overwritten only afterwards.
  if (wv.waveletWalkRadius > 0.5 && walk == 0.5) Application_Velmora_Tool_SetUsable(root, angle, false);
  else if (wv.waveletWalkRadius == 0.5 && walk > 0.5) Application_Velmora_Tool_SetUsable(root, angle, true);
  wv.waveletWalkRadius = walk;
  wv.waveletWalkAngle = Level(root, TRELK_OBJECT_ID("LvS3"));
  // The preview thread reads these three copies, not the fields above, so later slider moves can't
  // change a run halfway.
  wv.waveletJobGrain[0] = wv.waveletGrainRadius;
  wv.waveletJobGrain[1] = wv.waveletWalkRadius;
  wv.waveletJobGrain[2] = wv.waveletWalkAngle;
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbWaveletSetup_ProcessThread,
                                    Application_Velmora_OrbWaveletSetup_Realtime_NonUIThreadReturnHandler);
}

void Application_Velmora_OrbWaveletSetup_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  // A cancelled run's image is dropped unseen. Otherwise the view is redrawn only if there was a
  // result to take, and the run is ended in either case so that a pending redo can start.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) Application_Velmora_Tool_FreeImages({&wv.hWaveletJobResult});
  else if (Application_Velmora_Tool_TakeJobResult(&wv.hWaveletJobResult, &wv.hWaveletResult))
    Application_Velmora_Tool_DrawIfActive(root, Find(root, TRELK_OBJECT_ID("VwSW")));
  Application_Velmora_Tool_EndRun(root, Find(root, TRELK_OBJECT_ID("VwSW")), &wv.bWaveletRedo, true,
                                  Application_Velmora_OrbWaveletSetup_Process);
}

void Application_Velmora_OrbWaveletSetup_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                                    int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  int32_t* line = state->tools.OrbWavelet.waveletDragLine;
  if (eventType == TRELK_EVENT_PENDOWN) {
    line[0] = x, line[1] = y;
  } else if (eventType == TRELK_EVENT_PENMOVE) {
    line[2] = x, line[3] = y;
  } else if (eventType == TRELK_EVENT_PENUP) {
    line[2] = x, line[3] = y;
    const float dx = float(line[2] - line[0]), dy = float(line[3] - line[1]);
    const float g = std::sqrt(dx * dx + dy * dy);
    // A press and release on the same spot has no direction; going on would divide zero by zero.
    if (g == 0) return;
    // The arctangent gives -90 to 90 degrees and the 90 shifts that to 0 to 180. A drag of (10,
    // 10) gives 45 + 90 = 135 and a horizontal one gives 90. A vertical drag divides by zero,
    // which yields an infinity and so an end of the range: downward lands just under 180 (level
    // 179), upward on level 0.
    const double a = std::atan(double(dy / g) / double(dx / g)) * 57.295779513 + 90;
    state->tools.OrbWavelet.waveletWalkAngle = a;
    TRELK_Object* angle = Find(root, TRELK_OBJECT_ID("LvS3"));
    if (angle && angle->type == TRELK_TYPE_LEVELSETTER) {
      TRELK_LevelSetter_SetLevel(root, angle, uint32_t(a));
      Application_Velmora_Tool_DrawIfActive(root, angle);
    }
  }
}

int Application_Velmora_OrbWavelet_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (button->id != TRELK_OBJECT_ID("BtCl") && button->id != TRELK_OBJECT_ID("BtGo")) return 1;
  // A running preview ends first and its completion does nothing.
  wv.bWaveletRedo = 0;
  // This has to come before the images are freed below, since a running preview may still be
  // delivering into these slots.
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  if (button->id == TRELK_OBJECT_ID("BtCl")) {
    Application_Velmora_Tool_FreeImages({&wv.hWaveletResult, &wv.hWaveletBase});
    Application_Velmora_ToolClose_Leave(root, kForm, false);
    return 1;
  }
  Application_Velmora_Log_LogParameters(root, kForm);
  // The stage makes its own copies of the image for this slot, so the preview's copy needn't take
  // up memory while the stage runs.
  Application_Velmora_Tool_FreeImages({&wv.hWaveletResult});
  Application_Velmora_Tool_StartSetupJob(root, Application_Velmora_OrbWaveletSetup_MainThread,
                                         VELMORA_JOB_WAVELET_SETUP_DONE);
  return 1;
}

void Application_Velmora_OrbWavelet_SetupDone(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  const bool cancelled = Application_Velmora_Tool_EndSetupJob(root);
  // The base is set only when the stage completes, so a null one means failure even without a
  // cancel.
  if (cancelled || !wv.hWaveletBase) {
    Application_Velmora_OrbWavelet_Setup(root);
    // The form is reopened first so that the popup appears over it, and the flag is cleared so
    // that the message is shown once.
    if (wv.bWaveletOutOfMemory) {
      wv.bWaveletOutOfMemory = 0;
      TRELK_Form_Popup(root, "Not enough memory",
                       "There is not enough memory for the scale layers of this image. Please close other programs, "
                       "or bin or crop the image, and try again.",
                       TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
    }
    return;
  }
  Application_Velmora_OrbWavelet_Init(root);
}
