// Histogram view: the curves are ORed into the canvas so that crossings add up.
#include "ui/widgets/histogram.h"

#include <cmath>

#include "host/mem.h"

namespace {

// RGB565 colours of the four curves: red, green, blue, red.
constexpr uint32_t kCurveColours[4] = {0xF800, 0x07E0, 0x001F, 0xF800};
// Bins beyond this would not fit a 32-bit allocation of floats.
constexpr int32_t kMaxBins = 1 << 24;

// A null object or one of another type gives nullptr, so Draw and the destroy branch can be handed
// any object and just do nothing.
TRELK_VelmoraHistogram* Record(TRELK_Object* object) {
  return object && object->type == TRELK_TYPE_HISTOGRAM ? static_cast<TRELK_VelmoraHistogram*>(object->type_data)
                                                        : nullptr;
}

// The square root lifts low bins: with ch = 100, a height of 0 lands on row 99, 0.25 on row 49 and
// 1 on row 0.
int32_t Row(float v, int32_t ch) {
  double y = std::trunc(double(ch - 1) - std::sqrt(double(v)) * double(ch));
  // The test is written as a negated comparison because the square root of a negative height is
  // NaN, which fails every comparison; converting NaN to an integer would be undefined.
  if (!(y > 0)) return 0;  // negative, or not a number
  return y > 2147483647.0 ? 2147483647 : int32_t(y);
}

}  // namespace

TRELK_Object* TRELK_VelmoraHistogram_New(TRELK_Root* root, TRELK_Object* parent, int32_t bins) {
  if (bins < 0 || bins > kMaxBins) return nullptr;
  TRELK_Object* object = TRELK_Object_Construct(root, parent);
  if (!object) return nullptr;
  object->type = TRELK_TYPE_HISTOGRAM;
  object->handler = TRELK_VelmoraHistogram_HandleEvent;
  object->focus_scope = object->focusable = object->badge = 0;
  TRELK_Object_CopyParentRectangle(object);
  auto* h = static_cast<TRELK_VelmoraHistogram*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_VelmoraHistogram)));
  object->type_data = h;
  h->bin_count = bins;
  // Without bins the curve pointers stay null from the zeroed allocation. curve_count also starts
  // at 0, so Draw shows only the cleared canvas until the application sets it.
  if (bins > 0)
    for (float*& curve : h->curves)
      curve = static_cast<float*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(bins) * uint32_t(sizeof(float))));
  h->canvas = TRELK_Canvas_New(root, object);
  return object;
}

void TRELK_VelmoraHistogram_Draw(TRELK_Root* root, TRELK_Object* histogram) {
  TRELK_VelmoraHistogram* h = Record(histogram);
  if (!h || !h->canvas) return;
  auto* canvas = static_cast<TRELK_CanvasData*>(h->canvas->type_data);
  if (!canvas) return;
  // Clearing must come first, since ORed lines can only add bits and the last frame would show
  // through. It also precedes the bin check, so an empty histogram still gets a blank canvas.
  TRELK_Canvas_Clear(root, h->canvas, 0);
  int32_t cw = canvas->width, ch = canvas->height, n = h->bin_count;
  if (cw <= 0 || ch <= 0 || n <= 0) return;
  int32_t curves = h->curve_count < 0 ? 0 : (h->curve_count > 4 ? 4 : h->curve_count);
  for (int32_t i = 0; i < curves; ++i) {
    const float* v = h->curves[i];
    if (!v) continue;
    // Each segment joins two neighbouring bins, so a single bin draws nothing.
    for (int32_t j = 0; j + 1 < n; ++j) {
      // The product is taken in 64 bits, as many bins times a wide canvas can overflow 32. With cw
      // = 200 and n = 50, bin 10 starts at x = 40 and its segment ends at 44.
      int32_t x0 = int32_t(int64_t(j) * cw / n);
      int32_t x1 = int32_t(int64_t(j + 1) * cw / n);
      if (x1 > cw - 1) x1 = cw - 1;
      TRELK_Canvas_DrawLineOR(root, h->canvas, x0, Row(v[j], ch), x1, Row(v[j + 1], ch), kCurveColours[i]);
    }
  }
}

int TRELK_VelmoraHistogram_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  switch (event->type) {
    case TRELK_EVENT_DRAW:
      TRELK_VelmoraHistogram_Draw(root, object);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(object);
      break;
    case TRELK_EVENT_DESTROY:
      // The curves hang off the record alone, so they are freed before the object is destructed.
      if (TRELK_VelmoraHistogram* h = Record(object))
        for (float*& curve : h->curves) {
          HOST_Mem_Free(curve);
          curve = nullptr;
        }
      TRELK_Object_Destruct(root, object);
      break;
    default:
      break;
  }
  return 1;
}
