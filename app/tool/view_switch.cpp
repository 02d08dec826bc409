/*
 * Decides which of three images a tool's view shows, the current image, the latest result or the
 * one before it, and keeps the two button captions in step. No separate mode is stored: the handle
 * held by the view is the state, and SwitchView compares it with the known handles to pick the
 * next one. When a run ends, TakeJobResultKeepLast shifts the images first and ShowLatest then
 * points the view at the newest.
 */
#include "app/tool/view_switch.h"

#include "app/main_form/main_form.h"
#include "app/state/state.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "ui/widgets/picture_view.h"

static constexpr uint32_t kView = TRELK_OBJECT_ID("VwSW");

Velmora_VIB** Application_Velmora_Tool_Shown(TRELK_Root* root, uint32_t formId) {
  TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, kView);
  auto* record =
      view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data) : nullptr;
  return record ? record->image : nullptr;
}

void Application_Velmora_Tool_Show(TRELK_Root* root, uint32_t formId, Velmora_VIB** image) {
  if (TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, kView)) {
    TRELK_VelmoraPictureView_SetImage(root, view, image);
    Application_Velmora_Tool_DrawIfActive(root, view);
  }
}

bool Application_Velmora_Tool_SwitchView(TRELK_Root* root, uint32_t formId, TRELK_Object* button, Velmora_VIB** latest,
                                         Velmora_VIB** last) {
  if (!button || (button->id != TRELK_OBJECT_ID("BtOr") && button->id != TRELK_OBJECT_ID("BtLa"))) return false;
  Velmora_State* state = Application_Velmora_GetState(root);
  // Without a state or a view the press still counts as handled, but neither image nor captions
  // change.
  if (!state || !Application_Velmora_Tool_Find(root, formId, kView)) return true;
  Velmora_VIB** shown = Application_Velmora_Tool_Shown(root, formId);
  // These three defaults describe the view on the latest result; the branches below override them
  // only when the press leads elsewhere.
  const char* before = "&language-buttonbefore;";
  const char* lastCaption = "&language-buttonlast;";
  Velmora_VIB** next = latest;
  if (button->id == TRELK_OBJECT_ID("BtOr")) {
    // From the last result, "BtOr" leads to the current image with "After" and "Last"; pressed
    // again, it falls through to the defaults and shows latest.
    if (shown != &state->hImage) next = &state->hImage, before = "&language-buttonafter;";
  } else if (shown != last) {
    next = last, lastCaption = "&language-buttoncurrent;";
  }
  Application_Velmora_Tool_Show(root, formId, next);
  Application_Velmora_Tool_SetBeforeLastCaptions(root, formId, before, lastCaption);
  return true;
}

bool Application_Velmora_Tool_TakeJobResultKeepLast(Velmora_VIB** jobImage, Velmora_VIB** latest, Velmora_VIB** last) {
  if (!jobImage || !latest || !last || !*jobImage) return false;
  // The oldest image is freed before its pointer is overwritten. With last = A, latest = B and a
  // job image C, A is freed and the result is last = B, latest = C. After a first run, where
  // latest was null, last is null too.
  Velmora_VIB_Free(*last);
  *last = *latest;
  *latest = *jobImage;
  *jobImage = nullptr;
  return true;
}

bool Application_Velmora_Tool_ShowLatest(TRELK_Root* root, uint32_t formId, Velmora_VIB** latest) {
  TRELK_Object* form = root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, formId) : nullptr;
  // For a form that is not active the view's handle and the captions stay as they were, and the
  // caller learns this from the false result.
  if (!form || form != root->active_object) return false;
  Application_Velmora_Tool_Show(root, formId, latest);
  Application_Velmora_Tool_SetBeforeLastCaptions(root, formId, "&language-buttonbefore;", "&language-buttonlast;");
  return true;
}
