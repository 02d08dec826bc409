#include "app/file_flows/open_load.h"

#include <cstdlib>

#include "app/file_flows/open_image.h"
#include "app/mask/mask.h"
#include "app/undo/undo.h"
#include "image/geometry/lens.h"

namespace {

// The stages the load reports after: read, depth, findings, mask.
constexpr int32_t kStages = 4;

bool Stop(Velmora_VIB_ProgressFn progress, void* context, int32_t done) {
  return progress && progress(context, done, kStages) != 0;
}

// The first two stages: the file read and brought to the working depth. False
// (the record emptied) when no reader took it, it is empty or the load stops.
bool ReadToWorkingDepth(Velmora_OpenLoad* load, Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* image = Application_Velmora_ImageOpen_ReadAny(load->path, &load->fromJpeg);
  if (image && (image->width <= 0 || image->height <= 0)) {
    Velmora_VIB_Free(image);
    image = nullptr;
  }
  load->image = image;
  if (image && !Stop(progress, context, 1)) {
    Velmora_VIB_SetBitsPerChannel(image, VELMORA_VIB_WORKING_BITS);
    if (!Stop(progress, context, 2)) return true;
  }
  Velmora_OpenLoad_Clear(load);
  return false;
}

}  // namespace

void Velmora_OpenLoad_Read(Velmora_OpenLoad* load, bool withMask, Velmora_VIB_ProgressFn progress, void* context) {
  if (!ReadToWorkingDepth(load, progress, context)) return;
  Velmora_VIB* image = load->image;
  load->mono = Velmora_Undo_IsMono(image) != 0;
  const uint64_t transparent = Velmora_GapFix_CountTransparent(image);
  load->gaps = transparent > 0 && transparent < uint64_t(image->width) * uint64_t(image->height);
  if (!load->gaps && image->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(image);
  load->stacking = Velmora_VIB_DetectStackingArtifacts(image, nullptr, nullptr, nullptr, nullptr) != 0;
  if (Stop(progress, context, 3)) return Velmora_OpenLoad_Clear(load);
  if (withMask) {
    load->fullMask = Velmora_VIB_CloneRGB(image);
    Application_Velmora_MaskFill(load->fullMask);
    if (Stop(progress, context, 4)) return Velmora_OpenLoad_Clear(load);
  }
}

void Velmora_OpenLoad_ReadSide(Velmora_OpenLoad* load, Velmora_VIB_ProgressFn progress, void* context) {
  if (ReadToWorkingDepth(load, progress, context) && load->image->alpha)
    Velmora_VIB_DetachAndDestroyAlphaChannel(load->image);
}

void Velmora_OpenLoad_Clear(Velmora_OpenLoad* load) {
  std::free(load->path);
  Velmora_VIB_Free(load->image);
  Velmora_VIB_Free(load->fullMask);
  *load = Velmora_OpenLoad{};
}
