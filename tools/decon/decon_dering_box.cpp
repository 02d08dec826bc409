// The de-ringing mask of a preview box. The spread of the mask (the passes
// and the blur of Velmora_VIB_MaskShrinkAndFeatherBounds) reaches a fixed
// number of pixels, so it runs over the box and that reach, cut to the image:
// inside the box every sample is the one the spread of the whole mask gives.
#include <algorithm>
#include <cstring>

#include "image/colour/channel_inherit.h"
#include "image/core/workers.h"
#include "image/filters/blur_filter.h"
#include "image/geometry/crop_bin.h"
#include "image/masks/mask_builders.h"
#include "tools/decon/decon.h"

int32_t Velmora_Decon_DeringSpreadReach(int fuzz) {
  const int32_t passes = fuzz > 0 ? fuzz : 0;
  const int32_t r = Velmora_VIB_BlurRadius(double(fuzz + 1) * 0.5);
  // Beyond r - 1 no tap falls; one more pixel either way costs nothing.
  const int64_t reach = int64_t(passes) + int64_t(r > 0 ? r : 0);
  return reach > INT32_MAX ? INT32_MAX : int32_t(reach);
}

Velmora_VIB* Velmora_Decon_DeringBoxMask(const Velmora_VIB* unspread, int32_t x, int32_t y, int32_t w, int32_t h,
                                         int fuzz) {
  const int64_t reach = Velmora_Decon_DeringSpreadReach(fuzz);
  auto clampTo = [](int64_t v, int32_t side) { return int32_t(std::clamp<int64_t>(v, 0, side)); };
  const int32_t x0 = clampTo(int64_t(x) - reach, unspread->width),
                x1 = clampTo(int64_t(x) + w + reach, unspread->width);
  const int32_t y0 = clampTo(int64_t(y) - reach, unspread->height),
                y1 = clampTo(int64_t(y) + h + reach, unspread->height);
  // A box wholly outside the image: every sample is 0, as in a crop of the
  // whole mask.
  if (x1 <= x0 || y1 <= y0) return Velmora_VIB_Crop(unspread, x, y, w, h);
  const Velmora_VIB_Held held(Velmora_VIB_NewNoClear(x1 - x0, y1 - y0));
  Velmora_VIB* region = held.get();
  region->bitsPerChannel = unspread->bitsPerChannel;
  region->maxValue = unspread->maxValue;
  Velmora_VIB_Workers_ForBands(region->height, [&](int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r)
      std::memcpy(region->red + Velmora_VIB_Index(region, 0, r),
                  unspread->red + Velmora_VIB_Index(unspread, x0, y0 + r),
                  size_t(region->width) * sizeof(Velmora_VIB_Sample));
  });
  Velmora_VIB_Sample* spread = Velmora_VIB_MaskShrinkAndFeatherBounds(region, fuzz);
  Velmora_VIB_PlaneFree(region->red);
  region->red = spread;
  Velmora_VIB_Channel_RedToAll(region);
  return Velmora_VIB_Crop(region, x - x0, y - y0, w, h);
}
