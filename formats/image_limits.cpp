#include "formats/image_limits.h"

#include "host/kernel.h"
#include "image/core/vib.h"

namespace {

thread_local int32_t tReservedPlanes = 0;

}  // namespace

uint64_t Velmora_Format_ImageBytes(int64_t width, int64_t height) {
  if (!Velmora_Format_ImageSizeInBudget(width, height)) return 0;
  const uint64_t planes = 3 + uint64_t(tReservedPlanes > 0 ? tReservedPlanes : 0);
  return uint64_t(width) * uint64_t(height) * planes * sizeof(Velmora_VIB_Sample);
}

bool Velmora_Format_ImageSizeOK(int64_t width, int64_t height) {
  if (!Velmora_Format_ImageSizeInBudget(width, height)) return false;
  if (HOST_Kernel_MemoryFits(Velmora_Format_ImageBytes(width, height))) return true;
  // What is missing is room, not a readable file: a step gives up with the
  // memory's message rather than call the file unreadable.
  Velmora_VIB_GiveUpOnMemory();
  return false;
}

int32_t Velmora_Format_ReservePlanes(int32_t planes) {
  const int32_t before = tReservedPlanes;
  tReservedPlanes = planes;
  return before;
}
