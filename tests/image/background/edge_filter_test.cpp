// The progressive edge filter against the box sums written out literally, its
// area and radius rules, and its whole-image form.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/background/edge_filter.h"

using namespace bandtest;

namespace {

// One pass over every box, as written down.
std::vector<Sample> LiteralEdgeFilter(const Velmora_VIB* image, const Sample* src, int32_t a, int32_t b,
                                      int32_t radius) {
  // The radius is capped at 128 but not from below, so a negative one reaches the loop as it is.
  const int32_t w = image->width, h = image->height, r = std::min(radius, 128);
  // Starting from a copy leaves every pixel the loop skips at its source value. Indexing by w
  // alone needs rows stored without padding.
  std::vector<Sample> out(src, src + size_t(w) * size_t(h));
  // The far margin is twice the near one. With a = b = 30 on a 50 x 50 plane the end is -10, so no
  // pixel is visited and the result is the copy.
  for (int32_t y = b; y < h - 2 * b; ++y)
    for (int32_t x = a; x < w - 2 * a; ++x) {
      const int32_t m = std::abs(y - h / 2) + std::abs(x - w / 2);
      // The radius falls linearly with the city-block distance from the centre and is truncated.
      // For 300 x 280 and r = 128, the centre has m = 0 and gets 128; the corner (0, 0) has m =
      // 290 and gets 0.
      const int32_t A = int32_t((1.0f - (1.0f / float(w / 2 + h / 2)) * float(m)) * float(r));
      // Reached with a negative radius: values above -1 truncate to 0 and give a one-sample box,
      // the others are skipped, so the plane comes out unchanged.
      if (A < 0) continue;
      int64_t sum = 0;
      for (int32_t j = y - A; j <= y + A; ++j)
        for (int32_t i = x - A; i <= x + A; ++i)
          if (i >= 0 && j >= 0 && i < w && j < h) sum += src[size_t(j * w + i)];
      // The divisor is the full box area, including positions outside the image, so boxes over the
      // border count those as zero and darken.
      out[size_t(y * w + x)] = Sample(sum / (int64_t(2 * A + 1) * (2 * A + 1)));
    }
  return out;
}

std::vector<Sample> Filter(const Velmora_VIB* image, int32_t a, int32_t b, int32_t radius) {
  // The filter returns a separate plane that the caller must free; its samples are copied into the
  // vector first.
  Sample* out = Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(image, image->red, a, b, radius, nullptr, nullptr);
  std::vector<Sample> v = Plane(image, out);
  Velmora_VIB_PlaneFree(out);
  return v;
}

}  // namespace

TEST(EdgeFilter, EqualsTheBoxSumsOnRandomPlanes) {
  VELMORA_CPU_BODY_ONLY("integer box sums and one truncating division");
  struct Case {
    int32_t w, h, a, b, radius;
  } cases[] = {{37, 23, 0, 0, 5}, {40, 40, 3, 2, 12},  {19, 31, 0, 4, 500}, {64, 9, 5, 0, 3},
               {2, 7, 0, 0, 2},   {50, 50, 30, 30, 9}, {33, 17, 1, 1, -4}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    Velmora_VIB* image = Random(c.w, c.h, seed++);
    EXPECT_EQ(Filter(image, c.a, c.b, c.radius), LiteralEdgeFilter(image, image->red, c.a, c.b, c.radius))
        << c.w << "x" << c.h << " a " << c.a << " b " << c.b << " r " << c.radius;
    Velmora_VIB_Free(image);
  }
}

TEST(EdgeFilter, RadiusRules) {
  VELMORA_CPU_BODY_ONLY("integer box sums and one truncating division");
  Velmora_VIB* image = Random(300, 280, 3);
  EXPECT_EQ(Filter(image, 0, 0, 0), Plane(image, image->red));  // radius 0 copies
  EXPECT_EQ(Filter(image, 4, 6, 500), Filter(image, 4, 6, 128));
  EXPECT_EQ(Velmora_VIB_EdgeFilterRadiusAt(300, 280, 128, 150, 140), 128);
  EXPECT_EQ(Velmora_VIB_EdgeFilterRadiusAt(300, 280, 128, 0, 0), 0);  // the corners keep radius 0
  // a = b = 0: the corners keep their values.
  const std::vector<Sample> all = Filter(image, 0, 0, 20);
  EXPECT_EQ(all[0], image->red[0]);
  // Here m = 149 + 140 = 289, so the radius is 20 / 290, truncated to 0, and the box is the pixel
  // itself.
  EXPECT_EQ(all[299], image->red[299]);
  Velmora_VIB_Free(image);
  // A 1 x 1 plane is its own centre: full radius, the box mostly outside.
  Velmora_VIB* one = Constant(1, 1, 810);
  // The 9 x 9 box holds one sample: 810 / 81 = 10.
  EXPECT_EQ(Filter(one, 0, 0, 4), std::vector<Sample>{10});
  Velmora_VIB_Free(one);
}

TEST(EdgeFilter, FilteredColumnsAndConstantPlane) {
  // W = 100, a = 10: columns 10 .. 79 change, the rest keep their samples.
  const Sample v = 1 << 14;
  Velmora_VIB* image = Constant(100, 60, v);
  const std::vector<Sample> out = Filter(image, 10, 0, 8);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const Sample got = out[size_t(y * 100 + x)];
      const int32_t A = Velmora_VIB_EdgeFilterRadiusAt(100, 60, 8, x, y);
      if (x < 10 || x >= 80) {
        ASSERT_EQ(got, v) << x << "," << y;
        continue;
      }
      // Boxes inside the image keep v; a box d rows over the top edge loses d rows.
      const int32_t over = std::max(0, A - y) + std::max(0, y + A - 59);
      // Radii stay at or below 8, so boxes from columns 10 to 79 never cross the left or right
      // side, and one factor 2A + 1 cancels. At (45, 0) A is 4 and 4 rows are lost: 16384 * 5 / 9
      // = 9102.
      ASSERT_EQ(got, v * (2 * A + 1 - over) / (2 * A + 1)) << x << "," << y;
    }
  Velmora_VIB_Free(image);
}

TEST(EdgeFilter, WorkerCountDoesNotChangeTheResult) {
  Velmora_VIB* image = Random(123, 77, 9);
  std::vector<Sample> one, eight;
  {
    WorkerCount wc(1);
    one = Filter(image, 2, 3, 40);
  }
  {
    WorkerCount wc(8);
    eight = Filter(image, 2, 3, 40);
  }
  EXPECT_EQ(one, eight);
  Velmora_VIB_Free(image);
}

TEST(EdgeFilter, WholeImageFiltersEveryPresentPlane) {
  VELMORA_CPU_BODY_ONLY("integer box sums and one truncating division");
  Velmora_VIB* image = Random(40, 30, 4);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  // On this linear ramp a box wholly inside averages to its centre sample, so the changes in lum
  // come from boxes crossing the border.
  for (size_t i = 0; i < 40 * 30; ++i) image->lum[i] = Sample(i);
  Velmora_VIB* out = Velmora_VIB_FilterAreaProgressivelyFromEdge(image, 1, 1, 6, nullptr, nullptr);
  ASSERT_EQ(out->width, 40);
  ASSERT_EQ(out->height, 30);
  EXPECT_EQ(Plane(out, out->green), LiteralEdgeFilter(image, image->green, 1, 1, 6));
  EXPECT_EQ(Plane(out, out->alpha), LiteralEdgeFilter(image, image->alpha, 1, 1, 6));
  EXPECT_EQ(Plane(out, out->lum), LiteralEdgeFilter(image, image->lum, 1, 1, 6));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}
