// Gradient removal's form: entry, controls and presets, the job's start and
// return, the Before / Last / colour views, the mask questions and hand-off,
// Keep and Cancel.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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
#include "image/colour/desaturate.h"
#include "tools/wipe/wipe.h"
#include "tools/wipe/wipe_sources.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/picture_view_zoom.h"
#include "ui/widgets/selector.h"

namespace {

constexpr uint32_t kForm = TRELK_OBJECT_ID("FmSW");
const char kLayout[] = "Velmora_OrbWipe_MainForm.xml";
const char kMessage[] = "Temporary diagnostics stretch in effect.";
const char kComposeMessage[] = "Please check both color and luminance. Temporary diagnostics stretch in effect.";

constexpr uint32_t ID(const char (&s)[5]) { return TRELK_OBJECT_ID(s); }

Velmora_OrbWipe_State& Area(Velmora_State* s) { return s->tools.OrbWipe; }
TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
TRELK_Object* Form(TRELK_Root* root) {
  return root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
}
int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* s = Find(root, id);
  return s && s->type == TRELK_TYPE_SELECTOR ? TRELK_Selector_GetSelectedItemIndex(root, s) : -1;
}
void Select(TRELK_Root* root, uint32_t id, uint32_t index) {
  TRELK_Object* s = Find(root, id);
  if (!s || s->type != TRELK_TYPE_SELECTOR) return;
  TRELK_Selector_SetSelectedItemIndex(root, s, index);
  Application_Velmora_Tool_DrawIfActive(root, s);
}
uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
void SetLevel(TRELK_Root* root, uint32_t id, uint32_t level) {
  Application_Velmora_Tool_SetLevel(root, kForm, id, level);
}
void SetUsable(TRELK_Root* root, uint32_t id, bool usable) {
  Application_Velmora_Tool_SetUsable(root, Find(root, id), usable);
}
void Caption(TRELK_Root* root, uint32_t id, const char* reference, const char* fallback) {
  TRELK_Object* form = Form(root);
  if (TRELK_Object* b = Find(root, id); b && form)
    TRELK_Button_SetCaption(root, b, Application_Velmora_Tool_Entity(root, form, reference, fallback));
}
void CaptionBefore(TRELK_Root* root) { Caption(root, ID("BtOr"), "&language-buttonbefore;", "Before"); }
void CaptionAfter(TRELK_Root* root) { Caption(root, ID("BtOr"), "&language-buttonafter;", "After"); }
void CaptionLast(TRELK_Root* root) { Caption(root, ID("BtLa"), "&language-buttonlast;", "Last"); }
void CaptionCurrent(TRELK_Root* root) { Caption(root, ID("BtLa"), "&language-buttoncurrent;", "Current"); }

TRELK_Object* View(TRELK_Root* root) {
  TRELK_Object* v = Find(root, ID("VwSW"));
  return v && v->type == TRELK_TYPE_PICTUREVIEW ? v : nullptr;
}
Velmora_VIB** Shown(TRELK_Root* root) {
  TRELK_Object* v = View(root);
  return v ? static_cast<TRELK_VelmoraPictureView*>(v->type_data)->image : nullptr;
}
void Show(TRELK_Root* root, Velmora_VIB** image) {
  if (TRELK_Object* v = View(root)) {
    TRELK_VelmoraPictureView_SetImage(root, v, image);
    TRELK_Object_Draw(root, v);
  }
}
// The colour views are shown (chroma mode) rather than the luminance or RGB ones.
bool ChromaMode(TRELK_Root* root, Velmora_OrbWipe_State& d) {
  Velmora_VIB** s = Shown(root);
  return s && (s == &d.hWipeAfterColour || s == &d.hWipeLastColour || s == &d.hWipeBeforeColour);
}

void DetachView(TRELK_Root* root) {
  if (TRELK_Object* v = View(root)) TRELK_VelmoraPictureView_SetImage(root, v, nullptr);
}

// The four views a launch points at the image.
std::array<Velmora_VIB**, 4> Views(Velmora_OrbWipe_State& d) {
  return {&d.hWipeAfter, &d.hWipeAfterColour, &d.hWipeBefore, &d.hWipeBeforeColour};
}
// All six views.
std::array<Velmora_VIB**, 6> AllViews(Velmora_OrbWipe_State& d) {
  return {&d.hWipeAfter, &d.hWipeAfterColour, &d.hWipeLast, &d.hWipeLastColour, &d.hWipeBefore, &d.hWipeBeforeColour};
}

// A view that shows the image points at it and owns nothing: it is let go of,
// never freed.
void DropView(const Velmora_State* state, Velmora_VIB** view) {
  if (*view != state->hImage) Velmora_VIB_Free(*view);
  *view = nullptr;
}
// Moves a picture (a job's output or another view) into a view.
void MoveView(const Velmora_State* state, Velmora_VIB** from, Velmora_VIB** view) {
  if (!*from) return;
  DropView(state, view);
  *view = *from;
  *from = nullptr;
}
// Lets go of the views that show the image, before the image itself changes.
void ForgetImageViews(Velmora_State* state) {
  for (Velmora_VIB** view : AllViews(Area(state)))
    if (*view == state->hImage) *view = nullptr;
}

// The views still empty show the image once the first job is back, also when
// it was cancelled; the view leaves the image for the after view.
void TakeJobViews(TRELK_Root* root, Velmora_State* state, Velmora_OrbWipe_State& d) {
  for (Velmora_VIB** view : Views(d))
    if (!*view) *view = state->hImage;
  TRELK_Object* view = View(root);
  if (view && d.hWipeAfter && Shown(root) == &state->hImage)
    TRELK_VelmoraPictureView_SetImage(root, view, &d.hWipeAfter);
}

void ReleaseAll(Velmora_State* state) {
  Velmora_OrbWipe_State& d = Area(state);
  for (Velmora_VIB** view : AllViews(d)) DropView(state, view);
  Application_Velmora_Tool_FreeImages({&d.hWipeResult, &d.hWipeColourResult, &d.hWipeJobStretched,
                                       &d.hWipeJobStretchedColour, &d.hWipeJobResult, &d.hWipeJobColourResult,
                                       &d.hWipeJobBefore, &d.hWipeJobBeforeColour, &d.hWipeJobMask});
}

// The controls into the settings the next job copies.
void ReadControls(TRELK_Root* root, Velmora_OrbWipe_State& d) {
  Velmora_WipeSettings& s = d.wipe;
  s.mapSize = int32_t(1) << std::min<uint32_t>(Level(root, ID("LvS1")) + 7, 11);
  s.window = Velmora_Wipe_ExtractionWindow(int32_t(Level(root, ID("LvS5"))), s.mapSize);
  s.edgeBand = int32_t(Level(root, ID("LvS4")));
  s.radius = double(Level(root, ID("LvS2")));
  s.fallOff = int32_t(Level(root, ID("LvS3")));
  s.bandingMode = Selected(root, ID("SlS1"));
  s.vignettingMode = Selected(root, ID("SlS3"));
  s.edgeMode = Selected(root, ID("SlS2"));
  Velmora_Wipe_EdgeSettings(s.edgeMode, &s.edgeShrink, &s.edgeGrowth);
}

void SetupControls(TRELK_Root* root, Velmora_State* state) {
  const Velmora_ToolSetter setters[] = {
      {ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixelsSquaredMapSize, 4, 1},
      {ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_ValueIsPixels0IsOff, 30,
       uint32_t(std::clamp(int32_t(state->sharedFilterLevel), 0, 30))},
      {ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 0},
      {ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 100},
      {ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 75},
  };
  Application_Velmora_Tool_SetupSetters(root, kForm, setters);
  Select(root, ID("SlS1"), 0);
  Select(root, ID("SlS3"), 0);
  Select(root, ID("SlS2"), 2);
  for (uint32_t id : {ID("BtKp"), ID("BtOr"), ID("BtLU"), ID("BtLa")}) SetUsable(root, id, false);
}

void MaskQuestions(TRELK_Root* root, Velmora_State* state, bool fresh) {
  const int32_t p = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  if (TRELK_Object* b = Find(root, ID("BtMs"))) TRELK_Button_SetEmphasis(root, b, p != 100);
  if (state->bScreenStretch)
    TRELK_Form_Popup(root, "Screen stretch active",
                     "It appears that screen stretch is active. Please note that using Wipe, while screen stretch is "
                     "active, is not recommended. The Wipe module is best used after initial stretching my the "
                     "Develop module.",
                     TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "Ok");
  if (p == 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty. Without a mask set, Wipe can not function. Would you like to edit "
                     "the mask, or simply fill the entire mask (effectively using the whole image)?",
                     TRELK_POPUP_ICON_ALERT, Application_Velmora_OrbWipe_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Fill Mask");
  else if (p != 100 && fresh)
    TRELK_Form_Popup(root, "Partial mask in effect",
                     "The current mask is partially set. Partial masks are usually only used in Wipe to mask out "
                     "anomalies in the image, such as dust particles, dead pixels or terrestrial objects such as "
                     "trees, mountains, etc. Would you like to keep the current partially set mask, or would you like "
                     "to set all pixels in the mask to ON for regular Wipe operation?",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbWipe_PartialMaskButtonHandler, 2, "Keep Mask",
                     "Fill Mask");
}

void FillMask(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  if (!state->hMask) state->hMask = Velmora_VIB_CloneRGB(state->hImage);
  Application_Velmora_MaskFill(state->hMask);
  if (TRELK_Object* b = Find(root, ID("BtMs"))) {
    TRELK_Button_SetEmphasis(root, b, 0);
    Application_Velmora_Tool_DrawIfActive(root, b);
  }
}

void MaskGo(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWipe_State& d = Area(state);
  const Velmora_MaskHandOff handOff{VELMORA_MASK_RETURN_WIPE, MaskGo, nullptr, DetachView};
  // A running job is cancelled and waited for first; the hand-over then runs
  // again once its (empty) return has been handled.
  if (HOST_Kernel_IsNonUIThreadRunning()) {
    d.bWipeRedo = 0;
    Application_Velmora_HandToMaskEditor(root, handOff);
    return;
  }
  // The editor owns its reference: the image itself goes as a copy, made
  // before anything is let go (a copy that fails leaves the tool as it was).
  Velmora_VIB* reference = d.hWipeAfter == state->hImage ? Velmora_VIB_Clone(state->hImage) : d.hWipeAfter;
  DetachView(root);
  Application_Velmora_Tool_FreeImages({&d.hWipeResult, &d.hWipeColourResult, &d.hWipeJobMask});
  for (Velmora_VIB** view : {&d.hWipeAfterColour, &d.hWipeBefore, &d.hWipeBeforeColour}) DropView(state, view);
  if (d.hWipeAfter) {
    Velmora_VIB_Free(state->hMaskEditorReference);
    state->hMaskEditorReference = reference;
    d.hWipeAfter = nullptr;
  }
  Application_Velmora_HandToMaskEditor(root, handOff);
}

// The commit of Keep, as its job: the detail goes onto a copy (the result
// itself is what slot 2 keeps); with tracking on, slot 2 the result as it is,
// slot 5 the colour (or the result), slots 3 and 4 the committed image (saved
// from copies: a save converts). The views stay until the commit is whole
// (one that gives up leaves the tool as it was); then those that showed the
// image before it let go of it and the others are freed.
void Commit(TRELK_Root* root, Velmora_State* state, float filterLevel) {
  Velmora_OrbWipe_State& d = Area(state);
  const Velmora_VIB* before = state->hImage;
  Velmora_VIB_Held committed;
  {
    const Velmora_VIB_Held detail(Velmora_Wipe_LoadDetail(state));
    committed.ref() = Velmora_Wipe_Committed(d.hWipeResult, detail.get());
  }
  const bool track = state->bTracking != 0;
  Application_Velmora_SetUndo(
      state, committed.get(), nullptr,
      track ? VELMORA_TRACK_SLOT2 | VELMORA_TRACK_SLOT3 | VELMORA_TRACK_SLOT4 | VELMORA_TRACK_SLOT5 : 0);
  if (track) {
    // The results are saved from copies too (a save converts in place and
    // back, not exactly): a commit that gives up after a save leaves them as
    // the job made them, for the next Keep.
    {
      const Velmora_VIB_Held result(Velmora_VIB_Clone(d.hWipeResult));
      Application_Velmora_Tool_SaveTrackSlot(root, 2, result.get());
      if (!d.hWipeColourResult) Application_Velmora_Tool_SaveTrackSlot(root, 5, result.get());
    }
    if (d.hWipeColourResult) {
      const Velmora_VIB_Held colour(Velmora_VIB_Clone(d.hWipeColourResult));
      Application_Velmora_Tool_SaveTrackSlot(root, 5, colour.get());
    }
    for (int slot : {3, 4}) {
      const Velmora_VIB_Held copy(Velmora_VIB_Clone(state->hImage));
      Application_Velmora_Tool_SaveTrackSlot(root, slot, copy.get());
    }
  }
  committed.Take();
  state->sharedFilterLevel = filterLevel;
  for (Velmora_VIB** view : AllViews(d)) {
    if (*view == before) *view = nullptr;
    DropView(state, view);
  }
}

void Finish(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  ForgetImageViews(state);
  ReleaseAll(state);
  state->tools.bFreshEntry = 1;
  Application_Velmora_ToolClose_Leave(root, kForm, true);
}

void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbWipe_State& d = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  if (!keep || !d.hWipeResult) return Finish(root);
  const float filterLevel = float(Level(root, ID("LvS2")));
  Application_Velmora_Tool_KeepInJob(
      root, [root, filterLevel](Velmora_State* s) { Commit(root, s, filterLevel); }, Finish);
}

}  // namespace

void Application_Velmora_OrbWipe_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbWipe_State& d = Area(state);
  const bool fresh = state->tools.bFreshEntry != 0;

  // A fresh launch shows the image until the first job is back (the views'
  // buttons wait for the first result); coming back from the mask editor the
  // views still empty show it at once.
  if (!fresh)
    for (Velmora_VIB** view : Views(d))
      if (!*view) *view = state->hImage;
  d.bWipeBeforeMade = 0;
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // The near-grey test is made by the first job.
  d.bWipePrepared = 0;

  TRELK_Focus_Set(root, Find(root, ID("BtKp")));
  CaptionBefore(root);
  Caption(root, ID("BtLU"), "&language-lumachromachroma;", "Color");
  state->controlChangeHandler = Application_Velmora_OrbWipe_ControlChangeHandler;
  if (fresh) SetupControls(root, state);
  ReadControls(root, d);

  if (TRELK_Object* label = Find(root, ID("LbMs"))) {
    const char* text = state->bSeparateColor ? kComposeMessage : kMessage;
    TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {ID("BtKp"), ID("BtCl"), ID("BtMs"), ID("BtZ+"), ID("BtZ-"), ID("BtOr"), ID("BtLa"), ID("BtLU"), ID("BtGd"),
       ID("BtVg"), ID("BtCs"), ID("BtUC"), ID("BtAm")},
      Application_Velmora_OrbWipe_ButtonHandler);

  if (TRELK_Object* view = View(root)) {
    TRELK_VelmoraPictureView_SetImage(root, view, d.hWipeAfter ? &d.hWipeAfter : &state->hImage);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    if (fresh) {
      TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
      Application_Velmora_SetZoomLabel(root, view, ID("LbZP"));
    }
  }
  state->maskBlinkCount = 6;
  MaskQuestions(root, state, fresh);
  state->tools.bFreshEntry = 1;
  // A fresh launch's setters have queued their changes: the last of them
  // starts the first job, with the final settings.
  if (!Application_Velmora_Tool_ControlChangePending(root)) Application_Velmora_OrbWipe_Process(root);
}

void Application_Velmora_OrbWipe_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWipe_State& d = Area(state);
  ReadControls(root, d);
  if (TRELK_Object* band = Find(root, ID("LvS4"))) {
    Application_Velmora_Tool_SetUsable(root, band, d.wipe.bandingMode > 0);
    TRELK_Object_Draw(root, band);
  }
  // Only the last of a burst of changes (the set-up, a preset) starts a job.
  if (!Application_Velmora_Tool_ControlChangePending(root)) Application_Velmora_OrbWipe_Process(root);
}

// The planes of the image's size a run needs beyond what the tool holds (as
// measured on a 24-megapixel colour image with tracking): about 10, the first
// run's included (it also makes the before view it keeps), most of them for
// the composite and its previews. A banding model is built a plane at a time
// and taken out of the working image before the composite, with at most 8
// planes alive; modes 7 and 8 heal their whole-image profile where a mask
// leaves holes, which takes a few more.
static int64_t WorkingPlanes(const Velmora_OrbWipe_State& d) { return 10 + (d.wipe.bandingMode >= 7 ? 2 : 0); }

void Application_Velmora_OrbWipe_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbWipe_State& d = Area(state);
  if (!HOST_Kernel_IsNonUIThreadRunning() && state->bReadyForNextUIThread) {
    if (state->bCancelRequested || !Form(root)) return;
    ReadControls(root, d);
    // The job works on copies of everything the UI thread may change meanwhile.
    d.wipeJob = d.wipe;
    d.bWipeJobCompose = state->bSeparateColor;
    // The old copy goes only once the new one is had.
    Velmora_VIB* mask = Velmora_Wipe_MaskCopy(state->hMask);
    Velmora_VIB_Free(d.hWipeJobMask);
    d.hWipeJobMask = mask;
    Velmora_VIB** shown = Shown(root);
    d.hWipeJobShown = shown ? *shown : nullptr;
    Application_Velmora_Tool_StartRun(root, View(root), Application_Velmora_OrbWipe_CompositeThread,
                                      Application_Velmora_OrbWipe_Realtime_NonUIThreadReturnHandler,
                                      Velmora_Tool_ImageBytes(state->hImage, WorkingPlanes(d)));
    return;
  }
  Application_Velmora_RequestCancel(state);
  d.bWipeRedo = 1;
}

void Application_Velmora_OrbWipe_Realtime_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbWipe_State& d = Area(state);
  Application_Velmora_Tool_FreeImages({&d.hWipeJobMask});
  TakeJobViews(root, state, d);
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    Application_Velmora_Tool_FreeImages({&d.hWipeJobStretched, &d.hWipeJobStretchedColour, &d.hWipeJobResult,
                                         &d.hWipeJobColourResult, &d.hWipeJobBefore, &d.hWipeJobBeforeColour});
  } else {
    const bool chroma = ChromaMode(root, d);
    if (d.hWipeJobBefore) {
      MoveView(state, &d.hWipeJobBefore, &d.hWipeBefore);
      MoveView(state, &d.hWipeJobBeforeColour, &d.hWipeBeforeColour);
      d.bWipeBeforeMade = 1;
    }
    // The after views move on to the last views.
    if (d.hWipeJobStretched) {
      MoveView(state, &d.hWipeAfter, &d.hWipeLast);
      MoveView(state, &d.hWipeJobStretched, &d.hWipeAfter);
    }
    if (d.hWipeJobStretchedColour) {
      MoveView(state, &d.hWipeAfterColour, &d.hWipeLastColour);
      MoveView(state, &d.hWipeJobStretchedColour, &d.hWipeAfterColour);
    }
    const bool produced = d.hWipeJobResult != nullptr;
    if (produced) {
      Application_Velmora_Tool_TakeJobResult(&d.hWipeJobResult, &d.hWipeResult);
      Application_Velmora_Tool_FreeImages({&d.hWipeColourResult});
      std::swap(d.hWipeColourResult, d.hWipeJobColourResult);
    }
    TRELK_Object* form = Form(root);
    if (form && form == root->active_object) {
      Show(root, chroma ? &d.hWipeAfterColour : &d.hWipeAfter);
      CaptionBefore(root);
      CaptionLast(root);
    }
    // Keep and the view buttons become usable with the first result even
    // when a question covers the form as the job ends (they draw only while
    // the form is the active one).
    if (form && produced) {
      for (uint32_t id : {ID("BtKp"), ID("BtOr"), ID("BtLa")}) SetUsable(root, id, true);
      if (state->bSeparateColor && d.hWipeColourResult) SetUsable(root, ID("BtLU"), true);
    }
  }
  Application_Velmora_SetProcessingIndicator(root, View(root), 0);
  if (d.bWipeRedo) {
    d.bWipeRedo = 0;
    Application_Velmora_OrbWipe_Process(root);
  }
}

void Application_Velmora_OrbWipe_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  if (index == 0) MaskGo(root);
  else if (index == 1) FillMask(root);
}

void Application_Velmora_OrbWipe_PartialMaskButtonHandler(TRELK_Root* root, int32_t index) {
  if (index == 1) FillMask(root);
}

int Application_Velmora_OrbWipe_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  Velmora_OrbWipe_State& d = Area(state);
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  const bool chroma = ChromaMode(root, d);
  Velmora_VIB** after = chroma ? &d.hWipeAfterColour : &d.hWipeAfter;
  Velmora_VIB** last = chroma ? &d.hWipeLastColour : &d.hWipeLast;
  Velmora_VIB** before = chroma ? &d.hWipeBeforeColour : &d.hWipeBefore;
  auto preset = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> levels,
                    std::initializer_list<std::pair<uint32_t, uint32_t>> items) {
    for (auto [id, level] : levels) SetLevel(root, id, level);
    for (auto [id, index] : items) Select(root, id, index);
    // Selectors set from here send no event of their own.
    Application_Velmora_OrbWipe_ControlChangeHandler(root);
  };
  switch (button->id) {
    case ID("BtKp"):
      if (state->bSeparateColor && !d.bWipeColourSeen) {
        d.bWipeColourSeen = 1;
        TRELK_Form_Popup(root, "Please check color result",
                         "Compose mode is engaged. Luminance and color are being processed separately and in "
                         "parallel. Use the Color button to evaluate the effect of the Wipe module on your color "
                         "data as well.",
                         TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "Ok");
        break;
      }
      Leave(root, state, true);
      break;
    case ID("BtCl"):
      Leave(root, state, false);
      break;
    case ID("BtMs"):
      MaskGo(root);
      break;
    case ID("BtOr"): {
      Velmora_VIB** shown = Shown(root);
      if (shown == after || shown == last) {
        Show(root, before);
        CaptionAfter(root);
      } else {
        Show(root, after);
        CaptionBefore(root);
      }
      CaptionLast(root);
      break;
    }
    case ID("BtLa"): {
      Velmora_VIB** shown = Shown(root);
      const bool toAfter = chroma ? shown == last : (shown == before || shown == last);
      if (toAfter || !*last) {
        Show(root, after);
        CaptionLast(root);
      } else {
        Show(root, last);
        CaptionCurrent(root);
      }
      CaptionBefore(root);
      break;
    }
    case ID("BtLU"):
      d.bWipeColourSeen = 1;
      if (chroma) {
        Show(root, &d.hWipeAfter);
        Caption(root, ID("BtLU"), "&language-lumachromachroma;", "Color");
      } else {
        Show(root, &d.hWipeAfterColour);
        Caption(root, ID("BtLU"), "&language-lumachromaluma;", "Luminance");
      }
      CaptionBefore(root);
      break;
    case ID("BtGd"):
      preset({{ID("LvS1"), 1}, {ID("LvS3"), 0}, {ID("LvS5"), 75}}, {{ID("SlS2"), 2}, {ID("SlS3"), 0}, {ID("SlS1"), 0}});
      break;
    case ID("BtVg"):
      preset({{ID("LvS1"), 1}, {ID("LvS3"), 75}}, {{ID("SlS3"), 1}});
      break;
    case ID("BtCs"):
      preset({{ID("LvS1"), 0}, {ID("LvS3"), 0}, {ID("LvS5"), 0}}, {{ID("SlS2"), 1}});
      break;
    case ID("BtUC"):
      preset({{ID("LvS1"), 1}, {ID("LvS3"), 75}, {ID("LvS5"), 50}, {ID("LvS2"), std::max(4u, Level(root, ID("LvS2")))}},
             {{ID("SlS2"), 0}, {ID("SlS3"), 1}, {ID("SlS1"), 8}});
      break;
    case ID("BtAm"):
      preset({{ID("LvS4"), std::min(33u, Level(root, ID("LvS4")))}}, {{ID("SlS1"), 7}});
      break;
    default:
      break;
  }
  return 1;
}
