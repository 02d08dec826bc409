// Deconvolution's form: launch, controls, the preview box and the star click
// in the view, the mask questions and hand-offs, Keep / Cancel.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/memory_check.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "image/compose/paste.h"
#include "tools/decon/decon.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

constexpr uint32_t kForm = TRELK_OBJECT_ID("FmDe");
const char kLayout[] = "Velmora_OrbDecon_MainForm.xml";
const char kPickStar[] = "Please single-click on the center of a suitable star to sample";
const char kStarOutside[] = "WARNING: Dynamic star sample must fall well within preview";
// MaskQuestion gets its shorter text by searching this one for "If you have any overexposed".
// Those words have to survive any rewording, or the search returns null and the popup gets no
// text.
const char kFullMaskText[] =
    "The current mask will let the Deconvolution module operate on all pixels. If you have any overexposed objects "
    "(such as white, fat stars) in your image, deconvolution of such objects will cause ringing artifacts (in the "
    "form of alternating black and white halos around these objects). To avoid such artifacts, create an inverted "
    "star mask, so that any pixels that belong to these overexposed objects are masked out.\n\nVelmora can quickly "
    "create such a mask for you now, which yields good results in most case.\n\nAlternatively, you can create a "
    "more customised mask, starting off with the mask editor's Auto function and using its 'Fat Stars' preset "
    "(Mask>Auto>Fat Stars>Do, then click Invert). Press the 'Shrink' button in the mask editor a few times to make "
    "sure these objects and any light that may have bled into neighbouring pixels are completely deselected.";
const char kFewPixelsText[] =
    "This is a friendly reminder that your current mask has very few pixels set. If you want to deconvolve a deep "
    "space image with stars, please be aware that the Deconvolution operation requires an INVERSE star mask (i.e. "
    "only having gaps where stars are located) for the de-ringing to work properly. If you just made a star mask, "
    "then you may have forgotten to click the 'Invert' button in the mask editor. If you are sure that your star "
    "mask is indeed reverse (i.e. only has gaps where stars are located), then you can safely ignore this message.";

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
uint32_t Level(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Level(root, kForm, id); }
// A missing selector reads as index 0, the same as its first entry; for the PSF source that means
// a synthetic one.
int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* s = Find(root, id);
  return s ? TRELK_Selector_GetSelectedItemIndex(root, s) : 0;
}
Velmora_OrbDecon_State& Area(Velmora_State* s) { return s->tools.OrbDecon; }
void SetUsable(TRELK_Root* root, uint32_t id, bool usable) {
  Application_Velmora_Tool_SetUsable(root, Find(root, id), usable);
}
// The fallback text is used while the form cannot be found, so captions can be asked for without
// checking that it is open.
const char* Entity(TRELK_Root* root, const char* reference, const char* fallback) {
  TRELK_Object* form = root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
  return form ? Application_Velmora_Tool_Entity(root, form, reference, fallback) : fallback;
}
void Caption(TRELK_Root* root, uint32_t id, const char* reference, const char* fallback) {
  if (TRELK_Object* b = Find(root, id)) TRELK_Button_SetCaption(root, b, Entity(root, reference, fallback));
}

struct NormBox {
  int32_t x0, y0, x1, y1;
};
// The tool's box stores the pen-down corner and then the pen-up corner, so a drag up and to the
// left is reversed: 80,60,20,10 becomes 20,10,80,60 here.
NormBox Normalised(const int32_t* b) {
  return NormBox{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}
// Compares the corners in stored order, as Init and the BtFl button write them: 0,0 first, then
// width and height.
bool WholeImage(const int32_t* b, const Velmora_VIB* image) {
  return image && b[0] == 0 && b[1] == 0 && b[2] == image->width && b[3] == image->height;
}

// The images the view may show, and which one it shows.
Velmora_VIB** Shown(TRELK_Root* root) {
  // The result is the address of the pointer that the view follows, not the picture. Callers
  // compare it with &d.hDeconView or &state->hImage, which tells the two apart even while both
  // point at one picture.
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  auto* record =
      view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data) : nullptr;
  return record ? record->image : nullptr;
}
void Show(TRELK_Root* root, Velmora_VIB** image, const char* beforeRef, const char* beforeText, const char* lastRef,
          const char* lastText) {
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (!view) return;
  TRELK_VelmoraPictureView_SetImage(root, view, image);
  // The two captions name what the next press of each button will bring, so they change together
  // with the image shown.
  Caption(root, TRELK_OBJECT_ID("BtOr"), beforeRef, beforeText);
  Caption(root, TRELK_OBJECT_ID("BtLa"), lastRef, lastText);
  TRELK_Object_Draw(root, view);
}

// The view and the Last view point at the image or at the result while they
// show it unchanged; the Last view may also share the view's picture, which
// the view then owns. What they own is freed, what they share is let go of.
bool OwnsView(const Velmora_State* state, const Velmora_VIB* view) {
  // Ownership is not stored but worked out from pointer comparisons, so changing hImage,
  // hDeconResult or a view pointer can change who has to free a picture. The order of such changes
  // matters throughout this form.
  const Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  return view && view != state->hImage && view != d.hDeconResult;
}
bool OwnsLast(const Velmora_State* state) {
  const Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  return OwnsView(state, d.hDeconViewLast) && d.hDeconViewLast != d.hDeconView;
}
void DropLast(Velmora_State* state) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  // A picture shared with the view is left to the view; Last merely lets go of it.
  if (OwnsLast(state)) Velmora_VIB_Free(d.hDeconViewLast);
  d.hDeconViewLast = nullptr;
}
void DropViews(Velmora_State* state) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  // Last has to go first. Once hDeconView is null, a picture that both shared would look as if
  // Last owned it, and it would be freed a second time.
  DropLast(state);
  if (OwnsView(state, d.hDeconView)) Velmora_VIB_Free(d.hDeconView);
  d.hDeconView = nullptr;
}
// The result is replaced by `next` (null: let go of); a view that shows the
// old one keeps it as its own.
void ReplaceResult(Velmora_State* state, Velmora_VIB* next) {
  // Ownership moves without any copying: as soon as hDeconResult points elsewhere, OwnsView is
  // true for a view that still shows the old result. When view and Last both show it, it counts as
  // the view's alone and is freed once.
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  Velmora_VIB* old = d.hDeconResult;
  d.hDeconResult = next;
  if (old && old != d.hDeconView && old != d.hDeconViewLast) Velmora_VIB_Free(old);
}

// Leaves hDeconResult to the caller, which has to decide whether it is freed or has become the
// image. DropViews compares against that pointer, so views that show the result must be dropped
// while it is still set.
void ReleaseAll(Velmora_State* state) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  std::free(d.deconRatioMap);
  d.deconRatioMap = nullptr;
  DropViews(state);
  Application_Velmora_Tool_FreeImages({&d.hDeconTrackingResult, &d.hDeconDeringMask, &d.hDeconJobResult,
                                       &d.hDeconJobTracking, &d.hDeconBoxCache, &d.hDeconLinear, &d.hDeconLinearChroma,
                                       &d.hDeconIterated});
}

// The view no longer shows the tool's images (before a hand-off).
void DetachView(TRELK_Root* root) {
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
}

void HandOff(TRELK_Root* root, int32_t code, Velmora_RootHandler action, bool freeViewLast) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbDecon_State& d = Area(state);
  // Clearing the redo request keeps the ending job from starting another run while the editor is
  // taking over.
  if (HOST_Kernel_IsNonUIThreadRunning()) d.bDeconRedo = 0;
  Velmora_MaskHandOff handOff{code, action, nullptr, DetachView};
  // The hand-over cancels a running job and comes back through the
  // continuation; the tool's images are freed only once the job has ended.
  if (HOST_Kernel_IsNonUIThreadRunning()) {
    Application_Velmora_HandToMaskEditor(root, handOff);
    return;
  }
  // The result goes before Last: if Last alone shows it, Last becomes its owner here and DropLast
  // can then free it.
  ReplaceResult(state, nullptr);
  if (freeViewLast) DropLast(state);
  Application_Velmora_HandToMaskEditor(root, handOff);
}

// The commit of Keep, as its job: the result becomes the image; with
// tracking on, the tracking image (already in its stored form) goes to slot 3,
// and to slot 4 too while the image is not stretched. The result stays the
// tool's until the commit is whole.
void Commit(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbDecon_State& d = Area(state);
  // With tracking on but no tracking image from the job, Keep still commits the picture and leaves
  // the slots and bDeconvolved alone.
  const bool track = state->bTracking && d.hDeconTrackingResult;
  Application_Velmora_SetUndo(state, d.hDeconResult, nullptr, track ? VELMORA_TRACK_SLOT3 : 0);
  if (track) {
    Application_Velmora_Track_Save_Internal(root, 3, state->trackingGeneration, d.hDeconTrackingResult, 0);
    if (!state->bStretched)
      Application_Velmora_Track_Save_Internal(root, 4, state->trackingGeneration, d.hDeconTrackingResult, 0);
    // Develop's Prepare reads this flag to load slot 3 instead of slot 2, so it is set after the
    // slot has been written.
    state->bDeconvolved = 1;
  }
  // The pointer is cleared without a free because the picture is now the image. Both views must
  // already be null, as Leave made them; one that still pointed at the result would now count as
  // its owner and free the new image.
  d.hDeconResult = nullptr;
  ReleaseAll(state);
}

void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, true); }

// A Keep that gave up: the tool goes on with its result, which the view shows
// again (and the Last view the image), as after its job.
void Stay(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbDecon_State& d = Area(state);
  // If the tool cannot resume, its images are freed and it closes. Leave has already emptied both
  // views, so freeing the result first leaves no pointer to it behind.
  if (!Application_Velmora_ToolClose_Resume(root)) {
    Application_Velmora_Tool_FreeImages({&d.hDeconResult});
    ReleaseAll(state);
    return Finish(root);
  }
  // Both pointers just borrow: OwnsView is false for the result and for the image, so the next
  // repaint frees neither.
  d.hDeconView = d.hDeconResult;
  d.hDeconViewLast = state->hImage;
  if (TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, view);
}

void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbDecon_State& d = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // The views go first: they may point at the image or the result, which
  // Keep hands to the undo.
  DetachView(root);
  DropViews(state);
  // Keep goes on as a job, which ends in Finish when the commit is done or in Stay when it gave
  // up. Keep without a result falls through and closes as Cancel does.
  if (keep && d.hDeconResult)
    return Application_Velmora_Tool_KeepInJob(
        root, [root](Velmora_State* s) { Commit(root, s); }, Finish, Stay);
  Application_Velmora_Tool_FreeImages({&d.hDeconResult});
  ReleaseAll(state);
  Finish(root);
}

void SetupControls(TRELK_Root* root, bool haveLinear) {
  const Velmora_ToolSetter setters[] = {
      {TRELK_OBJECT_ID("LvS1"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 190, 5},
      {TRELK_OBJECT_ID("LvS2"), Application_Velmora_LevelSetterLabelHandler_DeconIterations, 99, 5},
      {TRELK_OBJECT_ID("LvS3"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage0IsOff, 100, 0},
      {TRELK_OBJECT_ID("LvS4"), Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum, 390,
       haveLinear ? 70u : 0u},
      {TRELK_OBJECT_ID("LvS5"), Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage0IsOff, 100, 50},
  };
  Application_Velmora_Tool_SetupSetters(root, kForm, setters);
  // Indexes 0 and 0 select the first range mode and the synthetic source; index 4 of the model
  // lies in 2..9, the Moffat models.
  for (auto [id, index] : {std::pair{TRELK_OBJECT_ID("SlS1"), 0u}, std::pair{TRELK_OBJECT_ID("SlS2"), 0u},
                           std::pair{TRELK_OBJECT_ID("SlS3"), 4u}})
    if (TRELK_Object* s = Find(root, id)) TRELK_Selector_SetSelectedItemIndex(root, s, index);
}

void MaskQuestion(TRELK_Root* root, Velmora_State* state, bool fresh) {
  // A missing mask counts as 0 percent filled and so gets the empty-mask question.
  const int32_t p = state->hMask ? Application_Velmora_GetMaskFilledPercentage(state->hMask) : 0;
  if (TRELK_Object* b = Find(root, TRELK_OBJECT_ID("BtMs"))) TRELK_Button_SetEmphasis(root, b, p != 100);
  // The partial-mask text starts at the sentence about overexposed objects.
  const char* partial = std::strstr(kFullMaskText, "If you have any overexposed");
  // A full mask asks at each launch, one of 50 to 99 percent just on a fresh entry. At 70 percent,
  // coming back with the earlier settings therefore asks nothing, while 0 and 1 to 49 percent have
  // their own messages below.
  if (p == 100 || (p >= 50 && fresh))
    TRELK_Form_Popup(root, "Star Mask", p == 100 ? kFullMaskText : partial, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_OrbDecon_CreateMaskButtonHandler, 4, "Auto-generate mask",
                     "Auto-generate conservative mask", "Generate mask manually", "Keep mask as-is");
  else if (p == 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty (all pixels are off). Without any pixels set in the mask, the "
                     "Deconvolution operation has very little effect.",
                     TRELK_POPUP_ICON_ALERT, Application_Velmora_OrbDecon_CreateMaskButtonHandler, 4,
                     "Auto-generate mask", "Auto-generate conservative mask", "Generate mask manually",
                     "Don't create mask now (very little effect!)");
  else if (p < 50)
    TRELK_Form_Popup(root, "Mask has very few pixels set", kFewPixelsText, TRELK_POPUP_ICON_INFORMATION, nullptr, 1,
                     "OK");
}

}  // namespace

static void PaintView(Velmora_State* state);
static void ViewPainted(TRELK_Root* root, Velmora_OrbDecon_State& d);

namespace {

// Data of another size counts as missing, since box and star coordinates are image coordinates and
// are used on the linear data too.
bool LinearFits(const Velmora_OrbDecon_State& d, const Velmora_VIB* image) {
  return d.hDeconLinear && d.hDeconLinear->width == image->width && d.hDeconLinear->height == image->height;
}

// The launch job: the linear data of tracking slot 2 and, when it is there,
// the view (which shows the image until a job brings a result) and the grey
// test. The jobs read the linear data for its chroma too.
void LoadThread(void* context) {
  // Runs on the job's thread, so it fills the state and leaves the controls to LoadReturnHandler.
  // When it stops early, that handler finds the cancel request or the unfit data by its own test
  // and closes the tool.
  Velmora_State* state = static_cast<Velmora_State*>(context);
  Velmora_OrbDecon_State& d = Area(state);
  d.hDeconLinear = Application_Velmora_Tool_LoadTrackSlotOf(state, 2);
  if (!LinearFits(d, state->hImage) || Application_Velmora_Tool_JobCancelled(state)) return;
  Application_Velmora_ThreadStatus(state, 1, 3);
  if (Application_Velmora_Tool_JobCancelled(state)) return;
  Application_Velmora_ThreadStatus(state, 2, 3);
  const Velmora_VIB* shown = d.hDeconResult ? d.hDeconResult : state->hImage;
  // The view borrows the picture, which is why the const can be cast away: PaintView draws its
  // marks into a clone.
  if (!d.hDeconView) d.hDeconView = const_cast<Velmora_VIB*>(shown);
  if (!d.hDeconViewLast) d.hDeconViewLast = d.hDeconView;
  d.bDeconGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
  PaintView(state);
  Application_Velmora_ThreadStatus(state, 3, 3);
}

// The launch job's end: the form opens on what it loaded; without the linear
// data (a tracking file that was never written or cannot be read) the tool
// refuses to start, and after the progress popup's Cancel it does not start.
void LoadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbDecon_State& d = Area(state);
  // The progress popup is closed here before the tool's form or the error message opens.
  if (TRELK_Object* active = root->active_object; active && active->id == TRELK_OBJECT_ID("Prog")) {
    TRELK_Form_SetActiveForm(root, nullptr);
    TRELK_Form_DestructForm(root, active);
  }
  const bool fresh = state->tools.bFreshEntry != 0;
  // Taken once and kept in a local, because the cleanup and the choice of message both depend on
  // it.
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  if (cancelled || !LinearFits(d, state->hImage)) {
    // ReleaseAll runs while hDeconResult is still set, so views that borrow the result are let go
    // of; ReplaceResult can then free it because no view points at it.
    ReleaseAll(state);
    ReplaceResult(state, nullptr);
    state->controlChangeHandler = nullptr;
    Application_Velmora_ToolClose_Leave(root, kForm, true);
    if (!cancelled)
      TRELK_Form_Popup(root, "Tracking data missing",
                       "The linear data that tracking keeps for this image could not be read, so there is nothing "
                       "to deconvolve. Deconvolution cannot start.",
                       TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
    return;
  }
  // No form is open while the tool's opens: a give-up there leaves no Cancel
  // to free what the launch job loaded.
  try {
    if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  } catch (const std::bad_alloc&) {
    // The error is passed on after the cleanup, so the caller still learns that memory ran out.
    ReleaseAll(state);
    ReplaceResult(state, nullptr);
    throw;
  }
  // The buttons first: from here a give-up has the form's Cancel.
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtLa"),
       TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtMs"), TRELK_OBJECT_ID("BtFl"),
       TRELK_OBJECT_ID("BtAM")},
      Application_Velmora_OrbDecon_ButtonHandler);

  Caption(root, TRELK_OBJECT_ID("BtOr"), "&language-buttonbefore;", "Before");
  Caption(root, TRELK_OBJECT_ID("BtLa"), "&language-buttonlast;", "Last");
  state->controlChangeHandler = Application_Velmora_OrbDecon_ControlChangeHandler;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  // Process sets the radius and fuzz to at least 0.5 and the iterations to at least 1, so zeros
  // cannot be mistaken for the settings of a real run.
  d.deconLastSnrWeight = d.deconLastPsfRadius = d.deconLastDeringFuzz = 0;
  d.deconLastIterations = d.deconLastDeringAmount = d.deconLastRangeMode = 0;
  Application_Velmora_Tool_FreeImages({&d.hDeconIterated});  // the mask or the linear data may have changed

  Application_Velmora_Tool_FreeImages({&d.hDeconJobResult, &d.hDeconJobTracking});

  // The view, the overlay and the display table are attached by the address of their pointers, so
  // PaintView can swap pictures later and a redraw is enough to show them.
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &d.hDeconView)) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbDecon_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  // A fresh entry has no result yet, so there is nothing to keep or compare. The controls are
  // given their starting values here and otherwise stay as they were.
  if (fresh) {
    SetUsable(root, TRELK_OBJECT_ID("BtKp"), false);
    SetUsable(root, TRELK_OBJECT_ID("BtOr"), false);
    SetUsable(root, TRELK_OBJECT_ID("BtFl"), false);
    SetupControls(root, d.hDeconLinear != nullptr);
  }
  // ViewPainted updates buttons and so has to wait for the form and for this thread.
  ViewPainted(root, d);  // the job painted the view
  state->maskBlinkCount = 6;
  MaskQuestion(root, state, fresh);
  // Set back for the next launch. This one goes on using the copy read at the top, which still
  // tells whether it was a fresh entry.
  state->tools.bFreshEntry = 1;
  if (!fresh) Application_Velmora_OrbDecon_Process(root);
}

}  // namespace

void Application_Velmora_OrbDecon_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbDecon_State& d = Area(state);
  // The linear data of tracking slot 2 is what gets deconvolved: a job reads
  // it (and makes the copies) behind the progress popup before the form opens.
  Application_Velmora_Tool_FreeImages({&d.hDeconLinear, &d.hDeconLinearChroma});
  // A fresh entry starts with the whole image as its box; a return to the tool keeps the box that
  // was drawn before.
  if (state->tools.bFreshEntry) {
    const int32_t W = state->hImage->width, H = state->hImage->height;
    d.deconBox[0] = 0, d.deconBox[1] = 0, d.deconBox[2] = W, d.deconBox[3] = H;
    d.bDeconBoxChanged = 1;
  }
  // Nothing below the job start may rely on the linear data: the launch continues in
  // LoadReturnHandler once LoadThread has ended.
  Application_Velmora_Tool_StartProgressJob(root, LoadThread, LoadReturnHandler, VELMORA_JOB_NONE, "");
}

void Application_Velmora_OrbDecon_ControlChangeHandler(TRELK_Root* root) {
  // Only the last of a burst of changes (the controls' set-up) starts a run.
  if (!Application_Velmora_Tool_ControlChangePending(root)) Application_Velmora_OrbDecon_Process(root);
}

// Reads the controls into the job fields and starts a run, or leaves a redo request that the
// return handler passes to EndRun together with this method. The status text is refreshed in
// either case.
void Application_Velmora_OrbDecon_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbDecon_State& d = Area(state);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (!Application_Velmora_Tool_RestartLater(state, &d.bDeconRedo) && !state->bCancelRequested && view) {
    // Levels become physical settings: level 5 gives a radius of 0.75 and level 190 gives 10.0.
    d.deconPsfRadius = Level(root, TRELK_OBJECT_ID("LvS1")) * 0.05 + 0.5;
    d.deconRangeMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
    d.deconPsfSource = Selected(root, TRELK_OBJECT_ID("SlS2"));
    d.deconPsfModel = Selected(root, TRELK_OBJECT_ID("SlS3"));
    d.deconDeringAmount = int32_t(Level(root, TRELK_OBJECT_ID("LvS5")));
    // The iteration count is odd by construction: level 5 gives 11 and level 0 still gives 1.
    d.deconIterations = int32_t(2 * Level(root, TRELK_OBJECT_ID("LvS2")) + 1);
    const double snr = Level(root, TRELK_OBJECT_ID("LvS3")) * 0.01;
    // The weight falls slowly at first: level 0 gives 1, level 50 gives 0.75 and level 100 gives
    // 0.
    d.deconSnrWeight = 1 - snr * snr;
    d.deconDeringFuzz = 0.5 + 0.05 * Level(root, TRELK_OBJECT_ID("LvS4"));
    // The job gets its own copy of the box and the star, so the user can drag a new box while it
    // runs without changing what it works on.
    std::copy(d.deconBox, d.deconBox + 4, d.deconJobBox);
    // The change is or-ed in and then cleared on the form's side, so one from an earlier call that
    // started no run is not lost.
    d.bDeconJobBoxChanged |= d.bDeconBoxChanged;
    d.deconJobStarX = d.deconStarX, d.deconJobStarY = d.deconStarY, d.deconJobStarHalf = d.deconStarHalf;
    d.bDeconBoxChanged = 0;
    // The estimate reads the job fields, so it has to come after they are filled in.
    if (Application_Velmora_Tool_MemoryFits(root, Velmora_Decon_JobBytes(state),
                                            "There is not enough memory to deconvolve this preview box. Please close "
                                            "other programs, or make the preview box smaller, and try again."))
      Application_Velmora_Tool_StartRun(root, view, Application_Velmora_OrbDecon_ProcessThread,
                                        Application_Velmora_OrbDecon_NonUIThreadReturnHandler);
  }
  if (!view) return;
  const int32_t source = Selected(root, TRELK_OBJECT_ID("SlS2"));
  const char* text = "";
  // Star position 0,0 stands for no star picked yet.
  if (source != 0 && d.deconStarX == 0 && d.deconStarY == 0) {
    text = kPickStar;
  } else if (source >= 4 && source <= 6) {
    const NormBox b = Normalised(d.deconJobBox);
    // The star has to lie more than twice its half size inside the box. With half 13 the reach is
    // 26, so a star at 100,100 needs a box that starts before 74 and ends after 126 in both
    // directions.
    const int32_t reach = 2 * d.deconStarHalf;
    if (!(d.deconStarX - reach > b.x0 && d.deconStarX + reach < b.x1 && d.deconStarY - reach > b.y0 &&
          d.deconStarY + reach < b.y1))
      text = kStarOutside;
  }
  const char* now = TRELK_VelmoraPictureView_GetStatusLabel(root, view);
  // The label is written when there is something to say or an old message to clear, and is
  // otherwise left alone.
  if (*text || (now && *now)) TRELK_VelmoraPictureView_SetStatusLabel(root, view, text);
  TRELK_Object_Draw(root, view);
}

void Application_Velmora_OrbDecon_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbDecon_State& d = Area(state);
  // A cancelled run gives up its images but leaves the earlier result and the view as they were.
  if (Application_Velmora_Tool_TakeCancelRequest(state)) {
    // A whole-image job keeps no cache: what it brought is made again by the
    // next job, whatever its settings.
    if (d.hDeconJobResult && WholeImage(d.deconJobBox, state->hImage)) d.deconLastRangeMode = -1;
    Application_Velmora_Tool_FreeImages({&d.hDeconJobResult, &d.hDeconJobTracking});
  } else {
    if (d.hDeconJobResult) {
      ReplaceResult(state, d.hDeconJobResult);
      // The tool owns the picture from here; clearing the job's pointer keeps a later cleanup from
      // freeing it again.
      d.hDeconJobResult = nullptr;
    }
    Application_Velmora_Tool_TakeJobResult(&d.hDeconJobTracking, &d.hDeconTrackingResult);
    // Keep needs a job that covered the whole image. After a preview box the button is off until
    // BtFl or an equal box has been run.
    SetUsable(root, TRELK_OBJECT_ID("BtKp"), WholeImage(d.deconJobBox, state->hImage));
    Application_Velmora_OrbDecon_UpdateView(root);
    TRELK_Object* form = root->root_object ? TRELK_Object_GetHandle(root, root->root_object, kForm) : nullptr;
    // When another form, such as a popup, is active, the whole screen is drawn again after the
    // view.
    if (form != root->active_object && root->root_object) TRELK_Object_Draw(root, root->root_object);
    SetUsable(root, TRELK_OBJECT_ID("BtOr"), true);
  }
  Application_Velmora_Tool_EndRun(root, Find(root, TRELK_OBJECT_ID("VwSW")), &d.bDeconRedo, true,
                                  Application_Velmora_OrbDecon_Process);
}

// The view's image: the result (or the image) with the box and the star
// marks, the picture before it kept as Last when there is one. Touches no
// control, so that the launch job can make it.
static void PaintView(Velmora_State* state) {
  Velmora_OrbDecon_State& d = Area(state);
  if (!d.hDeconView) return;
  Velmora_VIB* shown = d.hDeconResult ? d.hDeconResult : state->hImage;
  if (!shown) return;
  // The picture as it was becomes the Last view (it owns it now when the view
  // did); the view starts again from what it shows.
  if (d.hDeconViewLast) {
    DropLast(state);
    d.hDeconViewLast = d.hDeconView;
  } else if (OwnsView(state, d.hDeconView)) {
    Velmora_VIB_Free(d.hDeconView);
  }
  d.hDeconView = shown;
  const NormBox b = Normalised(d.deconBox);
  // Without marks the view is the picture itself.
  const bool boxCoversAll = b.x0 <= 0 && b.y0 <= 0 && b.x1 >= shown->width - 1 && b.y1 >= shown->height - 1;
  if (!d.bDeconBoxDragging && boxCoversAll && d.deconPsfSource == 0) return;
  // The marks go into a clone that the view then owns, so neither the image nor the result is
  // altered by them.
  Velmora_VIB* view = Velmora_VIB_Clone(shown);
  d.hDeconView = view;
  const Velmora_VIB_Sample M = view->maxValue;
  for (int32_t y = 0; y < view->height; ++y)
    for (int32_t x = 0; x < view->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(view, x, y);
      if (d.bDeconBoxDragging) {
        // A drag tints the inside by moving green a quarter of the way to full scale, 200 to 400
        // for M 1000. Once the drag is over, the outside is dimmed to three quarters instead.
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) view->green[i] = (3 * view->green[i] + M) / 4;
      } else if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) {
        view->red[i] = view->red[i] * 3 / 4;
        view->green[i] = view->green[i] * 3 / 4;
        view->blue[i] = view->blue[i] * 3 / 4;
      }
    }
  if (d.deconPsfSource != 0 && state->hImage) {
    const int32_t half = Velmora_Decon_StarHalf(d.deconPsfSource);
    // Kept in the state as well, because Process copies it for the job and checks the star's
    // distance from the box with it.
    d.deconStarHalf = half;
    const int32_t x0 = std::max(0, d.deconStarX - half), x1 = std::min(view->width, d.deconStarX + half);
    const int32_t y0 = std::max(0, d.deconStarY - half), y1 = std::min(view->height, d.deconStarY + half);
    const Velmora_VIB* mask = state->hMask;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t i = Velmora_VIB_Index(view, x, y);
        // The mask's size is tested for each pixel, as it may differ from the view's. A set mask
        // pixel tints the star square green and an unset one red, which shows how much of the
        // sample the mask lets through.
        const bool set = mask && x < mask->width && y < mask->height && mask->red[Velmora_VIB_Index(mask, x, y)];
        if (set) view->green[i] = (M + view->green[i]) / 2;
        else view->red[i] = (M + view->red[i]) / 2;
      }
    const Velmora_VIB* image = state->hImage;
    // Puts unmarked image pixels back along the star's row and column, which leaves a cross
    // through the tint. The bounds are tested here because the loops clip just the coordinate they
    // run over, not the star's own.
    auto restore = [&](int32_t x, int32_t y) {
      if (x < 0 || y < 0 || x >= std::min(view->width, image->width) || y >= std::min(view->height, image->height))
        return;
      const uint32_t i = Velmora_VIB_Index(view, x, y), j = Velmora_VIB_Index(image, x, y);
      view->red[i] = image->red[j], view->green[i] = image->green[j], view->blue[i] = image->blue[j];
    };
    for (int32_t x = x0; x < x1; ++x) restore(x, d.deconStarY);
    for (int32_t y = y0; y < y1; ++y) restore(d.deconStarX, y);
  }
}

// The controls that follow the painted view, and its redraw.
static void ViewPainted(TRELK_Root* root, Velmora_OrbDecon_State& d) {
  const Velmora_VIB* view = d.hDeconView;
  if (!view) return;
  if (d.hDeconViewLast) SetUsable(root, TRELK_OBJECT_ID("BtLa"), true);
  const NormBox b = Normalised(d.deconBox);
  // The box is normalised for this test, so a full-size box dragged in any direction turns the
  // button off.
  SetUsable(root, TRELK_OBJECT_ID("BtFl"), !(b.x0 == 0 && b.y0 == 0 && b.x1 == view->width && b.y1 == view->height));
  if (TRELK_Object* v = Find(root, TRELK_OBJECT_ID("VwSW"))) TRELK_Object_Draw(root, v);
}

void Application_Velmora_OrbDecon_UpdateView(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // Painting and control updates are separate steps so that LoadThread can do the first without
  // touching the form.
  PaintView(state);
  ViewPainted(root, Area(state));
}

void Application_Velmora_OrbDecon_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                             int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  Velmora_OrbDecon_State& d = Area(state);
  if (eventType == TRELK_EVENT_PENDOWN) {
    // A press may turn out to be a click, which must not alter the box, so the box is saved before
    // its first corner is overwritten.
    std::copy(d.deconBox, d.deconBox + 4, d.deconBoxBackup);
    d.deconBox[0] = x, d.deconBox[1] = y;
    return;
  }
  if (eventType == TRELK_EVENT_PENMOVE) {
    d.deconBox[2] = x, d.deconBox[3] = y;
    d.bDeconBoxDragging = 1;
    Application_Velmora_OrbDecon_UpdateView(root);
    return;
  }
  if (eventType != TRELK_EVENT_PENUP) return;
  d.deconBox[2] = x, d.deconBox[3] = y;
  // Pen up on the pen-down point is a click; any other end point makes the drag the new box.
  if (x == d.deconBox[0] && y == d.deconBox[1]) {
    // A click: sample the star under it (a synthetic source becomes the
    // dynamic star of the smallest sample).
    std::copy(d.deconBoxBackup, d.deconBoxBackup + 4, d.deconBox);
    TRELK_Object* sources = Find(root, TRELK_OBJECT_ID("SlS2"));
    if (sources && TRELK_Selector_GetSelectedItemIndex(root, sources) == 0) {
      TRELK_Selector_SetSelectedItemIndex(root, sources, 4);
      TRELK_Object_Draw(root, sources);
    }
    // The lower limit covers a missing selector, which reads as 0, while the star sizes are
    // defined for sources 1 to 6.
    const int32_t half = Velmora_Decon_StarHalf(std::max(1, Selected(root, TRELK_OBJECT_ID("SlS2"))));
    int32_t sx = x, sy = y;
    // The refinement works on local copies, and the tool's star changes just when light was found,
    // so a click on empty sky keeps the previous star.
    if (Velmora_Decon_RefineStar(d.hDeconLinear, &sx, &sy, half)) {
      d.deconStarX = sx, d.deconStarY = sy, d.deconStarHalf = half;
    } else {
      TRELK_Form_Popup(root, "No star found",
                       "There is no light to sample around the point you clicked. Please click on the center of a "
                       "suitable star; the star sample was left as it was.",
                       TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
    }
  }
  d.bDeconBoxChanged = 1;
  // Cleared before the repaint, or PaintView would draw the drag tint instead of the finished box.
  d.bDeconBoxDragging = 0;
  Application_Velmora_OrbDecon_UpdateView(root);
  Application_Velmora_OrbDecon_Process(root);
}

int Application_Velmora_OrbDecon_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button || !state->hImage) return 1;
  Velmora_OrbDecon_State& d = Area(state);
  // Zoom, then Keep and Cancel are tried first and end the handling; Keep and Cancel call Leave,
  // after which the tool's images may be gone, so the switch must not run.
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtAM"):
      Application_Velmora_Tool_AskAutoMask(root, Application_Velmora_OrbDecon_AutoMaskButtonHandler);
      break;
    case TRELK_OBJECT_ID("BtFl"):
      // Written in the order that WholeImage expects, so the run that follows makes a result that
      // can be kept.
      d.deconBox[0] = 0, d.deconBox[1] = 0, d.deconBox[2] = state->hImage->width, d.deconBox[3] = state->hImage->height;
      d.bDeconBoxChanged = 1;
      Application_Velmora_OrbDecon_UpdateView(root);
      Application_Velmora_OrbDecon_Process(root);
      break;
    case TRELK_OBJECT_ID("BtLa"): {
      Velmora_VIB** shown = Shown(root);
      // From the current view or the image the button goes to Last, and from Last back to the
      // current view. Shown returns the address of a pointer, so this works even when both views
      // share one picture.
      if (shown == &d.hDeconView || shown == &state->hImage)
        Show(root, &d.hDeconViewLast, "&language-buttonbefore;", "Before", "&language-buttoncurrent;", "Current");
      else Show(root, &d.hDeconView, "&language-buttonbefore;", "Before", "&language-buttonlast;", "Last");
      break;
    }
    case TRELK_OBJECT_ID("BtOr"): {
      Velmora_VIB** shown = Shown(root);
      // The same toggle against the image: pressed on Last it shows the image too, and the press
      // after that brings the current view, not Last.
      if (shown == &d.hDeconView || shown == &d.hDeconViewLast)
        Show(root, &state->hImage, "&language-buttonafter;", "After", "&language-buttonlast;", "Last");
      else Show(root, &d.hDeconView, "&language-buttonbefore;", "Before", "&language-buttonlast;", "Last");
      break;
    }
    case TRELK_OBJECT_ID("BtMs"):
      Application_Velmora_OrbDecon_Mask_Go(root);
      break;
    default:
      break;
  }
  return 1;
}

void Application_Velmora_OrbDecon_AutoMask_Go(TRELK_Root* root) {
  // Passes itself as the continuation: if a job is running, the hand-over cancels it and this
  // method is called again to finish the hand-off.
  HandOff(root, VELMORA_MASK_RETURN_DECON_AUTO, Application_Velmora_OrbDecon_AutoMask_Go, true);
}
void Application_Velmora_OrbDecon_AutoMaskConservative_Go(TRELK_Root* root) {
  HandOff(root, VELMORA_MASK_RETURN_DECON_AUTO_CONSERVATIVE, Application_Velmora_OrbDecon_AutoMaskConservative_Go,
          true);
}
void Application_Velmora_OrbDecon_Mask_Go(TRELK_Root* root) {
  // Opening the editor by hand keeps the Last view, while the two automatic masks drop it.
  HandOff(root, VELMORA_MASK_RETURN_DECON, Application_Velmora_OrbDecon_Mask_Go, false);
}

void Application_Velmora_OrbDecon_AutoMaskButtonHandler(TRELK_Root* root, int32_t index) {
  // The answer's index selects an entry of the list; the null third entry stands for an answer
  // without a hand-off.
  Application_Velmora_Tool_MaskAnswer(
      root, {Application_Velmora_OrbDecon_AutoMask_Go, Application_Velmora_OrbDecon_AutoMaskConservative_Go, nullptr},
      index);
}

void Application_Velmora_OrbDecon_CreateMaskButtonHandler(TRELK_Root* root, int32_t index) {
  // The entries follow the order of the buttons in MaskQuestion. The fourth button keeps the mask
  // as it is and has no entry, so reordering the buttons there means reordering this list.
  Application_Velmora_Tool_MaskAnswer(
      root,
      {Application_Velmora_OrbDecon_AutoMask_Go, Application_Velmora_OrbDecon_AutoMaskConservative_Go,
       Application_Velmora_OrbDecon_Mask_Go},
      index);
}
