#include "app/file_flows/open_load.h"

#include <cstdlib>

#include "app/file_flows/open_image.h"
#include "app/mask/mask.h"
#include "app/undo/undo.h"
#include "formats/image_limits.h"
#include "host/file_callbacks.h"
#include "image/geometry/lens.h"

namespace {

// The stages the load reports after: read, depth, findings, mask.
constexpr int32_t kStages = 4;

bool Stop(Velmora_VIB_ProgressFn progress, void* context, int32_t done) {
  return progress && progress(context, done, kStages) != 0;
}

// The load's progress and its context, asked by the file reads whether to stop.
struct ReadingStop {
  Velmora_VIB_ProgressFn progress;
  void* context;
};

int StopReading(void* stop) {
  const ReadingStop* s = static_cast<const ReadingStop*>(stop);
  return Stop(s->progress, s->context, 0) ? 1 : 0;
}

// The reading's stop and reserved planes for this thread while it lives, and
// the ones before again after, however the reading ends (a give-up too).
class ReadingScope {
 public:
  ReadingScope(Velmora_VIB_ProgressFn progress, void* context, int32_t reserved)
      : stop_{progress, context},
        outer_(Velmora_File_SetReadStop({progress ? StopReading : nullptr, &stop_})),
        reserved_(Velmora_Format_ReservePlanes(reserved)) {}
  ~ReadingScope() {
    Velmora_Format_ReservePlanes(reserved_);
    Velmora_File_SetReadStop(outer_);
  }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  ReadingStop stop_;
  Velmora_File_ReadStop outer_;
  int32_t reserved_;
};

// Planes of the image's size the open makes beside the reader's: the full
// mask's three and the alpha plane a file may bring.
constexpr int32_t kOpenPlanes = 4;

// The first two stages: the file read and brought to the working depth. False
// (the record emptied) when no reader took it, it is empty, its working set
// does not fit in memory (the readers refuse it from its header, with
// `reserved` planes more counted) or the load stops. A stop while the file is
// read ends the reading at once: the reads come short, and the reader refuses.
bool ReadToWorkingDepth(Velmora_OpenLoad* load, int32_t reserved, Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* image = nullptr;
  {
    const ReadingScope scope(progress, context, reserved);
    image = Application_Velmora_ImageOpen_ReadAny(load->path, &load->fromJpeg);
  }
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

// The full mask of the image's geometry, or null when its planes cannot be
// had (inside a give-up scope the load gives up instead).
Velmora_VIB* FullMask(const Velmora_VIB* image) {
  Velmora_VIB* mask = Velmora_VIB_NewOrNull(image->width, image->height);
  if (!mask) {
    Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  mask->bitsPerChannel = image->bitsPerChannel;
  mask->maxValue = image->maxValue;
  mask->singlePlane = image->singlePlane;
  Application_Velmora_MaskFill(mask);
  return mask;
}

}  // namespace

void Velmora_OpenLoad_Read(Velmora_OpenLoad* load, bool withMask, Velmora_VIB_ProgressFn progress, void* context) {
  if (!ReadToWorkingDepth(load, kOpenPlanes, progress, context)) return;
  Velmora_VIB* image = load->image;
  load->mono = Velmora_Undo_IsMono(image) != 0;
  const uint64_t transparent = Velmora_GapFix_CountTransparent(image);
  load->gaps = transparent > 0 && transparent < uint64_t(image->width) * uint64_t(image->height);
  if (!load->gaps && image->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(image);
  load->stacking = Velmora_VIB_DetectStackingArtifacts(image, nullptr, nullptr, nullptr, nullptr) != 0;
  if (Stop(progress, context, 3)) return Velmora_OpenLoad_Clear(load);
  if (withMask) {
    // Outside a give-up scope refused as the file is when its planes cannot be had after all.
    load->fullMask = FullMask(image);
    if (!load->fullMask || Stop(progress, context, 4)) return Velmora_OpenLoad_Clear(load);
  }
}

void Velmora_OpenLoad_ReadSide(Velmora_OpenLoad* load, Velmora_VIB_ProgressFn progress, void* context) {
  if (ReadToWorkingDepth(load, 0, progress, context) && load->image->alpha)
    Velmora_VIB_DetachAndDestroyAlphaChannel(load->image);
}

void Velmora_OpenLoad_Clear(Velmora_OpenLoad* load) {
  std::free(load->path);
  Velmora_VIB_Free(load->image);
  Velmora_VIB_Free(load->fullMask);
  *load = Velmora_OpenLoad{};
}
