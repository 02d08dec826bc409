// The progressive edge filter's geometry and its whole-image form.
#include "image/background/edge_filter.h"

#include <algorithm>
#include <cstdlib>

int32_t Velmora_VIB_EdgeFilterRadiusAt(int32_t width, int32_t height, int32_t r, int32_t x, int32_t y) {
  const int32_t halves = width / 2 + height / 2;
  if (halves == 0) return r;
  const int64_t m = std::abs(int64_t(y) - height / 2) + std::abs(int64_t(x) - width / 2);
  const float v = (1.0f - (1.0f / float(halves)) * float(m)) * float(r);
  if (v != v) return -1;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

void Velmora_VIB_EdgeFilterArea(int32_t width, int32_t height, int32_t a, int32_t b, int32_t* x0, int32_t* x1,
                                int32_t* y0, int32_t* y1) {
  const int64_t w = std::max(0, width), h = std::max(0, height);
  *x0 = int32_t(std::clamp<int64_t>(a, 0, w));
  *x1 = int32_t(std::clamp<int64_t>(w - 2 * int64_t(a), *x0, w));
  *y0 = int32_t(std::clamp<int64_t>(b, 0, h));
  *y1 = int32_t(std::clamp<int64_t>(h - 2 * int64_t(b), *y0, h));
}

Velmora_VIB* Velmora_VIB_FilterAreaProgressivelyFromEdge(const Velmora_VIB* image, int32_t a, int32_t b,
                                                         int32_t radius, Velmora_VIB_ProgressFn progress,
                                                         void* context) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB_Sample* planes[5] = {out->red, out->green, out->blue, out->alpha, out->lum};
  Velmora_VIB_Sample** slots[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  for (int i = 0; i < 5; ++i) {
    if (!planes[i]) continue;
    Velmora_VIB_Sample* filtered =
        Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(out, planes[i], a, b, radius, progress, context);
    Velmora_VIB_PlaneFree(planes[i]);
    *slots[i] = filtered;
  }
  return out;
}
