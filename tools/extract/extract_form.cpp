// The mask generator's form "FSEx": its controls and presets, Do with its
// progress popup, Back, the job's return, and the settings of the automatic
// runs that other tools ask for.
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/extract/extract.h"
#include "tools/extract/extract_forms.h"
#include "ui/kit/event_queue.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/selector.h"

namespace {

// Runs the generator form from its opening to the job's return. Init loads the tracked data, opens
// the form and gives the controls their defaults; Do copies the control values into the state and
// starts the job, which reports back to the return handler. From there control goes to the
// touch-up form, or after a cancelled manual run back to Init. An automatic run takes the same
// path: Init sets the controls and queues a press of BtGo.
constexpr uint32_t kForm = VELMORA_EXTRACT_GENERATOR_FORM;
const char kLayout[] = "Velmora_OrbExtract_MainForm.xml";

// The threshold's range of 0..100.00 % is set with the defaults: a form whose
// threshold has another range has not had its defaults yet. The form lives as
// long as the kit, so the controls get their defaults once and keep the
// user's settings from one launch to the next.
constexpr uint32_t kThresholdMax = 10000;

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
void SetLevel(TRELK_Root* root, uint32_t id, uint32_t v) { Application_Velmora_Tool_SetLevel(root, kForm, id, v); }
int32_t Item(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Selected(root, kForm, id); }
void SetItem(TRELK_Root* root, uint32_t id, uint32_t index) {
  Application_Velmora_Tool_Select(root, kForm, id, int32_t(index));
}

bool AutoCode(int32_t code) {
  return code >= VELMORA_MASK_RETURN_DECON_AUTO && code <= VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE;
}

// The offset of an automatic run, by return code 17 .. 22.
uint32_t AutoOffset(int32_t code) {
  // Valid only for codes that AutoCode accepts, as the code less the first one is the index: 17
  // gives 1, 18 gives 10, 19 gives 4.
  static const uint32_t kOffsets[] = {1, 10, 4, 10, 7, 10};
  return kOffsets[code - VELMORA_MASK_RETURN_DECON_AUTO];
}

// Only changes controls; nothing runs until BtGo is pressed, and SlS1 keeps the user's choice.
void Preset(TRELK_Root* root, uint32_t source, uint32_t offset) {
  SetLevel(root, TRELK_OBJECT_ID("LvS1"), 8);
  SetLevel(root, TRELK_OBJECT_ID("LvS3"), 10000);
  SetItem(root, TRELK_OBJECT_ID("SlS2"), 0);
  SetItem(root, TRELK_OBJECT_ID("SlS3"), 0);
  SetItem(root, TRELK_OBJECT_ID("SlS4"), source);
  SetLevel(root, TRELK_OBJECT_ID("LvS2"), offset);
}

// Operators that a threshold of 100 % leaves without effect, and what they say.
const char* NoEffectText(int32_t op) {
  switch (op) {
    case VELMORA_GEN_SOBEL:
      return "The Sobel (edge detection) operator will have no effect with its threshold set at 100%.  Please lower "
             "the value first.";
    case VELMORA_GEN_NOISE:
      return "The Noise operator will have no effect with its threshold set at 100%.  Please lower the value first.";
    case VELMORA_GEN_HIGHLIGHTS:
      return "The Highlight detection operator will have no effect with its threshold set at 100%. Please lower the "
             "value first.";
    default:
      return nullptr;
  }
}

void Do(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  const uint32_t v = Level(root, TRELK_OBJECT_ID("LvS3"));
  // Integer division leaves only the full 10000 caught: 9999 / 100 is 99 and runs.
  if (v / 100 == 100)
    if (const char* text = NoEffectText(Item(root, TRELK_OBJECT_ID("SlS2")))) {
      TRELK_Form_Popup(root, "No effect", text, TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
      return;
    }
  if (!state->hImage) return;
  // From here the masks change hands, so a running job is stopped and the view let go of its
  // overlay before any image is freed.
  Application_Velmora_Tool_CancelAndWait(state);
  Application_Velmora_OrbExtract_DetachView(root, kForm);
  Velmora_VIB_Free(ed.hMaskEditorMaskPrevious);
  // Ownership moves: the working mask becomes the previous one, and its old pointer is cleared so
  // that the two do not name the same image.
  ed.hMaskEditorMaskPrevious = ed.hMaskEditorMask;
  ed.hMaskEditorMask = nullptr;

  // The job is started with function pointers only, so its settings travel through the state and
  // must be stored before the start.
  ed.genSize = int32_t(Level(root, TRELK_OBJECT_ID("LvS1")));
  ed.genOffset = int32_t(Level(root, TRELK_OBJECT_ID("LvS2")));
  ed.genChannel = Item(root, TRELK_OBJECT_ID("SlS1"));
  ed.genOperator = Item(root, TRELK_OBJECT_ID("SlS2"));
  ed.genCombine = Item(root, TRELK_OBJECT_ID("SlS3"));
  ed.genSource = Item(root, TRELK_OBJECT_ID("SlS4"));
  // Scales hundredths of a percent to samples, in 64 bits because the product can exceed 32: 9500
  // with a maximum of 1000 gives 950.
  ed.genThreshold = Velmora_VIB_Sample(int64_t(v) * int64_t(state->hImage->maxValue) / 10000);
  // The sources built on the tracked linear data need it, of the image's size.
  const Velmora_VIB* tracked = ed.hGenTracked;
  if (ed.genSource >= 1 &&
      (!tracked || tracked->width != state->hImage->width || tracked->height != state->hImage->height)) {
    Application_Velmora_Log_LogToFile(
        "Mask generator: no linear data in tracking for this image; the current image is used as the source.\n");
    ed.genSource = 0;
  }

  Application_Velmora_Tool_StartProgressJob(root, Application_Velmora_OrbExtract_MainThread,
                                            Application_Velmora_OrbExtract_NonUIThreadReturnHandler, VELMORA_JOB_NONE);
}

}  // namespace

void Application_Velmora_OrbExtract_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  state->controlChangeHandler = nullptr;
  const bool tracking = state->bTracking != 0;
  // The tracked data before the form: a load that gives up for memory leaves
  // the form that asked for the generator, with its handlers, as it was.
  Velmora_VIB_Held tracked(tracking ? Application_Velmora_Tool_LoadTrackSlot(root, 2) : nullptr);
  // If the form does not open, `tracked` frees the loaded image on return and the state keeps its
  // old one.
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  Velmora_VIB_Free(ed.hGenTracked);
  ed.hGenTracked = tracked.Take();
  TRELK_Object* threshold = Find(root, TRELK_OBJECT_ID("LvS3"));
  if (threshold && TRELK_LevelSetter_GetMaxLevel(root, threshold) != kThresholdMax) {
    const auto Default = Application_Velmora_LevelSetterLabelHandler_Default;
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS1")), Default, 20, 8);
    // The first offset is 1 with tracking and 8 without; later openings skip this block.
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")), Default, 30, tracking ? 1 : 8);
    Application_Velmora_Tool_SetupSetter(root, threshold, Application_Velmora_LevelSetterLabelHandler_ValueIsDiv100,
                                         kThresholdMax, kThresholdMax);
    if (tracking) SetItem(root, TRELK_OBJECT_ID("SlS4"), 1);
  }
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  // Set at each opening without tracking, since the other sources need tracked data and the
  // disabled selector could not be turned back by hand.
  if (!tracking) SetItem(root, TRELK_OBJECT_ID("SlS4"), 0);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("SlS4")), tracking);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtDc")), tracking);
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtGo"), TRELK_OBJECT_ID("BtSt"), TRELK_OBJECT_ID("BtDc"), TRELK_OBJECT_ID("BtCl"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-")},
      Application_Velmora_OrbExtract_ButtonHandler);
  Application_Velmora_OrbExtract_BindView(root, kForm, false);

  const int32_t code = ed.maskReturnCode;
  if (AutoCode(code)) {
    SetLevel(root, TRELK_OBJECT_ID("LvS1"), 8);
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), 9500);
    for (uint32_t id : {TRELK_OBJECT_ID("SlS1"), TRELK_OBJECT_ID("SlS2"), TRELK_OBJECT_ID("SlS3")})
      SetItem(root, id, 0);
    uint32_t source = 0;
    // Without tracking the source stays 0. With it, codes up to the conservative decon one take 2
    // and the later ones take 1.
    if (tracking) source = code <= VELMORA_MASK_RETURN_DECON_AUTO_CONSERVATIVE ? 2 : 1;
    SetItem(root, TRELK_OBJECT_ID("SlS4"), source);
    SetLevel(root, TRELK_OBJECT_ID("LvS2"), AutoOffset(code));
    // Read by the return handler, which then leaves a cancelled run through the touch-up form
    // instead of reopening this one.
    ed.maskEditorAutoMaskStage = 1;
    // Queued, not called, so the press passes through the button handler after Init is done. The
    // threshold of 9500 keeps Do's 100 % message away.
    TRELK_Event_EnqueueActivate(root, Find(root, TRELK_OBJECT_ID("BtGo")));
  }
}

int Application_Velmora_OrbExtract_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 0;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 0;
  const bool tracking = state->bTracking != 0;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtGo"):
      Do(root, state);
      break;
    case TRELK_OBJECT_ID("BtSt"):
      Preset(root, tracking ? 1 : 0, 8);
      break;
    case TRELK_OBJECT_ID("BtDc"):
      // Source 2 rests on tracked data, so without it the preset does nothing.
      if (tracking) Preset(root, 2, 0);
      break;
    case TRELK_OBJECT_ID("BtCl"):
      Application_Velmora_OrbExtract_DetachView(root, kForm);
      Application_Velmora_Tool_FreeImages({&state->tools.OrbExtract.hGenTracked});
      Application_Velmora_OrbExtract_GotoTouchUpForm(root);
      break;
    default:
      break;
  }
  return 0;
}

void Application_Velmora_OrbExtract_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  // The cancel flags are shared with the job's thread, so they are read and reset under one lock;
  // the request is withdrawn only once it was seen.
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelSeen != 0;
  if (cancelled) state->bCancelRequested = 0;
  HOST_Kernel_Mutex_Unlock();
  // Freed on both outcomes; Init loads the tracked data anew at the next opening.
  Application_Velmora_Tool_FreeImages({&ed.hGenTracked});
  if (cancelled) {
    // A mask finished after the cancel press is dropped as well: the next
    // touch-up entry starts again from the committed mask.
    Application_Velmora_Tool_FreeImages({&ed.hMaskEditorMask});
    if (ed.maskEditorAutoMaskStage) {
      ed.bMaskEditorLeave = 1;
      ed.maskEditorAutoMaskStage = 0;
      Application_Velmora_OrbExtract_GotoTouchUpForm(root);
    } else {
      // The controls keep their values, so the user can adjust and try again.
      Application_Velmora_OrbExtract_Init(root);
    }
    return;
  }
  // Closes whatever form still lies over the generator, such as a popup, before the touch-up form
  // opens; the generator itself is not destroyed here.
  if (root->active_object && root->active_object != Application_Velmora_Tool_Find(root, kForm, kForm))
    TRELK_Form_DestructForm(root, root->active_object);
  Application_Velmora_OrbExtract_GotoTouchUpForm(root);
}
