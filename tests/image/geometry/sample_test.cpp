// Bilinear samplers (plain and wrapping) and the fixed-point bicubic kernel.
#include <gtest/gtest.h>

#include <cmath>

#include "image/geometry/sample.h"

namespace {

using S = Velmora_VIB_Sample;

// Sample (x, y) = 100 x + 1000 y on every colour plane (blue doubled).
Velmora_VIB* Ramp(int32_t w, int32_t h) {
  // Every red, green and blue sample is written below, so starting without a clear is enough. Rows
  // are addressed as y * w, which relies on the stride being equal to the width.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const S v = 100 * x + 1000 * y;
      image->red[y * w + x] = image->green[y * w + x] = v;
      // Doubled blue shows up a sampler that mixes its planes.
      image->blue[y * w + x] = 2 * v;
    }
  return image;
}

}  // namespace

TEST(Bilinear, SamplesInsideAtTheEdgesAndOutside) {
  Velmora_VIB* image = Ramp(4, 3);
  struct Case {
    double x, y;
    bool inside;
    S want;  // red
  };
  // The ramp is linear, so inside the image the blend is exact: (1.25, 1.5) gives 125 + 1500 =
  // 1625. Coordinates down to, but not including, -1 extrapolate from the first cell, so x = -0.5
  // gives -50. Past the last column or row the edge repeats, so x = 3.75 still gives 300. At x =
  // 0.333 blue is 66.6 and must come out as 66, which pins truncation rather than rounding.
  const Case cases[] = {
      {0, 0, true, 0},        {1.5, 0, true, 150},  {1.25, 1.5, true, 1625}, {-0.5, 0, true, -50},
      {0, -0.25, true, -250}, {3, 0, true, 300},    {3.75, 0, true, 300},    {2, 2.9, true, 2200},
      {-1, 0, false, 0},      {4, 0, false, 0},     {0, 3, false, 0},        {std::nan(""), 0, false, 0},
      {1e300, 0, false, 0},   {0.333, 0, true, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // 77 is a value no case expects, so an output left unwritten is noticed. Outside the image
    // this call must store 0.
    S r = 77, g = 77, b = 77;
    Velmora_VIB_GetFractionalPixel(image, &r, &g, &b, c.x, c.y);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(g, c.want);
    EXPECT_EQ(b, c.inside ? S(double(c.want) * 2) : 0);
    S one = 77;
    Velmora_VIB_GetFractionalPixelChannel(image, image->green, &one, c.x, c.y);
    EXPECT_EQ(one, c.inside ? c.want : 77);  // outside: output untouched
    S only = 77;
    Velmora_VIB_GetFractionalPixel(image, nullptr, &only, nullptr, c.x, c.y);
    EXPECT_EQ(only, c.want);
  }
  Velmora_VIB_Free(image);
}

TEST(Bilinear, WrappingUsesPeriodsOfOneLessThanTheSize) {
  Velmora_VIB* image = Ramp(11, 3);
  struct Case {
    double x, y, wantX, wantY;
  };
  // Width 11 and height 3 give periods 10 and 2: -20.5 + 30 = 9.5 and 5 - 4 = 1. x = 10 is still a
  // valid column and must stay 10; folding it to 0 would read 0 instead of 1000.
  const Case cases[] = {{-0.5, 0, 9.5, 0}, {10, 0, 10, 0}, {10.5, 1, 0.5, 1},     {-20.5, 0, 9.5, 0},
                        {3, -1, 3, 1},     {2, 5, 2, 1},   {1e9 + 0.5, 0, 0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    S r = -1, want = -1;
    Velmora_VIB_GetFractionalPixelAndWrap(image, &r, nullptr, nullptr, c.x, c.y);
    Velmora_VIB_GetFractionalPixel(image, &want, nullptr, nullptr, c.wantX, c.wantY);
    EXPECT_EQ(r, want);
  }
  Velmora_VIB* thin = Ramp(1, 3);  // period 0 across: outside stays outside
  S r = -1;
  Velmora_VIB_GetFractionalPixelAndWrap(thin, &r, nullptr, nullptr, 2, 1);
  EXPECT_EQ(r, 0);
  Velmora_VIB_GetFractionalPixelAndWrap(thin, &r, nullptr, nullptr, 0, 1);
  EXPECT_EQ(r, 1000);
  Velmora_VIB_Free(thin);
  Velmora_VIB_Free(image);
}

TEST(Bicubic, ConstantWindowAndBasePixel) {
  for (int64_t v : {int64_t(0), int64_t(1), int64_t(-7), int64_t(1073741823)}) {
    int64_t window[16];
    for (auto& w : window) w = v;
    for (int64_t fx : {0, 1, 77, 128, 255})
      for (int64_t fy : {0, 3, 200, 255})
        ASSERT_EQ(Velmora_BicubicInterpolate(window, fx, fy), 256 * v) << v << " " << fx << " " << fy;
  }
  int64_t window[16];
  // The uneven 17 * (i % 3) term keeps the window off a straight line, so only entry 5, which is
  // 5034, gives the expected result.
  for (int i = 0; i < 16; ++i) window[i] = 1000 * i + 17 * (i % 3);
  EXPECT_EQ(Velmora_BicubicInterpolate(window, 0, 0), 256 * window[5]);
}

TEST(Bicubic, ReproducesLinearRampsAlongEachAxis) {
  // Catmull-Rom reproduces straight lines: along fx the column offsets step by
  // 4000 per column (entries 4 apart), along fy by 1 per row.
  int64_t window[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) window[4 * i + j] = 4096 * i;
  // The base pixel is entry 1 along the axis, worth 4096, and fx counts 256ths of a step. fx = 64
  // therefore adds 1024, and the result carries a further factor of 256.
  for (int64_t fx : {0, 64, 128, 192})
    EXPECT_EQ(Velmora_BicubicInterpolate(window, fx, 0), 256 * (4096 + 16 * fx)) << fx;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) window[4 * i + j] = 4096 * j;
  for (int64_t fy : {0, 64, 128, 192})
    EXPECT_EQ(Velmora_BicubicInterpolate(window, 0, fy), 256 * (4096 + 16 * fy)) << fy;
}
