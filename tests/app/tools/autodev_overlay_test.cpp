// AutoDev's region overlay, drawn after every preview a band of rows per
// worker and visiting only the tinted samples, against the serial drawing it
// replaced (whole paste, then every pixel of every row tested), sample for
// sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/compose/paste.h"
#include "tool_test_support.h"
#include "tools/autodev/autodev.h"

namespace autodev_overlay_test {

void OverlaySerial(Velmora_VIB* view, const Velmora_VIB* preview, const int32_t roi[4], bool dragging, int32_t w) {
  if (!view) return;
  if (preview) Velmora_VIB_Paste(view, preview, 0, 0);
  const int32_t xmin = std::min(roi[0], roi[2]), xmax = std::max(roi[0], roi[2]);
  const int32_t ymin = std::min(roi[1], roi[3]), ymax = std::max(roi[1], roi[3]);
  const Velmora_VIB_Sample top = view->maxValue;
  for (int32_t y = 0; y < view->height; ++y) {
    Velmora_VIB_Sample* g = view->green + size_t(y) * size_t(view->stride);
    const bool rowBand = (y >= ymin - w && y < ymin) || (y > ymax && y <= ymax + w);
    const bool rowInBox = y >= ymin && y < ymax;
    if (dragging) {
      if (!rowInBox) continue;
      for (int32_t x = std::max(xmin, 0); x < std::min(xmax, view->width); ++x) g[x] = (3 * g[x] + top) / 4;
      continue;
    }
    for (int32_t x = 0; x < view->width; ++x) {
      const bool colBand = (x >= xmin - w && x < xmin) || (x > xmax && x <= xmax + w);
      if (rowBand || colBand) g[x] = (3 * g[x] + top) / 4;
    }
  }
}

// Every sample of a plane of stride x height, pseudo-random (grey: the three
// colour planes alike).
void OverlayFill(Velmora_VIB* image, uint64_t seed, bool grey) {
  uint64_t s = seed * 0x9E3779B97F4A7C15u + 1;
  const size_t n = Velmora_VIB_PlaneSamples(image);
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (int p = 0; p < 5; ++p) {
    if (!planes[p]) continue;
    for (size_t i = 0; i < n; ++i) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      planes[p][i] = Velmora_VIB_Sample((s >> 33) % uint64_t(image->maxValue + 1));
    }
  }
  if (grey) {
    std::memcpy(image->green, image->red, n * sizeof(Velmora_VIB_Sample));
    std::memcpy(image->blue, image->red, n * sizeof(Velmora_VIB_Sample));
  }
}

Velmora_VIB* OverlayImage(int32_t width, int32_t height, int32_t stride, uint64_t seed, bool grey, bool alpha) {
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(width, height);
  image->stride = stride;
  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  image->maxValue = M;
  for (Velmora_VIB_Sample** p : {&image->red, &image->green, &image->blue}) *p = Velmora_VIB_PlaneNew(image);
  if (alpha) image->alpha = Velmora_VIB_PlaneNew(image);
  OverlayFill(image, seed, grey);
  return image;
}

bool OverlayPlanesAgree(const Velmora_VIB* a, const Velmora_VIB* b) {
  Velmora_VIB_Sample *pa[5], *pb[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(a, b, pa, pb);
  const size_t n = Velmora_VIB_PlaneSamples(a);
  for (int p = 0; p < 5; ++p) {
    if (!pa[p] != !pb[p]) return false;
    if (pa[p] && std::memcmp(pa[p], pb[p], n * sizeof(Velmora_VIB_Sample)) != 0) return false;
  }
  return true;
}

TEST(AutodevOverlay, BandedDrawingMatchesTheSerialOne) {
  struct Geometry {
    int32_t width, height, stride;  // of the view
    int32_t previewWidth, previewHeight, previewStride;
    bool alpha;  // the view and the preview carry an alpha plane
  };
  // Tiny, odd and large enough for the workers; previews of another size or
  // stride (pasted whole first) and none at all (previewWidth 0).
  const Geometry geometries[] = {
      {1, 1, 1, 1, 1, 1, false},
      {7, 5, 7, 7, 5, 7, false},
      {20, 16, 23, 20, 16, 23, true},
      {301, 263, 301, 301, 263, 301, false},
      {257, 300, 260, 257, 300, 260, true},
      {301, 263, 301, 200, 100, 200, false},
      {301, 263, 301, 301, 263, 305, false},
      {301, 263, 301, 0, 0, 0, false},
  };
  struct Region {
    int32_t roi[4];
    int32_t w;
  };
  const Region regions[] = {
      {{0, 0, 300, 262}, 1},     {{12, 10, 4, 3}, 2},      {{40, 30, 200, 180}, 7}, {{-5, -9, 1000, 2}, 3},
      {{150, 150, 150, 150}, 4}, {{290, 5, 299, 250}, 40}, {{0, 0, 0, 0}, 0},       {{-50, -50, -20, -30}, 60},
  };
  for (const Geometry& g : geometries)
    for (bool grey : {true, false})
      for (int32_t workers : {1, 2, 3, 7}) {
        Workers hold(workers);
        Velmora_VIB* preview = g.previewWidth
                                   ? OverlayImage(g.previewWidth, g.previewHeight, g.previewStride, 11, grey, g.alpha)
                                   : nullptr;
        Velmora_VIB* fast = OverlayImage(g.width, g.height, g.stride, 5, grey, g.alpha);
        Velmora_VIB* serial = OverlayImage(g.width, g.height, g.stride, 5, grey, g.alpha);
        uint64_t k = 0;
        for (const Region& r : regions)
          for (bool dragging : {true, false}) {
            // Each call draws over what the previous one left, as the form does.
            Velmora_Autodev_DrawOverlay(fast, preview, r.roi, dragging, r.w);
            OverlaySerial(serial, preview, r.roi, dragging, r.w);
            ASSERT_TRUE(OverlayPlanesAgree(fast, serial))
                << g.width << "x" << g.height << " stride " << g.stride << " preview " << g.previewWidth << "x"
                << g.previewHeight << " grey " << grey << " workers " << workers << " region " << k << " dragging "
                << dragging;
            // A view of another preview's content: the next call must cover it.
            if (preview) OverlayFill(preview, 100 + k, grey);
            ++k;
          }
        Velmora_VIB_Free(fast);
        Velmora_VIB_Free(serial);
        Velmora_VIB_Free(preview);
      }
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
              Velmora_VIB* preview = OverlayImage(z.w, z.h, z.w, uint64_t(cases), grey, false);
              Velmora_VIB* want = OverlayImage(z.w, z.h, z.w, uint64_t(cases) + 7, !grey, false);
              Velmora_VIB* got = Velmora_VIB_Clone(want);
              OverlaySerial(want, paste ? preview : nullptr, roi.r, dragging, w);
              Velmora_Autodev_DrawOverlay(got, paste ? preview : nullptr, roi.r, dragging, w);
              EXPECT_TRUE(OverlayPlanesAgree(want, got))
                  << z.w << "x" << z.h << " grey " << grey << " roi " << roi.r[0] << "," << roi.r[1] << "," << roi.r[2]
                  << "," << roi.r[3] << " dragging " << dragging << " w " << w << " paste " << paste;
              for (Velmora_VIB* v : {preview, want, got}) Velmora_VIB_Free(v);
              ++cases;
            }
  EXPECT_EQ(cases, 5 * 2 * 10 * 2 * 4 * 2);
}

}  // namespace autodev_overlay_test
