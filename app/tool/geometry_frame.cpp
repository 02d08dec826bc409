/*
 * Turns one change of geometry into a consistent new state and runs the preview forms that lead up
 * to it. A form is opened over the current image, its buttons go through one dispatcher, and the
 * completion on the UI thread moves a finished preview into the caller's working image or drops a
 * cancelled one. At Keep or Cancel the job is stopped first. The commit then writes the tracked
 * slots into the other generation before the undo switches to it. Forms, jobs and commit meet in
 * the shared state: its cancel and ready flags, tracking generation and current mask.
 */
#include "app/tool/geometry_frame.h"

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/memory_check.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "host/kernel.h"
#include "image/core/plane_cache.h"
#include "ui/kit/focus.h"
#include "ui/widgets/picture_view.h"

void Velmora_Geometry_ThresholdMask(Velmora_Mask* mask) {
  if (!mask) return;
  const Velmora_VIB_Sample m = mask->maxValue;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(mask, x, y);
      // All three samples are tested before any is overwritten. The limit is exclusive: (1, 1, 1)
      // becomes 0, while (0, 2, 0) becomes the maximum in every plane.
      const bool set = mask->red[i] > 1 || mask->green[i] > 1 || mask->blue[i] > 1;
      mask->red[i] = mask->green[i] = mask->blue[i] = set ? m : 0;
    }
}

void Application_Velmora_Geometry_TransformTracking(TRELK_Root* root, int from, int to,
                                                    const Velmora_GeometryTransform& transform) {
  // With equal generations the slots would be overwritten by their own transformed data, so
  // nothing is done.
  if (from == to || !transform.apply) return;
  for (int slot = 1; slot <= kVelmora_TrackSlots; ++slot) {
    const int32_t link = Application_Velmora_TrackIDLink_Get(root, slot, from);
    // A link of 0 means the slot has data of its own, -1 that it has none; any other value is the
    // slot it refers to. Only 0 leads to a load below.
    if (link != -1 && link != 0) {
      // The argument order differs from the getter's: slot 3 linked to slot 2, carried from
      // generation 0 to 1, is read with (3, 0) and written with (2, 1, 3).
      Application_Velmora_TrackIDLink_Set(root, link, to, slot);
      continue;
    }
    // Held, so that a job that gives up on the way frees them.
    Velmora_VIB_Held stored(link == 0 ? Application_Velmora_Track_Load_Internal(root, slot, from, 1) : nullptr);
    if (!stored.get()) {
      Application_Velmora_Track_Invalidate(root, slot, to);
      continue;
    }
    // Take gives up ownership because consume frees its source itself; with apply the source stays
    // owned by the holder. A null result ends like an empty slot, with the target invalidated.
    const Velmora_VIB_Held turned(transform.consume ? transform.consume(stored.Take(), transform.params)
                                                    : transform.apply(stored.get(), transform.params));
    if (turned.get()) Application_Velmora_Track_Save_Internal(root, slot, to, turned.get(), 1);
    else Application_Velmora_Track_Invalidate(root, slot, to);
    // The next slot's planes come from the system: kept blocks of this one's
    // two sizes would stay resident beside them.
    Velmora_PlaneCache_Clear();
  }
}

void Application_Velmora_Geometry_Commit(TRELK_Root* root, Velmora_State* state, Velmora_VIB* image, Velmora_Mask* mask,
                                         const Velmora_GeometryTransform& transform,
                                         const Velmora_GeometryTransform& maskTransform) {
  if (!state) return;
  Application_Velmora_Undo_FreePrevious(state);
  Velmora_PlaneCache_Clear();
  // The undo below moves to the other generation; the slots are written
  // there first, while the mask is not turned yet.
  const int current = state->trackingGeneration, next = current == 1 ? 0 : 1;
  if (state->bTracking) Application_Velmora_Geometry_TransformTracking(root, current, next, transform);
  // Made only when the caller brought no mask and there is a current one to turn; otherwise the
  // caller's pointer goes on to the undo as it is, null included.
  Velmora_VIB_Held made(
      !mask && maskTransform.apply && state->hMask ? maskTransform.apply(state->hMask, maskTransform.params) : nullptr);
  Application_Velmora_SetUndo(state, image, made.get() ? made.get() : mask, VELMORA_TRACK_ALL);
  // Ownership is given up only after the undo has returned, so that the holder does not free a
  // mask that is now current.
  made.Take();
}

static void Hide(TRELK_Root* root, TRELK_Object* view) { Application_Velmora_SetProcessingIndicator(root, view, 0); }

int Application_Velmora_Geometry_Complete(TRELK_Root* root, uint32_t formId, Velmora_VIB** result,
                                          Velmora_VIB** working, uint8_t* zoomToFit) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return -1;
  TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, TRELK_OBJECT_ID("VwSW"));
  int outcome = 0;
  if (state->bCancelRequested) {
    // Cleared here, or the next job's completion would drop its result too.
    state->bCancelRequested = 0;
    Application_Velmora_Tool_FreeImages({result});
    outcome = -1;
  } else {
    // Read before the result replaces the working image. With no working image both are -1, so a
    // first preview always counts as resized.
    const int32_t oldW = working && *working ? (*working)->width : -1;
    const int32_t oldH = working && *working ? (*working)->height : -1;
    if (!Application_Velmora_Tool_TakeJobResult(result, working)) return Hide(root, view), 0;
    outcome = 1;
    if (view) TRELK_VelmoraPictureView_SetImage(root, view, working);
    // A preview of another size than the last one is fitted again, so that the
    // zoom label's "(fit)" stays true.
    const bool resized = (*working)->width != oldW || (*working)->height != oldH;
    TRELK_Object* form = root->root_object ? TRELK_Object_GetHandle(root, root->root_object, formId) : nullptr;
    // While another form is active the new image is set but not drawn, and *zoomToFit stays set
    // for a later preview.
    if (view && form && form == root->active_object) {
      if ((zoomToFit && *zoomToFit) || resized) {
        if (zoomToFit) *zoomToFit = 0;
        TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
        Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
      }
      TRELK_Object_Draw(root, view);
    }
  }
  Hide(root, view);
  return outcome;
}

bool Application_Velmora_Geometry_OpenSetterForm(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                                 Velmora_VIB** working, Velmora_VIB** result, uint8_t* zoomToFit) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return false;
  *zoomToFit = 1;
  if (!Application_Velmora_Tool_OpenForm(root, form.formId, form.layout)) return false;
  state->controlChangeHandler = form.controlChange;
  TRELK_Focus_Set(root, Application_Velmora_Tool_Find(root, form.formId, TRELK_OBJECT_ID("BtI1")));
  Application_Velmora_Tool_SetupSetter(root, Application_Velmora_Tool_Find(root, form.formId, TRELK_OBJECT_ID("LvS1")),
                                       form.label, form.maximum, form.level);
  Application_Velmora_Tool_SetButtonHandlers(
      root, form.formId,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+")},
      form.buttonHandler);
  // Presets share the handler of the other buttons, so the dispatcher has to tell them apart by
  // id.
  for (int32_t k = 0; k < form.presetCount; ++k)
    Application_Velmora_Tool_SetButtonHandlers(root, form.formId, {form.presets[k].button}, form.buttonHandler);
  Application_Velmora_Tool_SetUsable(root, Application_Velmora_Tool_Find(root, form.formId, TRELK_OBJECT_ID("BtKp")),
                                     false);
  *result = nullptr;
  // Until the first preview arrives the view shows the image itself, so that
  // no copy of it is made on the UI thread (Keep stays unusable until then).
  if (TRELK_Object* view = Application_Velmora_Tool_AttachView(root, form.formId, *working ? working : &state->hImage))
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  state->tools.bFreshEntry = 1;
  return true;
}

bool Application_Velmora_Geometry_Preset(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                         const TRELK_Object* button) {
  // A null button ends the loop at once and counts as no preset.
  for (int32_t k = 0; button && k < form.presetCount; ++k)
    if (button->id == form.presets[k].button) {
      Application_Velmora_Tool_SetLevel(root, form.formId, TRELK_OBJECT_ID("LvS1"), form.presets[k].level);
      return true;
    }
  return false;
}

void Application_Velmora_Geometry_SetterButton(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                               TRELK_Object* button,
                                               void (*leave)(TRELK_Root* root, Velmora_State* state, bool keep)) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return;
  // Each step returns once it has handled the button, so only one that is neither zoom nor preset
  // reaches Keep or Cancel.
  if (Application_Velmora_Tool_HandleZoomButton(root, form.formId, button)) return;
  if (Application_Velmora_Geometry_Preset(root, form, button)) return;
  Application_Velmora_Tool_KeepOrCancel(root, state, button, leave);
}

void Application_Velmora_Geometry_StopJob(Velmora_State* state) {
  if (!state) return;
  Application_Velmora_Tool_CancelAndWait(state);
  HOST_Kernel_Mutex_Lock();
  // Not ready after the wait means a completion is still due, and that completion clears the flag.
  // With none due the flag would stay set and cost a later preview its result.
  if (!state->bReadyForNextUIThread) state->bCancelRequested = 1;
  HOST_Kernel_Mutex_Unlock();
}
