// Histogram view: square-root scale, additive curve colours, bin edge cases
// and a histogram of a known image.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/widgets/histogram.h"

namespace {

TRELK_VelmoraHistogram* HistogramData(TRELK_Object* h) { return static_cast<TRELK_VelmoraHistogram*>(h->type_data); }

int32_t ColouredPixels(const KitHarness& kit, int32_t w, int32_t h) {
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) n += kit.Pixel(x, y) != 0;
  return n;
}

TEST(KitHistogram, ConstructionAndEmptyCurves) {
  KitHarness kit(64, 40);
  TRELK_Root* root = kit.root();
  TRELK_Object* h = TRELK_VelmoraHistogram_New(root, root->root_object, 8);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, TRELK_TYPE_HISTOGRAM);
  EXPECT_EQ(h->focusable, 0);
  EXPECT_EQ(HistogramData(h)->bin_count, 8);
  EXPECT_EQ(HistogramData(h)->curve_count, 0);
  for (float* c : HistogramData(h)->curves) {
    ASSERT_NE(c, nullptr);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(c[j], 0.0f);
  }
  EXPECT_EQ(HistogramData(h)->canvas->type, TRELK_TYPE_CANVAS);
  // Curve count 0: a black canvas.
  HistogramData(h)->curves[0][3] = 1.0f;
  kit.Fill(0xFFFFFF);
  TRELK_Object_Draw(root, h);
  kit.Run();
  EXPECT_EQ(ColouredPixels(kit, 64, 40), 0);

  TRELK_Object* none = TRELK_VelmoraHistogram_New(root, root->root_object, 0);
  ASSERT_NE(none, nullptr);
  for (float* c : HistogramData(none)->curves) EXPECT_EQ(c, nullptr);
  EXPECT_EQ(TRELK_VelmoraHistogram_New(root, root->root_object, -1), nullptr);
  uint32_t count = root->object_count;
  TRELK_Event destroy = TRELK_Event_Make(h, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  kit.Run();
  EXPECT_EQ(root->object_count, count - 2);
}

TEST(KitHistogram, OneBinDrawsNothing) {
  KitHarness kit(32, 32);
  TRELK_Root* root = kit.root();
  TRELK_Object* h = TRELK_VelmoraHistogram_New(root, root->root_object, 1);
  HistogramData(h)->curve_count = 4;
  for (float* c : HistogramData(h)->curves) c[0] = 0.5f;
  TRELK_Object_Draw(root, h);
  kit.Run();
  EXPECT_EQ(ColouredPixels(kit, 32, 32), 0);
}

TEST(KitHistogram, SquareRootScaleAndAdditiveColours) {
  KitHarness kit(40, 20);
  TRELK_Root* root = kit.root();
  TRELK_Object* h = TRELK_VelmoraHistogram_New(root, root->root_object, 4);
  TRELK_VelmoraHistogram* d = HistogramData(h);
  // Red flat at 0.25: y = trunc(19 - 0.5 * 20) = 9; x from 0 to 30.
  // Green flat at 0.25 over the same pixels: red | green = yellow.
  // Blue at 4 (above full height) is cut at the top row.
  for (int j = 0; j < 4; ++j) {
    d->curves[0][j] = 0.25f;
    d->curves[1][j] = 0.25f;
    d->curves[2][j] = 4.0f;
  }
  d->curves[3][0] = 1.0f;  // not drawn: curve count 3
  d->curve_count = 3;
  TRELK_Object_Draw(root, h);
  kit.Run();
  for (int32_t x : {0, 10, 20, 30}) {
    EXPECT_EQ(kit.Pixel(x, 9), 0xF8FC00u) << x;
    EXPECT_EQ(kit.Pixel(x, 0), 0x0000F8u) << x;
  }
  EXPECT_EQ(kit.Pixel(31, 9), 0u);  // the last bin is the end of the last segment
  EXPECT_EQ(kit.Pixel(5, 19), 0u);  // the fourth curve is not drawn
  EXPECT_EQ(ColouredPixels(kit, 40, 20), 62);
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("histogram_flat.png")));
  EXPECT_TRUE(MatchesReference(kit, "histogram_flat.png"));
}

TEST(KitHistogram, KnownImage) {
  // A 16 x 16 ramp image: red takes values 0..15 along x (16 pixels each),
  // green is constant 8, blue is 0 on the left half and 15 on the right.
  constexpr int kBins = 16;
  std::vector<int> counts[3] = {std::vector<int>(kBins), std::vector<int>(kBins), std::vector<int>(kBins)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      counts[0][x]++;
      counts[1][8]++;
      counts[2][x < 8 ? 0 : 15]++;
    }
  KitHarness kit(160, 100);
  TRELK_Root* root = kit.root();
  TRELK_Object* h = TRELK_VelmoraHistogram_New(root, root->root_object, kBins);
  TRELK_VelmoraHistogram* d = HistogramData(h);
  for (int c = 0; c < 3; ++c) {
    int peak = 0;
    for (int v : counts[c]) peak = v > peak ? v : peak;
    for (int j = 0; j < kBins; ++j) d->curves[c][j] = float(counts[c][j]) / float(peak);
  }
  d->curve_count = 3;
  TRELK_Object_Draw(root, h);
  kit.Run();
  // Red: every bin holds 16 pixels, its own peak, so the curve is flat on
  // the top row (trunc(99 - 100) is negative, raised to 0).
  for (int32_t x = 0; x <= 150; x += 10) EXPECT_EQ(kit.Pixel(x, 0) & 0xFF0000, 0xF80000u) << x;
  // Green: a spike at bin 8 (x = 80) from the bottom row to the top.
  EXPECT_EQ(kit.Pixel(80, 0) & 0x00FF00, 0x00FC00u);
  EXPECT_EQ(kit.Pixel(70, 99) & 0x00FF00, 0x00FC00u);
  EXPECT_EQ(kit.Pixel(90, 99) & 0x00FF00, 0x00FC00u);
  // Blue: full at bins 0 and 15 (x = 0 and 150), zero in between.
  EXPECT_EQ(kit.Pixel(0, 0) & 0xFF, 0xF8u);
  EXPECT_EQ(kit.Pixel(50, 99) & 0xFF, 0xF8u);
  EXPECT_EQ(kit.Pixel(150, 0) & 0xFF, 0xF8u);
  EXPECT_EQ(kit.Pixel(50, 50), 0u);
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("histogram_known_image.png")));
  EXPECT_TRUE(MatchesReference(kit, "histogram_known_image.png"));
}

}  // namespace
