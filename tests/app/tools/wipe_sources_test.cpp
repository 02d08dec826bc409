/*
 * Builds small synthetic images whose samples follow from their coordinates, runs the wipe helpers
 * on them and compares the results with hand-worked values. The first test passes a detail
 * difference on to the commit step, the second joins luminance and colour from two images, and the
 * third checks two settings derived from plain numbers. Images come from the allocator and are
 * freed at the end of each test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tool_test_support.h"
#include "tools/wipe/wipe_sources.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Red grows by one per column and green by one per row, so a mixed-up coordinate shows in the
// value: a base of 100, 200, 301 gives 103, 202, 301 at (3, 2). The caller frees the image.
Velmora_VIB* FilledRgb(int32_t w, int32_t h, Sample r, Sample g, Sample b) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = r + x;
      img->green[i] = g + y;
      img->blue[i] = b;
    }
  return img;
}

TEST(WipeKeep, CommittedImageAddsTheDetailToACopyOnly) {
  // The result goes into slot 2 without the detail and the committed image
  // (slots 3 and 4) with it: adding in place would put the detail into both.
  Velmora_VIB* slot2 = FilledRgb(6, 4, 1000, 2000, 3000);
  Velmora_VIB* slot3 = FilledRgb(5, 4, 1500, 1900, M - 100);  // narrower: common area only
  Velmora_VIB* detail = Velmora_Wipe_DetailDifference(slot3, slot2);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->width, 5);
  EXPECT_EQ(detail->height, 4);
  // The difference is slot 3 minus slot 2: red 1502 - 1002 = 500, green 1901 - 2001 = -100.
  EXPECT_EQ(detail->red[Velmora_VIB_Index(detail, 2, 1)], 500);
  EXPECT_EQ(detail->green[Velmora_VIB_Index(detail, 2, 1)], -100);  // no clamping
  Velmora_VIB* result = FilledRgb(6, 4, 10000, 20000, 30000);
  Velmora_VIB* before = Velmora_VIB_Clone(result);
  Velmora_VIB* committed = Velmora_Wipe_Committed(result, detail);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const uint32_t i = Velmora_VIB_Index(result, x, y);
      EXPECT_EQ(result->red[i], before->red[i]);
      EXPECT_EQ(result->blue[i], before->blue[i]);
      EXPECT_EQ(committed->red[i], before->red[i] + (x < 5 ? 500 : 0));
      EXPECT_EQ(committed->green[i], before->green[i] - (x < 5 ? 100 : 0));
      // The blue detail is M - 3100, so 30000 plus it would pass M. Column 5 lies outside the
      // narrower detail and keeps 30000.
      EXPECT_EQ(committed->blue[i], x < 5 ? M - 1 : 30000);  // capped below the maximum
    }
  EXPECT_EQ(Velmora_Wipe_DetailDifference(nullptr, slot2), nullptr);
  for (Velmora_VIB* i : {slot2, slot3, detail, result, before, committed}) Velmora_VIB_Free(i);
}

TEST(WipeKeep, ComposeSourceCarriesTheLuminanceAndTheColourPlanes) {
  Velmora_VIB* slot2 = FilledRgb(4, 3, 100, 200, 301);
  Velmora_VIB* colour = FilledRgb(4, 3, 7000, 8000, 9000);
  Velmora_VIB* s = Velmora_Wipe_ComposeSource(slot2, colour);
  ASSERT_NE(s->lum, nullptr);
  const uint32_t i = Velmora_VIB_Index(s, 3, 2);
  // Luminance is the mean of slot 2's planes, 606 / 3 = 202, while red and blue come from the
  // colour image.
  EXPECT_EQ(s->lum[i], (103 + 202 + 301) / 3);
  EXPECT_EQ(s->red[i], 7003);
  EXPECT_EQ(s->blue[i], 9000);
  for (Velmora_VIB* img : {slot2, colour, s}) Velmora_VIB_Free(img);
}

TEST(WipeKeep, DerivedSettings) {
  struct Case {
    int32_t level, map, window;
  } cases[] = {{75, 256, 64}, {100, 256, 1}, {99, 128, 1}, {0, 2048, 2048}, {95, 128, 6}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_Wipe_ExtractionWindow(c.level, c.map), c.window) << c.level;

  const Sample tol = Sample(1) << (VELMORA_VIB_WORKING_BITS - 8);
  Velmora_VIB* img = Velmora_VIB_New(3, 2);
  EXPECT_TRUE(Velmora_Wipe_NearGrey(img));
  img->red[4] = tol - 1;
  EXPECT_TRUE(Velmora_Wipe_NearGrey(img));
  // A spread of tol - 1 still passed; one pixel that reaches tol is enough to refuse the image.
  img->blue[1] = tol;
  EXPECT_FALSE(Velmora_Wipe_NearGrey(img));
  Velmora_VIB_Free(img);
}

}  // namespace
