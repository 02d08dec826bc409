/*
 * Holds the steps that tools share between their launch and their end. While a tool is open, its
 * parameter block is compared with a snapshot to show whether the preview is out of date, and its
 * controls are read and set by form id and object id. Leaving runs through ToolClose_Stop, then
 * either Resume, when a Keep gives up, or Leave, which returns to the main form; one file-wide
 * record carries what Stop took to Resume. The tracking helpers write and read image slots of the
 * current generation, and PrepareInJob moves slow launch work into the first job.
 */
#include "app/tool/tool_conventions.h"

#include <cstdlib>
#include <cstring>

#include "app/job/job.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "image/tone/levels.h"
#include "ui/kit/event_queue.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

const char kVelmora_PreviewOutOfDate[] = "Preview out of date. Please click the 'Do' button to re-render image.";

static TRELK_Object* FindForm(TRELK_Root* root, uint32_t formId) {
  if (!root || !root->root_object) return nullptr;
  return TRELK_Object_GetHandle(root, root->root_object, formId);
}

TRELK_Object* Application_Velmora_Tool_Find(TRELK_Root* root, uint32_t formId, uint32_t id) {
  TRELK_Object* form = FindForm(root, formId);
  return form ? TRELK_Object_GetHandle(root, form, id) : nullptr;
}

void Application_Velmora_Tool_DrawIfActive(TRELK_Root* root, TRELK_Object* object) {
  if (!root || !object) return;
  // The active object is the object that carries the form's id, which may lie
  // below the kit's form object: compare the forms both belong to.
  TRELK_Object* form = TRELK_Form_Find(root, object);
  // The null test matters: without it, two searches that both find no form would compare equal and
  // the object would be drawn.
  if (form && form == TRELK_Form_Find(root, root->active_object)) TRELK_Object_Draw(root, object);
}

// --- Do-button highlight -------------------------------------------------

void Application_Velmora_HighlightDoButton_Init(TRELK_Root* root, void* block, int32_t size, uint32_t formId) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  state->doHighlightSize = size > 0 ? size : 0;
  // Only the address is kept, so the block must stay in place until Release or the next Init.
  state->doHighlightBlock = static_cast<uint8_t*>(block);
  state->doHighlightForm = FindForm(root, formId);
  // Freeing the old snapshot first lets a tool call Init repeatedly. With a null block or a size
  // of 0 no new snapshot is made, and Evaluate then returns 0 without touching the controls.
  std::free(state->doHighlightSnapshot);
  state->doHighlightSnapshot = nullptr;
  if (block && size > 0) {
    state->doHighlightSnapshot = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!state->doHighlightSnapshot) Velmora_VIB_OutOfMemory();
    std::memcpy(state->doHighlightSnapshot, block, size_t(size));
  }
  Application_Velmora_HighlightDoButton_Evaluate(root);
}

int Application_Velmora_HighlightDoButton_Evaluate(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->doHighlightBlock || !state->doHighlightSnapshot) return 0;
  // The comparison is on raw bytes, so padding inside the block counts as well. A control moved
  // from 5 to 7 gives 1; moved back to 5, the bytes match again and the result is 0 without a new
  // Do.
  int differs = state->doHighlightSize > 0 &&
                std::memcmp(state->doHighlightBlock, state->doHighlightSnapshot, size_t(state->doHighlightSize)) != 0;
  TRELK_Object* form = state->doHighlightForm;
  if (!form) return differs;
  TRELK_Object* button = TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("BtDo"));
  TRELK_Object* view = TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("VwSW"));
  // Types are checked because the ids are looked up by number alone; a form without either object
  // still gets a correct return value.
  if (button && button->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, button, differs);
  if (view && view->type == TRELK_TYPE_PICTUREVIEW) {
    TRELK_VelmoraPictureView_SetStatusLabel(root, view, differs ? kVelmora_PreviewOutOfDate : "");
    TRELK_VelmoraPictureView_SetGrayedOut(root, view, uint8_t(differs));
  }
  // doHighlightForm is the object that carries the form's id, and so is the active object, so the
  // two can be compared directly here.
  if (form == root->active_object) {
    if (view) TRELK_Object_Draw(root, view);
    if (button) TRELK_Object_Draw(root, button);
  }
  return differs;
}

// Only the snapshot changes; the button and the view follow at the next Evaluate. The tool's block
// is left as it is, so no setting is lost.
void Application_Velmora_HighlightDoButton_Invalidate(Velmora_State* state) {
  if (state && state->doHighlightSnapshot && state->doHighlightSize > 0)
    std::memset(state->doHighlightSnapshot, 255, size_t(state->doHighlightSize));
}

// The block pointer is dropped but not freed, since it belongs to the tool. A second call does no
// harm: freeing null does nothing.
void Application_Velmora_HighlightDoButton_Release(Velmora_State* state) {
  if (!state) return;
  std::free(state->doHighlightSnapshot);
  state->doHighlightSnapshot = nullptr;
  state->doHighlightBlock = nullptr;
  state->doHighlightSize = 0;
  state->doHighlightForm = nullptr;
}

// --- Hand-over to the mask editor ---------------------------------------

int Application_Velmora_HandToMaskEditor(TRELK_Root* root, const Velmora_MaskHandOff& handOff) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 0;
  // Cleared on both paths below, so no control change reaches the tool while it waits for the job
  // or hands over.
  state->controlChangeHandler = nullptr;
  if (HOST_Kernel_IsNonUIThreadRunning()) {
    // The continuation is stored before the cancel, so it is in place when the job's completion
    // looks for it. The preview is not released yet: the action comes through this function again
    // with no job running and does it then.
    state->continuation = handOff.action;
    if (handOff.processing) *handOff.processing = 0;
    Application_Velmora_Tool_CancelAndWait(state);
    return 0;
  }
  if (handOff.releasePreview) handOff.releasePreview(root);
  state->tools.OrbExtract.maskReturnCode = handOff.code;
  // Codes from DECON_AUTO to SHRINK_AUTO_CONSERVATIVE, both included, start the editor's automatic
  // mask at stage 0; any other code leaves the stage alone. The order of the values in
  // Velmora_MaskReturnCode therefore matters.
  if (handOff.code >= VELMORA_MASK_RETURN_DECON_AUTO && handOff.code <= VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE)
    state->tools.OrbExtract.maskEditorAutoMaskStage = 0;
  state->tools.bFreshEntry = 0;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root);
  return 1;
}

void Application_Velmora_Tool_MaskAnswer(TRELK_Root* root, const Velmora_MaskEntries& entries, int32_t index) {
  // Index 2 is the manual way in one question but "Cancel" in the Auto Mask question, so the
  // entries used with that one need manual null. A null entry does nothing, just like an index
  // outside 0 to 2.
  const Velmora_RootHandler way = index == 0   ? entries.automatic
                                  : index == 1 ? entries.conservative
                                  : index == 2 ? entries.manual
                                               : nullptr;
  if (way) way(root);
}

void Application_Velmora_Tool_AskAutoMask(TRELK_Root* root, TRELK_PopupHandlerFn handler) {
  TRELK_Form_Popup(root, "Auto Mask",
                   "Velmora is about to automatically generate a mask suitable for your image. You can edit or "
                   "touch up your mask afterwards by clicking the 'Mask' button. Your current mask will be "
                   "replaced. Would you like to continue?",
                   TRELK_POPUP_ICON_INFORMATION, handler, 3, "Auto-generate mask", "Auto-generate conservative mask",
                   "Cancel");
}

// --- Keep and Cancel ----------------------------------------------------

void Application_Velmora_Tool_CancelAndWait(Velmora_State* state) {
  if (!state) return;
  Application_Velmora_CancelAndWait(state);
}

namespace {
// What the last stop took from its tool, for a Keep that gives up: the
// control handler, the closing byte it set, and what the form's picture
// views showed and its applets handled (by id: the form may have gone).
struct Stopped {
  // Up to eight views and eight applets are recorded, so a form that is to be resumed whole must
  // not have more.
  static constexpr int kMost = 8;
  uint32_t formId;
  Velmora_RootHandler handler;
  uint8_t* closing;
  struct View {
    uint32_t id;
    // This is the address of the tool's image pointer, not the image. After a resume the view
    // follows whatever that pointer holds by then.
    Velmora_VIB** image;
  } views[kMost];
  struct Applet {
    uint32_t id;
    TRELK_HandlerFn handler;
  } applets[kMost];
  int viewCount, appletCount;
};
// There is one record for all tools, so only the latest Stop can be resumed. A formId of 0 means
// that nothing is recorded.
Stopped g_stopped;

// Every object below `object`, depth first.
template <typename Visit>
void ForEachBelow(TRELK_Object* object, const Visit& visit) {
  // The object itself is not visited, and a null object gives no visits. The next node is read
  // after the visit, so visit must not remove the child from its list.
  for (TRELK_ListNode* node = object ? object->children : nullptr; node; node = node->next)
    if (auto* child = static_cast<TRELK_Object*>(node->payload)) {
      visit(child);
      ForEachBelow(child, visit);
    }
}

// The form's picture views let go of the tool's images and its applets stop
// handling events; what they had is kept in `stopped`.
void TakeViewsAndApplets(TRELK_Root* root, TRELK_Object* form, Stopped& stopped) {
  ForEachBelow(form, [&](TRELK_Object* object) {
    if (object->type == TRELK_TYPE_PICTUREVIEW && object->type_data) {
      Velmora_VIB** image = static_cast<TRELK_VelmoraPictureView*>(object->type_data)->image;
      if (image && stopped.viewCount < Stopped::kMost) stopped.views[stopped.viewCount++] = {object->id, image};
      // The view is detached even when it had no image to record, so no view of the form refers to
      // the tool's images once they are freed or handed over.
      TRELK_VelmoraPictureView_SetImage(root, object, nullptr);
    } else if (object->type == TRELK_TYPE_APPLET && object->type_data) {
      auto* applet = static_cast<TRELK_Applet*>(object->type_data);
      if (applet->handler && stopped.appletCount < Stopped::kMost)
        stopped.applets[stopped.appletCount++] = {object->id, applet->handler};
      TRELK_Applet_SetEventHandler(object, nullptr);
    }
  });
}
}  // namespace

void Application_Velmora_ToolClose_Stop(TRELK_Root* root, uint32_t formId, uint8_t* closing) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The record starts afresh on each Stop. A second Stop without a Resume between them would
  // record the handlers as already cleared, and the first ones would be lost.
  g_stopped = Stopped{};
  g_stopped.formId = formId;
  g_stopped.handler = state->controlChangeHandler;
  g_stopped.closing = closing;
  state->controlChangeHandler = nullptr;
  // Set before the job is waited for, so code that runs during the wait already finds the tool
  // closing.
  if (closing) *closing = 1;
  TRELK_Object* form = FindForm(root, formId);
  // The applets stop before the job does: none starts another run.
  TakeViewsAndApplets(root, form, g_stopped);
  Application_Velmora_StopJobAndDropItsEnd(state);
}

void Application_Velmora_ToolClose_Forget() { g_stopped = Stopped{}; }

bool Application_Velmora_ToolClose_Resume(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  // The record is copied and cleared before anything is checked, so it is used at most once: a
  // second Resume returns false.
  const Stopped stopped = g_stopped;
  g_stopped = Stopped{};
  if (!state || !stopped.formId || !FindForm(root, stopped.formId)) return false;
  state->controlChangeHandler = stopped.handler;
  if (stopped.closing) *stopped.closing = 0;
  // Views and applets are looked up again by id and type, as the objects may have changed since
  // the stop. One that is missing is skipped and the rest are still restored.
  for (int k = 0; k < stopped.viewCount; ++k)
    if (TRELK_Object* view = Application_Velmora_Tool_Find(root, stopped.formId, stopped.views[k].id))
      if (view->type == TRELK_TYPE_PICTUREVIEW) TRELK_VelmoraPictureView_SetImage(root, view, stopped.views[k].image);
  for (int k = 0; k < stopped.appletCount; ++k)
    if (TRELK_Object* applet = Application_Velmora_Tool_Find(root, stopped.formId, stopped.applets[k].id))
      if (applet->type == TRELK_TYPE_APPLET) TRELK_Applet_SetEventHandler(applet, stopped.applets[k].handler);
  return true;
}

void Application_Velmora_ToolClose_Leave(TRELK_Root* root, uint32_t formId, bool destroy) {
  if (!root) return;
  // Dropped before the form is destroyed: from here on the tool is gone, and a later Resume must
  // not write to its closing byte or reconnect its images.
  g_stopped = Stopped{};
  if (destroy)
    if (TRELK_Object* form = FindForm(root, formId)) TRELK_Form_DestructForm(root, form);
  Application_Velmora_MainForm_Init(root);
  Application_Velmora_UpdateStatusMessage(root);
  TRELK_Object* main = FindForm(root, TRELK_OBJECT_ID("MFrm"));
  TRELK_Object* view = main ? TRELK_Object_GetHandle(root, main, TRELK_OBJECT_ID("View")) : nullptr;
  if (view) {
    // The view is looked up only after the main form has been set up. The zoom label comes last
    // because it has to show the zoom that the fit has just chosen.
    TRELK_Focus_Set(root, view);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
  }
}

bool Application_Velmora_Tool_KeepOrCancel(TRELK_Root* root, Velmora_State* state, const TRELK_Object* button,
                                           void (*leave)(TRELK_Root* root, Velmora_State* state, bool keep)) {
  if (button->id != TRELK_OBJECT_ID("BtKp") && button->id != TRELK_OBJECT_ID("BtCl")) return false;
  // One comparison decides: "BtKp" gives keep true, and the only other id that gets this far,
  // "BtCl", gives false.
  leave(root, state, button->id == TRELK_OBJECT_ID("BtKp"));
  return true;
}

void Application_Velmora_Tool_KeepResult(Velmora_State* state, Velmora_VIB** result) {
  // Without a result there is no undo step and the image stays as it was. The caller's pointer
  // variable itself must exist, since it is read without a null test.
  if (!state || !*result) return;
  // The result stays the tool's until the commit is whole.
  Application_Velmora_SetUndo(state, *result, nullptr, 0);
  *result = nullptr;
}

// --- Small helpers -------------------------------------------------------

void Application_Velmora_Tool_SetupSetter(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetterLabelFn formatter,
                                          uint32_t maximum, uint32_t level) {
  if (!setter || setter->type != TRELK_TYPE_LEVELSETTER) return;
  // The type test above comes first because the three calls below are meant for level setters
  // only; a missing setter is passed over, so a table may list controls that a form lacks.
  TRELK_LevelSetter_SetLabelHandler(root, setter, formatter);
  TRELK_LevelSetter_SetMaxLevel(root, setter, maximum);
  TRELK_LevelSetter_SetLevel(root, setter, level);
}

void Application_Velmora_Tool_SetupSetters(TRELK_Root* root, uint32_t formId,
                                           std::span<const Velmora_ToolSetter> setters) {
  for (const Velmora_ToolSetter& s : setters)
    Application_Velmora_Tool_SetupSetter(root, Application_Velmora_Tool_Find(root, formId, s.id), s.formatter,
                                         s.maximum, s.level);
}

bool Application_Velmora_Tool_ControlChangePending(TRELK_Root* root) {
  // With three events pending, slots 1 and 2 are looked at; with one pending, the loop does not
  // run and the answer is false, so the last change of a burst does the work.
  if (!root || !root->queue) return false;
  // Slot 0 holds the event being handled; it stays there while it runs.
  for (uint32_t k = 1; k < root->queue->pending; ++k) {
    const int32_t type = TRELK_Event_Pending(root, k)->type;
    if (type == TRELK_EVENT_LEVELCHANGED || type == TRELK_EVENT_SELECTORSET) return true;
  }
  return false;
}

uint32_t Application_Velmora_Tool_Level(TRELK_Root* root, uint32_t formId, uint32_t id) {
  TRELK_Object* setter = Application_Velmora_Tool_Find(root, formId, id);
  // A missing setter and a setter at level 0 give the same answer, so the result cannot tell
  // whether the control exists.
  return setter && setter->type == TRELK_TYPE_LEVELSETTER ? TRELK_LevelSetter_GetLevel(root, setter) : 0;
}

void Application_Velmora_Tool_SetLevel(TRELK_Root* root, uint32_t formId, uint32_t id, uint32_t level) {
  TRELK_Object* setter = Application_Velmora_Tool_Find(root, formId, id);
  if (setter && setter->type == TRELK_TYPE_LEVELSETTER) TRELK_LevelSetter_SetLevel(root, setter, level);
}

int32_t Application_Velmora_Tool_Selected(TRELK_Root* root, uint32_t formId, uint32_t id) {
  TRELK_Object* sel = Application_Velmora_Tool_Find(root, formId, id);
  // Here -1 keeps a missing selector apart from the first item, whose index is 0.
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}

void Application_Velmora_Tool_Select(TRELK_Root* root, uint32_t formId, uint32_t id, int32_t index) {
  TRELK_Object* sel = Application_Velmora_Tool_Find(root, formId, id);
  if (sel && sel->type == TRELK_TYPE_SELECTOR) TRELK_Selector_SetSelectedItemIndex(root, sel, index);
}

void Application_Velmora_Tool_SetUsable(TRELK_Root* root, TRELK_Object* object, bool usable) {
  if (!object) return;
  switch (object->type) {
    case TRELK_TYPE_BUTTON:
      usable ? TRELK_Button_Usable(root, object) : TRELK_Button_Unusable(root, object);
      break;
    case TRELK_TYPE_LEVELSETTER:
      usable ? TRELK_LevelSetter_Usable(root, object) : TRELK_LevelSetter_Unusable(root, object);
      break;
    case TRELK_TYPE_SELECTOR:
      usable ? TRELK_Selector_Usable(root, object) : TRELK_Selector_Unusable(root, object);
      break;
    default:
      // Other types leave at once, without a draw, since nothing about them was changed.
      return;
  }
  Application_Velmora_Tool_DrawIfActive(root, object);
}

void Application_Velmora_Tool_SetUsableAll(TRELK_Root* root, uint32_t formId, std::initializer_list<uint32_t> ids,
                                           bool usable) {
  for (uint32_t id : ids)
    Application_Velmora_Tool_SetUsable(root, Application_Velmora_Tool_Find(root, formId, id), usable);
}

const char* Application_Velmora_Tool_Entity(TRELK_Root* root, TRELK_Object* form, const char* reference,
                                            const char* fallback) {
  const char* text = nullptr;
  if (root && form)
    text =
        TRELK_XML_GetEntityDecodedStringByReference(root, TRELK_Form_GetEntityReferencesHandle(root, form), reference);
  // An entity that is found but empty counts as missing, so a label is not left blank when the
  // fallback has text.
  return text && *text ? text : fallback;
}

void Application_Velmora_Tool_SaveTrackSlot(TRELK_Root* root, int slot, Velmora_VIB* image) {
  Velmora_State* state = Application_Velmora_GetState(root);
  // A null image, such as the result of a failed load or copy, is ignored and the slot is not
  // written.
  if (!state || !image) return;
  Application_Velmora_Track_Save_Internal(root, slot, state->trackingGeneration, image, 1);
}

int32_t Application_Velmora_Tool_StretchSlotMask(const Velmora_State* state, bool newStretch) {
  // With tracking on, only an already stretched image that got no new stretch gives 0.
  // SaveStretchSlot follows the same rule, so the two conditions must be changed together;
  // otherwise the undo would not cover the slot that is written.
  return state->bTracking && (newStretch || !state->bStretched) ? VELMORA_TRACK_SLOT4 : 0;
}

void Application_Velmora_Tool_SaveStretchSlot(TRELK_Root* root, Velmora_State* state, bool newStretch,
                                              Velmora_VIB* stretch) {
  if (!state->bTracking) return;
  if (newStretch) {
    Application_Velmora_Tool_SaveTrackSlot(root, 4, stretch);
  } else if (!state->bStretched && state->hImage) {
    // Saving converts its image in place, so a clone is handed over and the committed image keeps
    // its form.
    const Velmora_VIB_Held copy(Velmora_VIB_Clone(state->hImage));
    Application_Velmora_Tool_SaveTrackSlot(root, 4, copy.get());
  }
}

Velmora_VIB* Application_Velmora_Tool_LoadTrackSlot(TRELK_Root* root, int slot) {
  return Application_Velmora_Tool_LoadTrackSlotOf(Application_Velmora_GetState(root), slot);
}

Velmora_VIB* Application_Velmora_Tool_LoadTrackSlotOf(const Velmora_State* state, int slot) {
  // The null root passed to the load keeps it off the UI, which lets a job call this function.
  if (!state) return nullptr;
  // The converting load already leaves every sample within 0 .. maximum - 1.
  return Application_Velmora_Track_Load_Internal(nullptr, slot, state->trackingGeneration, 1);
}

void Application_Velmora_Tool_PrepareInJob(Velmora_State* state, uint8_t* prepared,
                                           void (*prepare)(Velmora_State* state)) {
  if (!state || !prepared || *prepared) return;
  // The byte is set only after prepare has returned, so it stands for finished work. Later jobs
  // skip the work until a launch clears the byte; a null prepare just sets it.
  if (prepare) prepare(state);
  *prepared = 1;
}
