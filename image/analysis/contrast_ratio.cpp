/*
 * Turns two contrast planes into a gain plane in two passes: the first stores fixed-point
 * quotients and adds them up, the second rescales them, since the factor is known only once the
 * sum is.
 */
#include "image/analysis/contrast_ratio.h"

Velmora_VIB_Sample* Velmora_VIB_ContrastRatioMap(const Velmora_VIB* image, const Velmora_VIB_Sample* num,
                                                 const Velmora_VIB_Sample* den, Velmora_VIB_Sample level,
                                                 Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_Sample* map = Velmora_VIB_PlaneNewZero(image);
  double sum = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    if ((y & 7) == 0 && Velmora_VIB_ReportProgress(progress, context, y, image->height)) {
      Velmora_VIB_PlaneFree(map);
      return nullptr;
    }
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // With num 3 and den 2 this is 98304 / 2 = 49152, or 1.5. Skipped pixels still count in the
      // mean.
      if (den[i] != 0 && num[i] != 0) map[i] = Velmora_VIB_Sample((int64_t(num[i]) << 15) / int64_t(den[i]));
      sum += double(map[i]);
    }
  }
  // A plane without contrast anywhere has nothing to scale by.
  if (!(sum > 0)) {
    Velmora_VIB_PlaneFree(map);
    return nullptr;
  }
  // Level over mean: 4 pixels summing to 8 with level 6 give 3.
  const double scale = double(image->width) * double(image->height) * (double(level) / sum);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      map[i] = Velmora_VIB_Trunc(double(map[i]) * scale);
    }
  return map;
}
