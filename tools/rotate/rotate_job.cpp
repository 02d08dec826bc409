// Rotate's background job and the turn it applies at Keep.
#include <utility>
#include "app/job/job.h"

#include "app/tool/geometry_frame.h"
#include "app/tool/memory_check.h"
#include "image/geometry/rotate.h"
#include "image/tone/levels.h"
#include "tools/rotate/rotate.h"

// Turns an image by a level in tenths of a degree, for the preview job as well as for the mask and
// tracked slots at Keep. ByLevel sends quarter turns to exact routines and other angles to the
// bilinear one. The mask and slot transforms wrap it without a progress callback, so they run to
// the end.
Velmora_VIB* Velmora_Rotate_ByLevel(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                    int32_t level) {
  if (!image) return nullptr;
  level %= 3600;
  // The remainder of a negative number is negative in C++, so -900 becomes 2700 here.
  if (level < 0) level += 3600;
  switch (level) {
    case 0:
      return Velmora_VIB_Clone(image);
    case 900:
      return Velmora_VIB_Rotate90(image);
    case 1800:
      return Velmora_VIB_Rotate180(image);
    case 2700:
      return Velmora_VIB_Rotate270(image);
    default:
      return Velmora_VIB_RotateHQ(image, progress, context, level * 0.1);
  }
}

uint64_t Velmora_Rotate_TurnedBytes(const Velmora_VIB* image, int32_t level, int64_t planes) {
  if (!image) return 0;
  // The same wrap as in ByLevel, so the estimate is for the turn that will be made.
  level = ((level % 3600) + 3600) % 3600;
  int32_t w = image->width, h = image->height;
  // A 1000 by 800 image becomes 800 by 1000 at 900 or 2700 and keeps its size at 0 and 1800; other
  // levels take the bounding box of the turned image.
  if (level == 900 || level == 2700) std::swap(w, h);
  else if (level % 1800 != 0) Velmora_VIB_RotateHQ_Size(image->width, image->height, level * 0.1, &w, &h);
  return Velmora_Tool_PlaneBytes(w, h, planes);
}

Velmora_Mask* Velmora_Rotate_Mask(const Velmora_Mask* mask, int32_t level) {
  Velmora_Mask* turned = Velmora_Rotate_ByLevel(mask, nullptr, nullptr, level);
  // Bilinear sampling leaves in-between values along the mask's edges, and the threshold removes
  // them.
  Velmora_Geometry_ThresholdMask(turned);
  return turned;
}

Velmora_VIB* Velmora_Rotate_SlotTransform(const Velmora_VIB* image, const void* level) {
  return Velmora_Rotate_ByLevel(image, nullptr, nullptr, *static_cast<const int32_t*>(level));
}

// Takes ownership of image whichever way it goes.
Velmora_VIB* Velmora_Rotate_SlotTransformConsume(Velmora_VIB* image, const void* level) {
  const int32_t turn = ((*static_cast<const int32_t*>(level) % 3600) + 3600) % 3600;
  // Held while the turn is made from it, so that a give-up frees it.
  Velmora_VIB_Held held(image);
  if (turn % 900 == 0) return Velmora_Rotate_ByLevel(held.get(), nullptr, nullptr, turn);
  // Take passes the image on, so the holder no longer frees it and the rotation becomes
  // responsible for it.
  return Velmora_VIB_RotateHQ_Consume(held.Take(), turn * 0.1);
}

Velmora_VIB* Velmora_Rotate_MaskTransform(const Velmora_VIB* mask, const void* level) {
  return Velmora_Rotate_Mask(mask, *static_cast<const int32_t*>(level));
}

void Application_Velmora_OrbRotate_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbRotate_State& rt = state->tools.OrbRotate;
  // The last result is freed first, so that it does not take up memory beside the new one.
  Velmora_VIB_Free(rt.hRotateResult);
  rt.hRotateResult = nullptr;
  Velmora_VIB_Held out(
      Velmora_Rotate_ByLevel(state->hImage, Application_Velmora_ThreadStatus, state, rt.rotateJobLevel));
  // A cancelled rotation may have stopped at some row, so an image that exists is not proof of a
  // complete one; the holder frees it.
  if (!out.get() || state->bCancelRequested) return;
  // ByLevel does not cap its output.
  Velmora_VIB_Cap(out.get(), out.get()->maxValue);
  rt.hRotateResult = out.Take();
}
