// The progressive edge filter's geometry and its whole-image form.
#include "image/background/edge_filter.h"

#include <algorithm>
#include <cstdlib>

// Clips the margins to an area inside the plane, and filters a clone's present planes one by one,
// each into a new plane that takes the old one's slot. The far margin is twice the near one: width
// 100 with a = 10 gives x0 = 10, x1 = 80. With a = 40 the clamp lifts x1 from 20 to x0, so the
// area is empty.
void Velmora_VIB_EdgeFilterArea(int32_t width, int32_t height, int32_t a, int32_t b, int32_t* x0, int32_t* x1,
                                int32_t* y0, int32_t* y1) {
  // Held in 64 bits so that doubling a large margin cannot overflow.
  const int64_t w = std::max(0, width), h = std::max(0, height);
  *x0 = int32_t(std::clamp<int64_t>(a, 0, w));
  *x1 = int32_t(std::clamp<int64_t>(w - 2 * int64_t(a), *x0, w));
  *y0 = int32_t(std::clamp<int64_t>(b, 0, h));
  *y1 = int32_t(std::clamp<int64_t>(h - 2 * int64_t(b), *y0, h));
}

Velmora_VIB* Velmora_VIB_FilterAreaProgressivelyFromEdge(const Velmora_VIB* image, int32_t a, int32_t b, int32_t radius,
                                                         Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB_Sample* planes[5] = {out->red, out->green, out->blue, out->alpha, out->lum};
  Velmora_VIB_Sample** slots[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  for (int i = 0; i < 5; ++i) {
    if (!planes[i]) continue;
    Velmora_VIB_Sample* filtered =
        Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(out, planes[i], a, b, radius, progress, context);
    // The old plane is the filter's source, so it is freed only after the call.
    Velmora_VIB_PlaneFree(planes[i]);
    *slots[i] = filtered;
  }
  return out;
}
