// The mask editor's touch-up form "FSE2": entry, the whole-mask buttons, the
// automatic-mask sequence that presses its own buttons, Done and Cancel.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "app/file_flows/save_image.h"
#include "app/file_flows/side_files.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/startup/startup.h"
#include "app/tool/keep_job.h"
#include "app/tool/memory_check.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/driver.h"
#include "image/filters/minmax_filter.h"
#include "tools/extract/extract.h"
#include "tools/extract/extract_forms.h"
#include "ui/kit/event_queue.h"
#include "ui/kit/focus.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t kForm = VELMORA_EXTRACT_TOUCHUP_FORM;
const char kLayout[] = "Velmora_OrbExtract_TouchUp.xml";

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }

void FreeRowExtents(Velmora_OrbExtract_State& ed) {
  std::free(ed.lassoLeft);
  std::free(ed.lassoRight);
  ed.lassoLeft = ed.lassoRight = nullptr;
  ed.lassoRows = 0;
}

// The new mask becomes the working mask; the old one the undo copy.
void Replace(TRELK_Root* root, Velmora_OrbExtract_State& ed, Velmora_VIB* mask) {
  if (!mask) return;
  Velmora_VIB_Free(ed.hMaskEditorMaskPrevious);
  ed.hMaskEditorMaskPrevious = ed.hMaskEditorMask;
  ed.hMaskEditorMask = mask;
  Application_Velmora_OrbExtract_RedrawView(root);
}

// Clear, Invert, Grow and Shrink: the new mask whole, or (when a plane
// cannot be had) the mask as it was and the "Not enough memory" popup.
void WholeMaskStep(TRELK_Root* root, Velmora_OrbExtract_State& ed, uint32_t id) {
  const Velmora_VIB* mask = ed.hMaskEditorMask;
  const bool filter = id == TRELK_OBJECT_ID("BtGr") || id == TRELK_OBJECT_ID("BtSh");
  if (filter) HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  Velmora_VIB_Held next;
  try {
    const Velmora_VIB_GiveUpScope scope;
    switch (id) {
      case TRELK_OBJECT_ID("BClr"):
        next.ref() = Velmora_VIB_Clone(mask);
        Velmora_VIB_Clear(next.get());
        break;
      case TRELK_OBJECT_ID("BtIn"):
        next.ref() = Velmora_Extract_Invert(mask);
        break;
      case TRELK_OBJECT_ID("BtGr"):
        next.ref() = Velmora_VIB_MaxFilter(mask, 1);
        break;
      default:
        next.ref() = Velmora_VIB_MinFilter(mask, 1);
        break;
    }
  } catch (const std::bad_alloc&) {
    if (filter) HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
    Application_Velmora_Tool_RefuseForMemory(root);
    return;
  }
  if (filter) HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  if (!next.get()) return;
  // Grow keeps a full mask full; the others may leave it so no longer.
  if (id == TRELK_OBJECT_ID("BtIn")) {
    if (!Velmora_Extract_IsEmpty(mask)) ed.bMaskEditorMaskFull = 0;
  } else if (id != TRELK_OBJECT_ID("BtGr")) {
    ed.bMaskEditorMaskFull = 0;
  }
  Replace(root, ed, next.Take());
}

void Press(TRELK_Root* root, uint32_t id) { TRELK_Event_EnqueueActivate(root, Find(root, id)); }

void Leave(TRELK_Root* root, Velmora_State* state) {
  auto target = Application_Velmora_MaskReturnTarget(state->tools.OrbExtract.maskReturnCode);
  if (!target) target = Application_Velmora_MainForm_Init;
  target(root);
  if (target == Application_Velmora_MainForm_Init) Application_Velmora_UpdateStatusMessage(root);
}

// The edited mask becomes the image's as a background job behind the
// progress popup: its log entry (the whole mask as a PNG, about half a second
// at 24 megapixels) is made there and written once the job has ended.
void Done(TRELK_Root* root, Velmora_State*) {
  // Owned by both halves, so that it is freed even when the finish never runs.
  auto entry = std::make_shared<std::string>();
  // What the stop takes comes back when the commit gives up: the editor goes
  // on with its mask.
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  Application_Velmora_Tool_KeepInJob(
      root,
      [entry](Velmora_State* s) {
        Velmora_OrbExtract_State& ed = s->tools.OrbExtract;
        if (ed.hMaskEditorMask) {
          // The entry first: the mask changes hands only once nothing is left to fail.
          const Velmora_VIB_HeldBlock text(Velmora_Extract_MaskLogEntry(ed.hMaskEditorMask));
          if (text.get()) *entry = static_cast<const char*>(text.get());
          Velmora_VIB_Free(s->hMask);
          s->hMask = ed.hMaskEditorMask;
          ed.hMaskEditorMask = nullptr;
        }
        Application_Velmora_Tool_FreeImages({&ed.hMaskEditorMaskPrevious});
      },
      [entry](TRELK_Root* r) {
        if (!entry->empty()) Application_Velmora_Log_LogToFile(entry->c_str());
        Velmora_State* s = Application_Velmora_GetState(r);
        Application_Velmora_OrbExtract_DetachView(r, kForm);
        if (!s) return;
        FreeRowExtents(s->tools.OrbExtract);
        Application_Velmora_HighlightDoButton_Invalidate(s);
        Leave(r, s);
      });
}

void Cancel(TRELK_Root* root, Velmora_State* state) {
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  Application_Velmora_OrbExtract_DetachView(root, kForm);
  ed.bMaskEditorMaskFull = 0;
  Application_Velmora_Tool_FreeImages({&state->hMaskEditorReference, &ed.hMaskEditorMask, &ed.hMaskEditorMaskPrevious});
  FreeRowExtents(ed);
  Leave(root, state);
}

}  // namespace

void Application_Velmora_OrbExtract_RedrawView(TRELK_Root* root) {
  // While the touch-up form is the active one (the view's own parent chain
  // holds other form-typed objects, so the form is compared by its id).
  TRELK_Object* form = Find(root, kForm);
  TRELK_Object* view = Find(root, TRELK_OBJECT_ID("VwSW"));
  if (form && view && form == root->active_object) TRELK_Object_Draw(root, view);
}

void Application_Velmora_OrbExtract_DetachView(TRELK_Root* root, uint32_t formId) {
  if (TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, TRELK_OBJECT_ID("VwSW")))
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
}

void Application_Velmora_OrbExtract_BindView(TRELK_Root* root, uint32_t formId, bool taps) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  TRELK_Object* view = Application_Velmora_Tool_AttachView(
      root, formId, state->hMaskEditorReference ? &state->hMaskEditorReference : &state->hImage);
  if (!view) return;
  // A blink left running by the main form would end with the overlay hidden.
  Application_Velmora_MaskBlinkStop(root);
  TRELK_VelmoraPictureView_SetOverlayMask(root, view, &ed.hMaskEditorMask);
  if (auto* pv = static_cast<TRELK_VelmoraPictureView*>(view->type_data)) pv->overlay_shown = 1;
  TRELK_VelmoraPictureView_SetTapEventHandler(root, view, taps ? Application_Velmora_OrbExtract_TapHandler : nullptr);
  TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
}

void Application_Velmora_OrbExtract_GotoTouchUpForm(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  state->controlChangeHandler = nullptr;
  // The editor's mask and row extents are held until the form's Cancel (which
  // frees the area) is in place: a give-up before that frees them here.
  Velmora_VIB_Held mask;
  if (!ed.hMaskEditorMask && state->hMask) mask.ref() = Velmora_VIB_Clone(state->hMask);
  if (!ed.hMaskEditorMask && !mask.get() && state->hImage) {
    // Every loaded image has a mask; an empty one keeps the editor usable if not.
    mask.ref() = Velmora_VIB_New(state->hImage->width, state->hImage->height);
  }
  const Velmora_VIB* editing = ed.hMaskEditorMask ? ed.hMaskEditorMask : mask.get();
  const int32_t rows = editing ? editing->height : 0;
  if (ed.lassoRows != rows) FreeRowExtents(ed);
  Velmora_VIB_HeldBlock left, right;
  if (!ed.lassoLeft && rows > 0) {
    left.ref() = std::calloc(size_t(rows), sizeof(int32_t));
    right.ref() = std::calloc(size_t(rows), sizeof(int32_t));
    if (!left.get() || !right.get()) Velmora_VIB_OutOfMemory();
  }
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BClr"), TRELK_OBJECT_ID("BtIn"), TRELK_OBJECT_ID("BtGr"), TRELK_OBJECT_ID("BtSh"),
       TRELK_OBJECT_ID("BtUn"), TRELK_OBJECT_ID("BtLd"), TRELK_OBJECT_ID("BtSv"), TRELK_OBJECT_ID("BtGn"),
       TRELK_OBJECT_ID("BtDn"), TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-")},
      Application_Velmora_OrbExtract_TouchUpButtonHandler);
  if (mask.get()) ed.hMaskEditorMask = mask.Take();
  if (left.get()) {
    ed.lassoLeft = static_cast<int32_t*>(left.Take());
    ed.lassoRight = static_cast<int32_t*>(right.Take());
    ed.lassoRows = rows;
  }
  Application_Velmora_OrbExtract_BindView(root, kForm, true);
  ed.bMaskEditorMaskFull = Velmora_Extract_IsFull(ed.hMaskEditorMask) ? 1 : 0;

  // The automatic-mask sequence presses the form's own buttons.
  const int32_t code = ed.maskReturnCode;
  if (ed.bMaskEditorLeave) {
    ed.bMaskEditorLeave = 0;
    Press(root, TRELK_OBJECT_ID("BtCl"));
  } else if (code >= VELMORA_MASK_RETURN_DECON_AUTO && code <= VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE) {
    if (!ed.maskEditorAutoMaskStage) {
      ed.maskEditorAutoMaskStage = 1;
      Press(root, TRELK_OBJECT_ID("BtGn"));
    } else {
      ed.maskEditorAutoMaskStage = 0;
      if (code <= VELMORA_MASK_RETURN_SHARP_AUTO_CONSERVATIVE) {
        Press(root, TRELK_OBJECT_ID("BtIn"));
        const int shrinks = code <= VELMORA_MASK_RETURN_DECON_AUTO_CONSERVATIVE ? 3 : 1;
        for (int k = 0; k < shrinks; ++k) Press(root, TRELK_OBJECT_ID("BtSh"));
      }
      Press(root, TRELK_OBJECT_ID("BtDn"));
    }
  }
}

int Application_Velmora_OrbExtract_TouchUpButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 0;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 0;
  const Velmora_VIB* mask = ed.hMaskEditorMask;
  switch (button->id) {
    case TRELK_OBJECT_ID("BClr"):
    case TRELK_OBJECT_ID("BtIn"):
    case TRELK_OBJECT_ID("BtGr"):
    case TRELK_OBJECT_ID("BtSh"):
      if (mask) WholeMaskStep(root, ed, button->id);
      break;
    case TRELK_OBJECT_ID("BtUn"):
      if (ed.hMaskEditorMaskPrevious) {
        Velmora_VIB* swap = ed.hMaskEditorMask;
        ed.hMaskEditorMask = ed.hMaskEditorMaskPrevious;
        ed.hMaskEditorMaskPrevious = swap;
        ed.bMaskEditorMaskFull = 0;
        Application_Velmora_OrbExtract_RedrawView(root);
      }
      break;
    case TRELK_OBJECT_ID("BtLd"):
      Application_Velmora_ImageOpenMask(root);
      break;
    case TRELK_OBJECT_ID("BtSv"):
      Application_Velmora_ImageSaveMask(root);
      break;
    case TRELK_OBJECT_ID("BtGn"):
      Application_Velmora_OrbExtract_DetachView(root, kForm);
      try {
        const Velmora_VIB_GiveUpScope scope;
        Application_Velmora_OrbExtract_Init(root);
      } catch (const std::bad_alloc&) {
        // The generator's tracked source could not be had: back in the editor.
        Application_Velmora_Tool_FreeImages({&ed.hGenTracked});
        Application_Velmora_OrbExtract_GotoTouchUpForm(root);
        Application_Velmora_Tool_RefuseForMemory(root);
      }
      break;
    case TRELK_OBJECT_ID("BtDn"):
      Done(root, state);
      break;
    case TRELK_OBJECT_ID("BtCl"):
      Cancel(root, state);
      break;
    default:
      break;
  }
  return 0;
}

void Application_Velmora_OrbExtract_ReleaseToolArea(Velmora_State* state) {
  if (!state) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  Application_Velmora_Tool_FreeImages(
      {&state->hMaskEditorReference, &ed.hMaskEditorMask, &ed.hMaskEditorMaskPrevious, &ed.hGenTracked});
  FreeRowExtents(ed);
}
