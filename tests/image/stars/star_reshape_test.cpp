// Rim tracing and the two reshapers of a star box.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/stars/star_reshape.h"
#include "star_field.h"

using namespace starfield;

namespace {

Velmora_VIB* Filled(int32_t w, int32_t h, Sample v) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = im->green[i] = im->blue[i] = v;
    }
  return im;
}

}  // namespace

TEST(StarRim, WalksUntilTheStarEnds) {
  Velmora_VIB* flat = Filled(20, 20, kMax / 2);
  Velmora_VIB* full = Filled(20, 20, kMax);
  Velmora_VIB* none = Filled(20, 20, 0);
  // A profile along row 10 to the right: falling, then a neighbour rising
  // by more than a tenth of the maximum at column 14.
  Velmora_VIB* neighbour = Filled(20, 20, kMax / 2);
  const double row[] = {0.9, 0.85, 0.8, 0.75, 0.9, 0.9};
  for (int k = 0; k < 6; ++k)
    neighbour->red[Velmora_VIB_Index(neighbour, 10 + k, 10)] =
        neighbour->green[Velmora_VIB_Index(neighbour, 10 + k, 10)] =
            neighbour->blue[Velmora_VIB_Index(neighbour, 10 + k, 10)] = Sample(row[k] * double(kMax));
  struct Case {
    const char* what;
    const Velmora_VIB* image;
    const Velmora_VIB* mask;
    double x, y, angle, expected;
  };
  // A flat profile fits no Gaussian: the distance is the number of steps.
  const Case cases[] = {
      {"outside the image", flat, full, -3, 5, 90, 0},
      {"start outside the mask", flat, none, 10, 10, 90, 0},
      {"flat, to the right edge", flat, full, 10.5, 10.5, 90, 10},
      {"flat, up to row 0 (and -0.5, which truncates to 0)", flat, full, 10.5, 10.5, 0, 12},
      {"flat, down to the last row", flat, full, 10.5, 10.5, 180, 10},
      {"flat, to the left edge (and -0.5)", flat, full, 10.5, 10.5, 270, 12},
      {"a neighbour's rise stops the walk", neighbour, full, 10.5, 10.5, 90, 4},
  };
  for (const Case& c : cases) {
    const double d = Velmora_Stars_TraceToRim(c.image, c.mask, c.x, c.y, c.angle);
    if (c.expected == 4) {
      EXPECT_GT(d, 0) << c.what;
      EXPECT_LE(d, 4) << c.what;
    } else {
      EXPECT_DOUBLE_EQ(d, c.expected) << c.what;
    }
  }
  for (auto* p : {flat, full, none, neighbour}) Velmora_VIB_Free(p);
}

TEST(StarReshape, UpscaleFactorKeepsToTheSampleBudget) {
  struct Case {
    int32_t scale, w, h;
    double f;
  };
  const Case cases[] = {
      {8, 64, 64, 3.125},                        // 8 x 102400 / 262144
      {4, 20, 20, 4},                            // 6400 samples: no change
      {16, 20, 20, 16},                          // exactly the budget: no change
      {2, 4000, 4000, 2 * 102400.0 / 64000000},  // a box near an image's size
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Velmora_Stars_UpscaleFactor(c.scale, c.w, c.h), c.f) << c.w;
}

TEST(StarReshape, RingRedistributionOfAnEmptyMaskIsAWhiteCentre) {
  Velmora_VIB* box = Filled(8, 8, kMax / 3);
  Velmora_VIB* mask = Filled(8, 8, 0);
  Velmora_VIB* out = Velmora_Stars_RoundStarNewAverage(box, mask, 2, 4, 4);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(out->red[Velmora_VIB_Index(out, x, y)], x == 4 && y == 4 ? kMax : 0) << x << "," << y;
  for (auto* p : {box, mask, out}) Velmora_VIB_Free(p);
}

TEST(StarReshape, BothReshapersMakeAnElongatedStarRound) {
  const std::vector<Star> stars = {{20, 20, 3.2, 1.4, 0.7, 0}};
  Velmora_VIB* box = Field(40, 40, stars);
  Velmora_VIB* mask = Mask(40, 40, stars, 0.02);
  const double before = Ellipticity(box, 20, 20, 12);
  ASSERT_GT(before, 0.4);
  ASSERT_GT(Ellipticity(box, 20, 20, 12, 0.3), 0.5);
  Velmora_VIB* warp = Velmora_Stars_RoundStar(box, mask, 32, 4, false, 20, 20);
  Velmora_VIB* rings = Velmora_Stars_RoundStarNewAverage(box, mask, 4, 20, 20);
  // The warp rounds the star inside its half-maximum rim (the light above
  // 30 % of the peak); the rings rebuild all of it.
  EXPECT_LT(Ellipticity(warp, 20, 20, 12, 0.3), 0.2);
  EXPECT_LT(Ellipticity(rings, 20, 20, 12), 0.05);
  // The rings fall from the centre outwards.
  for (int32_t x = 20; x < 30; ++x)
    EXPECT_GE(rings->red[Velmora_VIB_Index(rings, x, 20)], rings->red[Velmora_VIB_Index(rings, x + 1, 20)]) << x;
  for (auto* p : {box, mask, warp, rings}) Velmora_VIB_Free(p);
}

TEST(StarReshape, WarpWithoutRimKeepsTheBoxInsideTheOuterCircle) {
  // No traced radius (the mask is empty): source and destination vertices
  // coincide, the inside of the outer circle is the box, the corners are 0.
  Velmora_VIB* box = Filled(24, 24, kMax / 3);
  Velmora_VIB* mask = Filled(24, 24, 0);
  Velmora_VIB* out = Velmora_Stars_RoundStar(box, mask, 16, 2, false, 12, 12);
  for (int32_t y = 8; y <= 16; ++y)
    for (int32_t x = 8; x <= 16; ++x) EXPECT_EQ(out->red[Velmora_VIB_Index(out, x, y)], kMax / 3) << x << "," << y;
  EXPECT_EQ(out->red[Velmora_VIB_Index(out, 0, 0)], 0);
  EXPECT_EQ(out->red[Velmora_VIB_Index(out, 23, 23)], 0);
  for (auto* p : {box, mask, out}) Velmora_VIB_Free(p);
}

TEST(StarReshape, HugeBoxesStayWithinTheBudget) {
  // Without the budget the warp of this box would ask for 9600 x 9600
  // samples per plane; with it the upscaled box is tiny and the result keeps
  // the box's size.
  Velmora_VIB* box = Filled(1200, 1200, kMax / 5);
  Velmora_VIB* mask = Filled(1200, 1200, kMax);
  for (int32_t directions : {16, 64, 1000}) {
    Velmora_VIB* out = Velmora_Stars_RoundStar(box, mask, directions, 8, true, 600, 600);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 1200);
    EXPECT_EQ(out->height, 1200);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB* rings = Velmora_Stars_RoundStarNewAverage(box, mask, 8, 600, 600);
  EXPECT_EQ(rings->width, 1200);
  for (auto* p : {box, mask, rings}) Velmora_VIB_Free(p);
}
