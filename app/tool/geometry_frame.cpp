#include "app/tool/geometry_frame.h"

#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "host/driver.h"

void Velmora_Geometry_ThresholdMask(Velmora_Mask* mask) {
  if (!mask) return;
  const Velmora_VIB_Sample m = mask->maxValue;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(mask, x, y);
      const bool set = mask->red[i] > 1 || mask->green[i] > 1 || mask->blue[i] > 1;
      mask->red[i] = mask->green[i] = mask->blue[i] = set ? m : 0;
    }
}

void Application_Velmora_Geometry_TransformTracking(TRELK_Root* root, int from, int to,
                                                    const Velmora_GeometryTransform& transform) {
  if (from == to || !transform.apply) return;
  for (int slot = 1; slot <= kVelmora_TrackSlots; ++slot) {
    const int32_t link = Application_Velmora_TrackIDLink_Get(root, slot, from);
    if (link != -1 && link != 0) {
      Application_Velmora_TrackIDLink_Set(root, link, to, slot);
      continue;
    }
    Velmora_VIB* stored = link == 0 ? Application_Velmora_Track_Load_Internal(root, slot, from, 1) : nullptr;
    if (!stored) {
      Application_Velmora_Track_Invalidate(root, slot, to);
      continue;
    }
    Velmora_VIB* turned = transform.apply(stored, transform.params);
    Velmora_VIB_Free(stored);
    if (turned) Application_Velmora_Track_Save_Internal(root, slot, to, turned, 1);
    else Application_Velmora_Track_Invalidate(root, slot, to);
    Velmora_VIB_Free(turned);
  }
}

void Application_Velmora_Geometry_Commit(TRELK_Root* root, Velmora_VIB* image, Velmora_Mask* mask,
                                         const Velmora_GeometryTransform& transform) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  const int previous = state->trackingGeneration;
  Application_Velmora_SetUndo(state, image, mask, VELMORA_TRACK_ALL);
  if (state->bTracking)
    Application_Velmora_Geometry_TransformTracking(root, previous, state->trackingGeneration, transform);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}
