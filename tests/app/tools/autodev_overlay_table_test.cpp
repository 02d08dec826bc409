// AutoDev's region overlay, drawn after every preview, visits only the tinted
// samples. Over a table of regions and bands it must draw exactly what the
// full scan of every sample drew (kept here as the reference).
#include <algorithm>
#include <cstring>
#include <vector>

#include "app_fixture.h"
#include "image/compose/paste.h"
#include "tool_test_support.h"
#include "tools/autodev/autodev.h"

namespace {

// The overlay as it was: a test of the bands at every sample of every row.
void AutodevOverlayReference(Velmora_VIB* view, const Velmora_VIB* preview, const int32_t roi[4], bool dragging,
                             int32_t w) {
  if (!view) return;
  if (preview) Velmora_VIB_Paste(view, preview, 0, 0);
  // A region dragged right to left or upwards arrives with its corners swapped; {5, 4, 1, 0}
  // becomes x 1 to 5 and y 0 to 4.
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  const Velmora_VIB_Sample M = view->maxValue;
  for (int32_t y = 0; y < view->height; ++y) {
    Velmora_VIB_Sample* g = view->green + size_t(y) * size_t(view->stride);
    // The bands lie outside the box and row ymax belongs to neither: with ymin 2, ymax 5 and w 1,
    // rows 1 and 6 are tinted. A w of 0 leaves both empty.
    const bool rowBand = (y >= ymin - w && y < ymin) || (y > ymax && y <= ymax + w);
    const bool rowInBox = y >= ymin && y < ymax;
    if (dragging) {
      if (!rowInBox) continue;
      // The region may reach past the view, so x is clamped before indexing. The right edge is
      // exclusive, so a region with xmin equal to xmax tints nothing.
      for (int32_t x = std::max(xmin, 0); x < std::min(xmax, view->width); ++x) g[x] = (3 * g[x] + M) / 4;
      continue;
    }
    for (int32_t x = 0; x < view->width; ++x) {
      const bool colBand = (x >= xmin - w && x < xmin) || (x > xmax && x <= xmax + w);
      // One test joins both bands so that a sample where they cross is tinted once. With g 0 and M
      // 100 one tint gives 25, a second would give 43. A column band runs the full height of the
      // view, not just beside the box.
      if (rowBand || colBand) g[x] = (3 * g[x] + M) / 4;
    }
  }
}

// The same seed gives the same picture, so a failing case can be repeated. The caller frees the
// image.
Velmora_VIB* AutodevOverlayField(int32_t w, int32_t h, bool grey, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  uint64_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    // The modulus is maxValue + 1, so samples cover 0 to maxValue inclusive.
    const Velmora_VIB_Sample v = Velmora_VIB_Sample((s >> 20) % uint64_t(image->maxValue + 1));
    image->red[i] = v;
    image->green[i] = grey ? v : Velmora_VIB_Sample((s >> 7) % uint64_t(image->maxValue + 1));
    image->blue[i] = grey ? v : Velmora_VIB_Sample((s >> 33) % uint64_t(image->maxValue + 1));
  }
  return image;
}

bool AutodevOverlaySame(const Velmora_VIB* a, const Velmora_VIB* b) {
  const size_t bytes = Velmora_VIB_PlaneSamples(a) * sizeof(Velmora_VIB_Sample);
  // Sizes and stride are compared first because the byte count comes from a alone; a mismatch
  // stops before any plane is read.
  return a->width == b->width && a->height == b->height && a->stride == b->stride &&
         std::memcmp(a->red, b->red, bytes) == 0 && std::memcmp(a->green, b->green, bytes) == 0 &&
         std::memcmp(a->blue, b->blue, bytes) == 0;
}

TEST(AutodevOverlay, SameAsTheFullScan) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{1, 1}, {2, 7}, {7, 5}, {33, 21}, {64, 3}};
  // Corners as dragged (x0, y0, x1, y1): the whole image, inside, reversed,
  // past the borders, degenerate lines and points, and off the image.
  auto rois = [](int32_t W, int32_t H) {
    struct Roi {
      int32_t r[4];
    };
    return std::vector<Roi>{
        {{0, 0, W, H}},           {{0, 0, W - 1, H - 1}},        {{1, 1, W / 2, H / 2}}, {{W - 2, H - 1, 1, 0}},
        {{-3, -2, W + 4, H + 5}}, {{W / 2, 0, W / 2, H}},        {{0, H / 2, W, H / 2}}, {{2, 2, 2, 2}},
        {{-9, -9, -5, -5}},       {{W + 3, H + 3, W + 9, H + 9}}};
  };
  int cases = 0;
  for (const Size& z : sizes)
    for (bool grey : {true, false})
      for (const auto& roi : rois(z.w, z.h))
        for (bool dragging : {false, true})
          for (int32_t w : {0, 1, 3, 1002})
            for (bool paste : {true, false}) {
              Velmora_VIB* preview = AutodevOverlayField(z.w, z.h, grey, uint32_t(cases));
              // Another seed and the opposite greyness make the view differ from the preview, so a
              // paste left out would show.
              Velmora_VIB* want = AutodevOverlayField(z.w, z.h, !grey, uint32_t(cases) + 7);
              // Cloned before either drawing, since both tint in place and must start from equal
              // samples.
              Velmora_VIB* got = Velmora_VIB_Clone(want);
              AutodevOverlayReference(want, paste ? preview : nullptr, roi.r, dragging, w);
              Velmora_Autodev_DrawOverlay(got, paste ? preview : nullptr, roi.r, dragging, w);
              EXPECT_TRUE(AutodevOverlaySame(want, got))
                  << z.w << "x" << z.h << " grey " << grey << " roi " << roi.r[0] << "," << roi.r[1] << "," << roi.r[2]
                  << "," << roi.r[3] << " dragging " << dragging << " w " << w << " paste " << paste;
              for (Velmora_VIB* v : {preview, want, got}) Velmora_VIB_Free(v);
              ++cases;
            }
  // The product is 1600; it fails if a table or loop loses entries. The counter also seeds the
  // pictures.
  EXPECT_EQ(cases, 5 * 2 * 10 * 2 * 4 * 2);
}

}  // namespace
