#include "app/mask/mask.h"

int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask) {
  if (!mask || !mask->red) return 0;
  uint64_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) n += mask->red[Velmora_VIB_Index(mask, x, y)] != 0;
  const uint64_t total = uint64_t(mask->width > 0 ? mask->width : 0) * uint64_t(mask->height > 0 ? mask->height : 0);
  if (total == 0) return 0;
  const uint64_t hundred = 100 * n;
  if (99 * total <= hundred && hundred < 100 * total) return int32_t(hundred / total);
  return int32_t((hundred + total - 1) / total);
}

void Application_Velmora_MaskFill(Velmora_Mask* mask) {
  if (!mask) return;
  Velmora_VIB_Sample* const planes[3] = {mask->red, mask->green, mask->blue};
  for (Velmora_VIB_Sample* plane : planes) {
    if (!plane) continue;
    for (int32_t y = 0; y < mask->height; ++y)
      for (int32_t x = 0; x < mask->width; ++x) plane[Velmora_VIB_Index(mask, x, y)] = mask->maxValue;
  }
}
