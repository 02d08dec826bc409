// The progressive edge filter: a box mean whose radius is largest at the image
// centre and falls linearly to 0 toward the corners (by the Manhattan distance
// from the centre), over the area a <= x < width - 2a, b <= y < height - 2b;
// the rest of the plane keeps its samples. Samples outside the image count as
// 0 and every box is divided by its full area, so boxes that reach over an edge
// darken.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// The largest radius the filter takes (a larger one is treated as this).
constexpr int32_t kVelmora_EdgeFilterMaxRadius = 128;

// The box radius at (x, y) of a width x height plane for the radius r (already
// capped): trunc((1 - m / (width/2 + height/2)) * r) in single precision, m the
// Manhattan distance from (width/2, height/2). Negative: the pixel keeps its
// sample. (A 1 x 1 plane, whose half sizes sum to 0, takes r.)
inline int32_t Velmora_VIB_EdgeFilterRadiusAt(int32_t width, int32_t height, int32_t r, int32_t x, int32_t y) {
  const int32_t halves = width / 2 + height / 2;
  if (halves == 0) return r;
  const int64_t dy = int64_t(y) - height / 2, dx = int64_t(x) - width / 2;
  const int64_t m = (dy < 0 ? -dy : dy) + (dx < 0 ? -dx : dx);
  const float v = (1.0f - (1.0f / float(halves)) * float(m)) * float(r);
  if (v != v) return -1;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// The filtered area in rows [*y0, *y1) and columns [*x0, *x1), clipped to the
// plane (negative margins do not reach past its edges).
void Velmora_VIB_EdgeFilterArea(int32_t width, int32_t height, int32_t a, int32_t b, int32_t* x0, int32_t* x1,
                                int32_t* y0, int32_t* y1);

// One plane of the image's geometry filtered into a new plane (stride x height
// samples, the caller frees it with Velmora_VIB_PlaneFree). One signature for
// every build: no body reports progress, and the callback and context are
// ignored. CPU body in image/cpu, GPU body in image/opencl.
Velmora_VIB_Sample* Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(const Velmora_VIB* image,
                                                                       const Velmora_VIB_Sample* plane, int32_t a,
                                                                       int32_t b, int32_t radius,
                                                                       Velmora_VIB_ProgressFn progress, void* context);

// A clone of the image whose present planes (red, green, blue, alpha,
// luminance) are filtered.
Velmora_VIB* Velmora_VIB_FilterAreaProgressivelyFromEdge(const Velmora_VIB* image, int32_t a, int32_t b, int32_t radius,
                                                         Velmora_VIB_ProgressFn progress, void* context);
