// Pictures of the web exports.
#include "app/file_flows/web_pictures.h"

#include <algorithm>

#include "image/compose/paste.h"
#include "image/geometry/scale.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/levels.h"

namespace {

// Short name for the plane sample type, used by the helpers below.
typedef Velmora_VIB_Sample Sample;

// Per-sample minimum over the common area of every plane both have.
void MinimumWith(Velmora_VIB* m, const Velmora_VIB* other) {
  // A missing view leaves m as it is, so the depth page also works with only one view, or none.
  if (!other) return;
  Velmora_VIB_Sample* a[5];
  Velmora_VIB_Sample* b[5];
  Velmora_VIB_EnumerateChannels(m, a);
  Velmora_VIB_EnumerateChannels(other, b);
  const int32_t w = std::min(m->width, other->width), h = std::min(m->height, other->height);
  for (int c = 0; c < 5; ++c) {
    if (!a[c] || !b[c]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Each picture is indexed by its own stride, because two pictures of equal width may still
        // have rows of different length in memory.
        Sample& d = a[c][size_t(y) * size_t(m->stride) + size_t(x)];
        d = std::min(d, b[c][size_t(y) * size_t(other->stride) + size_t(x)]);
      }
  }
}

// The 11 x 11 maximum of one plane (rows, then columns: the same as the square).
void Maximum11(const Velmora_VIB* image, const Sample* src, Sample* dst) {
  // src and dst are both indexed with image's stride, so dst must belong to a picture of the same
  // size and stride. Two passes read at most 11 + 11 samples a pixel instead of 121.
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(image->stride);
  const Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(image));
  Sample* rows = held.get();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      Sample m = 0;
      // The window is clipped at the picture's edges: at x = 0 it covers columns 0 to 5 only.
      for (int32_t k = std::max(0, x - 5); k <= std::min(w - 1, x + 5); ++k) m = std::max(m, src[y * stride + k]);
      rows[y * stride + x] = m;
    }
  // The column pass reads up to five rows below the current one, so it can start only when the row
  // pass has filled the whole plane.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      Sample m = 0;
      for (int32_t k = std::max(0, y - 5); k <= std::min(h - 1, y + 5); ++k) m = std::max(m, rows[k * stride + x]);
      dst[y * stride + x] = m;
    }
}

}  // namespace

Velmora_VIB* Velmora_Web_PageDepth(const Velmora_VIB* image, const Velmora_VIB* depth, const Velmora_VIB* left,
                                   const Velmora_VIB* right) {
  // Each picture is held while the later ones may give up (in the export's give-up scope).
  Velmora_VIB_Held heldD(Velmora_VIB_AdaptiveStretch(depth, depth->width, depth->height));
  Velmora_VIB* d = heldD.get();
  Velmora_VIB_Normalize(d);
  Velmora_VIB_Held heldM(Velmora_VIB_Clone(image));
  Velmora_VIB* m = heldM.get();
  // The minimum keeps only what is bright in the image and in both views at the same place; m is a
  // clone, so the caller's image stays unchanged.
  MinimumWith(m, left);
  MinimumWith(m, right);
  // Cloning m gives x the size and stride that Maximum11 relies on; its colour planes are then
  // overwritten.
  Velmora_VIB_Held heldX(Velmora_VIB_Clone(m));
  Velmora_VIB* x = heldX.get();
  Maximum11(m, m->red, x->red);
  Maximum11(m, m->green, x->green);
  Maximum11(m, m->blue, x->blue);
  // Only the maximum is needed from here on, so m is let go before the next picture is allocated.
  heldM.Reset();
  const Velmora_VIB_Held heldS(Velmora_VIB_Subtract(image, x));
  Velmora_VIB* s = heldS.get();
  heldX.Reset();
  const size_t n = Velmora_VIB_PlaneSamples(s);
  // The three colour planes become their mean, summed in 64 bits so that large samples cannot
  // overflow: 10, 20 and 33 give 63 / 3 = 21.
  for (size_t i = 0; i < n; ++i)
    s->red[i] = s->green[i] = s->blue[i] = Sample((int64_t(s->red[i]) + s->green[i] + s->blue[i]) / 3);
  Velmora_VIB_Sample* dp[5];
  Velmora_VIB_Sample* sp[5];
  Velmora_VIB_EnumerateChannels(d, dp);
  Velmora_VIB_EnumerateChannels(s, sp);
  const int32_t w = std::min(d->width, s->width), h = std::min(d->height, s->height);
  for (int c = 0; c < 5; ++c) {
    if (!dp[c] || !sp[c]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t xx = 0; xx < w; ++xx)
        dp[c][size_t(y) * size_t(d->stride) + size_t(xx)] -= sp[c][size_t(y) * size_t(s->stride) + size_t(xx)];
  }
  // The subtraction has changed the range of the samples, so the map is normalised a second time.
  Velmora_VIB_Normalize(d);
  return heldD.Take();
}

Velmora_VIB* Velmora_Web_BadgeForHeight(const Velmora_VIB* badge, int32_t H) {
  if (!badge || badge->width <= 0 || badge->height <= 0 || H <= 0) return nullptr;
  // Crossing width and height keeps the badge's proportions: a 256 x 128 badge at H = 1000 becomes
  // 1000 wide (128000 / 128) and 500 high (128000 / 256). The products are 64-bit so that a large
  // H cannot overflow.
  const int64_t w = int64_t(128) * H / badge->height, h = int64_t(128) * H / badge->width;
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return nullptr;
  // The bit depth is changed in place, so this is done on a copy and the caller's badge keeps its
  // own.
  const Velmora_VIB_Held working(Velmora_VIB_Clone(badge));
  Velmora_VIB_SetBitsPerChannel(working.get(), VELMORA_VIB_WORKING_BITS);
  return Velmora_VIB_Scale_Bilinear(working.get(), int32_t(w), int32_t(h));
}

Velmora_VIB* Velmora_Web_VRCanvas(const Velmora_VIB* view, const Velmora_VIB* badge, int32_t H) {
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(4 * H, 2 * H));
  Velmora_VIB* canvas = held.get();
  // The canvas is allocated without clearing, and the pastes do not cover all of it.
  Velmora_VIB_Clear(canvas);
  canvas->bitsPerChannel = view->bitsPerChannel;
  canvas->maxValue = view->maxValue;
  // With H = 1000 the canvas is 4000 x 2000 and a 1000 x 1000 view lands at (1500, 500), its
  // centre on the canvas's centre.
  Velmora_VIB_Paste(canvas, view, 2 * H - view->width / 2, H / 2);
  if (badge) {
    // Each paste shows one half: a badge 200 wide goes to x = -100 and, at H = 1000, to x = 3900.
    // Where the 360 degree picture closes, the halves meet as one badge.
    Velmora_VIB_Paste(canvas, badge, -(badge->width / 2), H - badge->height / 2);
    Velmora_VIB_Paste(canvas, badge, 4 * H - badge->width / 2, H - badge->height / 2);
  }
  return held.Take();
}
