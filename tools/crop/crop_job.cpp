// Crop's image work: the box, the ratio presets, the preview and the drag overlay.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/compose/paste.h"
#include "image/geometry/crop_bin.h"
#include "tools/crop/crop.h"

namespace {

// Computes boxes and overlay images for the crop tool without touching the form. Corners arrive in
// any order, and Order sorts them before pixels are addressed. Preview builds a new image for the
// worker with the outside of the box brightened, while DrawDrag redraws one buffer during a drag
// with the inside brightened. ProcessThread ties Preview to the tool state.
struct Ordered {
  int32_t x0, y0, x1, y1;
};
Ordered Order(const Velmora_CropBox& b) {
  return {std::min(b.xs, b.xe), std::min(b.ys, b.ye), std::max(b.xs, b.xe), std::max(b.ys, b.ye)};
}

// Moves a sample a quarter of the way to the maximum: 100 with maximum 1000 gives 325.
inline Velmora_VIB_Sample Lift(Velmora_VIB_Sample g, Velmora_VIB_Sample m) { return (3 * g + m) / 4; }

}  // namespace

// Both ends count, so 10 to 19 is 10 wide; the 64-bit difference cannot overflow.
void Velmora_Crop_Size(const Velmora_CropBox& box, int32_t* width, int32_t* height) {
  if (width) *width = int32_t(std::llabs(int64_t(box.xe) - box.xs) + 1);
  if (height) *height = int32_t(std::llabs(int64_t(box.ye) - box.ys) + 1);
}

Velmora_VIB* Velmora_Crop_Apply(const Velmora_VIB* image, const Velmora_CropBox& box) {
  // Equal coordinates on an axis are refused, although Size would call that 1 pixel; the smallest
  // crop is 2 by 2.
  if (!image || box.xs == box.xe || box.ys == box.ye) return nullptr;
  const Ordered o = Order(box);
  int32_t w = 0, h = 0;
  Velmora_Crop_Size(box, &w, &h);
  return Velmora_VIB_Crop(image, o.x0, o.y0, w, h);
}

Velmora_CropBox Velmora_Crop_Ratio(const Velmora_CropBox& box, int32_t W, int32_t H, int32_t mode, float r) {
  Ordered o = Order(box);
  const int32_t w = o.x1 - o.x0, h = o.y1 - o.y0;
  // No aspect to keep on a line or a point (and no division by zero).
  if (w <= 0 || h <= 0 || !(r > 0) || !std::isfinite(r)) return box;
  // p is the width that fits the height at ratio r, and q the height that fits the width. For 600
  // by 300 and r 1.5, p is 450, so mode 0 takes 75 off the left and the right.
  const float a = float(w) / float(h);
  const float p = float(w) * (r / a), q = float(h) * (a / r);
  const int64_t tp = int64_t(p), tq = int64_t(q);
  if (mode == 0) {
    if (a > r) {
      const int64_t d = (w - tp) / 2;
      o.x0 += int32_t(d), o.x1 -= int32_t(d);
    } else {
      const int64_t d = (h - tq) / 2;
      o.y0 += int32_t(d), o.y1 -= int32_t(d);
    }
  } else {
    auto grow = [](int32_t& lo, int32_t& hi, int64_t length, int64_t target, int32_t size) {
      // Half the growth goes on either side, and what crosses one border moves to the other.
      // Growing 0..300 to 400 gives -50..350, shifted to 0..400; with size 350 it ends as 0..349,
      // short of the ratio.
      const int64_t g = (target - length) / 2;
      int64_t l = lo - g, u = hi;
      if (l < 0) u = length + 2 * g, l = 0;
      else u += g;
      if (u >= size) {
        l += size - u - 1;
        u = size - 1;
        if (l < 0) l = 0;
      }
      lo = int32_t(l), hi = int32_t(u);
    };
    if (a > r) grow(o.y0, o.y1, h, tq, H);
    else grow(o.x0, o.x1, w, tp, W);
  }
  auto clamp = [](int32_t v, int32_t size) { return std::max(0, std::min(v, std::max(size - 1, 0))); };
  return {clamp(o.x0, W), clamp(o.y0, H), clamp(o.x1, W), clamp(o.y1, H)};
}

Velmora_VIB* Velmora_Crop_Preview(const Velmora_VIB* source, const Velmora_CropBox& box, int32_t t) {
  if (!source) return nullptr;
  Velmora_VIB* out = Velmora_VIB_Clone(source);
  const Ordered o = Order(box);
  const Velmora_VIB_Sample M = source->maxValue;
  const int32_t W = out->width, H = out->height;
  for (int32_t y = 0; y < H; ++y) {
    const Velmora_VIB_Sample* s = source->green + size_t(y) * size_t(source->stride);
    Velmora_VIB_Sample* g = out->green + size_t(y) * size_t(out->stride);
    for (int32_t x = 0; x < W; ++x)
      if (y < o.y0 || y > o.y1 || x < o.x0 || x > o.x1) g[x] = Lift(s[x], M);
  }
  const int32_t cx = (o.x0 + o.x1) / 2, cy = (o.y0 + o.y1) / 2;
  // The bars begin one pixel inside the box and read g rather than the source, so the square where
  // they meet is lifted twice.
  for (int32_t y = std::max(o.y0 + 1, 0); y < std::min(o.y1, H); ++y) {
    Velmora_VIB_Sample* g = out->green + size_t(y) * size_t(out->stride);
    for (int32_t x = std::max(cx, 0); x < int64_t(cx) + t && x < W; ++x) g[x] = Lift(g[x], M);
  }
  for (int32_t y = std::max(cy, 0); y < int64_t(cy) + t && y < H; ++y) {
    Velmora_VIB_Sample* g = out->green + size_t(y) * size_t(out->stride);
    for (int32_t x = std::max(o.x0 + 1, 0); x < std::min(o.x1, W); ++x) g[x] = Lift(g[x], M);
  }
  return out;
}

void Velmora_Crop_DrawDrag(Velmora_VIB** preview, const Velmora_VIB* source, const Velmora_CropBox& box, int32_t t) {
  if (!preview || !source) return;
  if (*preview && ((*preview)->width != source->width || (*preview)->height != source->height)) {
    Velmora_VIB_Free(*preview);
    *preview = nullptr;
  }
  // Pasting the source first wipes the previous overlay; lifting the old buffer again would
  // brighten it further with each move.
  if (*preview) Velmora_VIB_Paste(*preview, source, 0, 0);
  else *preview = Velmora_VIB_Clone(source);
  Velmora_VIB* out = *preview;
  const Ordered o = Order(box);
  const Velmora_VIB_Sample M = out->maxValue;
  const int32_t W = out->width, H = out->height;
  for (int32_t y = std::max(o.y0, 0); y < std::min(o.y1, H); ++y) {
    Velmora_VIB_Sample* g = out->green + size_t(y) * size_t(out->stride);
    for (int32_t x = std::max(o.x0, 0); x < std::min(o.x1, W); ++x) g[x] = Lift(g[x], M);
  }
  const int32_t cx = (o.x0 + o.x1) / 2, cy = (o.y0 + o.y1) / 2;
  auto restore = [&](int32_t x, int32_t y) {
    // The cross shows as unlifted source samples here, because the box around it is lifted.
    out->green[Velmora_VIB_Index(out, x, y)] = source->green[Velmora_VIB_Index(source, x, y)];
  };
  for (int32_t y = std::max(o.y0, 0); y < std::min(o.y1, H); ++y)
    for (int32_t x = std::max(cx, 0); x < int64_t(cx) + t && x < W; ++x) restore(x, y);
  for (int32_t y = std::max(cy, 0); y < int64_t(cy) + t && y < H; ++y)
    for (int32_t x = std::max(o.x0, 0); x < std::min(o.x1, W); ++x) restore(x, y);
}

void Application_Velmora_OrbCrop_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbCrop_State& crop = state->tools.OrbCrop;
  const Velmora_VIB* source = crop.bCropChromaSource && crop.hCropChroma ? crop.hCropChroma : state->hImage;
  const int32_t* b = crop.cropJobBox;
  Velmora_VIB* out = Velmora_Crop_Preview(source, {b[0], b[1], b[2], b[3]}, crop.cropLineWidth);
  // A cancelled run frees its image and reports null; otherwise the image waits in hCropResult for
  // Complete to collect.
  if (state->bCancelRequested) {
    Velmora_VIB_Free(out);
    out = nullptr;
  }
  crop.hCropResult = out;
}
