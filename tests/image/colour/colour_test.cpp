// Colour-space conversions: worked examples of each direction.
#include <gtest/gtest.h>

#include <cmath>

#include "image/colour/colour.h"

// Checks colour conversions against worked numbers, and in several tests feeds the forward result
// straight into the backward one. The luminance-difference pair rewrites an image's planes in
// place and truncates to integers, so its return trip has its own expected values. The other
// conversions take one colour and write through output pointers, compared within a tolerance where
// rounding matters. No state passes between tests.
TEST(Colour, LuminanceDifferenceRoundTrip) {
  struct Case {
    double wR, wB;
    Velmora_VIB_Sample r, g, b;
    Velmora_VIB_Sample y, cb, cr;   // after the forward conversion
    Velmora_VIB_Sample r2, g2, b2;  // after converting back
  };
  // Row one: y = 0.299 * 1000 + 0.587 * 500 = 592.5, stored as 592. The red difference is 1000 -
  // 592.5 = 407.5, stored as 407, so it is taken from the unrounded y. Going back, red is 592 +
  // 407 = 999 and green (592 - 0.299 * 999) / 0.587 = 499.66, cut to 499.
  const Case cases[] = {
      {0.299, 0.114, 1000, 500, 0, 592, -592, 407, 999, 499, 0},
      {0.299, 0.114, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0.333, 0.333, 300, 300, 300, 300, 0, 0, 300, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    Velmora_VIB* image = Velmora_VIB_NewRGB(2, 1);
    // The second pixel carries the example, so a loop that stopped after the first would be
    // caught.
    image->red[1] = c.r, image->green[1] = c.g, image->blue[1] = c.b;
    Velmora_VIB_Channel_RGB2YCbYCr(image, c.wR, c.wB);
    EXPECT_EQ(image->red[1], c.y);
    EXPECT_EQ(image->green[1], c.cb);
    EXPECT_EQ(image->blue[1], c.cr);
    Velmora_VIB_Channel_YCbYCr2RGB(image, c.wR, c.wB);
    EXPECT_EQ(image->red[1], c.r2);
    EXPECT_EQ(image->green[1], c.g2);
    EXPECT_EQ(image->blue[1], c.b2);
    Velmora_VIB_Free(image);
  }
}

TEST(Colour, LuminanceDifferenceBackIsClampedToTheBitsField) {
  Velmora_VIB* image = Velmora_VIB_NewRGB(3, 1);
  image->maxValue = 5;  // the clamp follows the bits field, not the maximum
  // Pixel 0 gives blue 65000 + 5000 = 70000 and green of about 66576, both above the range. Pixel
  // 1 gives blue 10 - 500 = -490, below it. Pixel 2 has no differences and must come back as plain
  // grey.
  const Velmora_VIB_Sample y[3] = {65000, 10, 30000}, cb[3] = {5000, -500, 0}, cr[3] = {-5000, 9000, 0};
  for (int i = 0; i < 3; ++i) image->red[i] = y[i], image->green[i] = cb[i], image->blue[i] = cr[i];
  Velmora_VIB_Channel_YCbYCr2RGB(image, 0.299, 0.114);
  for (int i = 0; i < 3; ++i)
    for (Velmora_VIB_Sample* p : {image->red, image->green, image->blue}) {
      EXPECT_GE(p[i], 0);
      EXPECT_LE(p[i], 65535);
    }
  EXPECT_EQ(image->blue[0], 65535);
  EXPECT_EQ(image->blue[1], 0);
  // A clamp to maxValue would have turned this 30000 into 5.
  EXPECT_EQ(image->red[2], 30000);
  Velmora_VIB_Free(image);
}

TEST(Colour, HslKeepsNegativeHues) {
  struct Case {
    double r, g, b, h, s, l;
  };
  // For (1, 0, 0.5) red is largest and the hue is 60 * (0 - 0.5) / 1 = -30, which is not wrapped
  // to 330 as the HSV conversion does for the same colour. Grey has no hue and reports 0.
  const Case cases[] = {
      {1, 0, 0.5, -30, 1, 0.5}, {0.2, 0.2, 0.2, 0, 0, 0.2},      {0, 1, 0, 120, 1, 0.5},
      {0, 0, 1, 240, 1, 0.5},   {0.75, 0.5, 0.25, 30, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    double h, s, l;
    Velmora_VIB_Channel_RGB2HSL(&h, &s, &l, c.r, c.g, c.b);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(l, c.l, 1e-12);
    double r, g, b;
    // Takes the hue just computed, so the way back has to accept negative angles.
    Velmora_VIB_Channel_HSL2RGB(&r, &g, &b, h, s, l);
    EXPECT_NEAR(r, c.r, 1e-12);
    EXPECT_NEAR(g, c.g, 1e-12);
    EXPECT_NEAR(b, c.b, 1e-12);
  }
  double l = -1;
  Velmora_VIB_Channel_RGB2HSL(nullptr, nullptr, &l, 1, 0, 0.5);  // optional outputs
  EXPECT_EQ(l, 0.5);
  double g = -1;
  Velmora_VIB_Channel_HSL2RGB(nullptr, &g, nullptr, -30, 1, 0.5);
  EXPECT_NEAR(g, 0, 1e-12);
}

TEST(Colour, Hsv) {
  struct Case {
    double r, g, b, h, s, v;
  };
  // Red, green and blue each the largest channel once (blue: 4 + (r - g) / delta sextants).
  const Case cases[] = {{0.5, 0.5, 0.5, 0, 0, 0.5},      {0, 0, 0, 0, 0, 0},           {1, 0, 0.5, 330, 1, 1},
                        {0.25, 0.5, 0.5, 180, 0.5, 0.5}, {0.25, 0.5, 1, 220, 0.75, 1}, {0.5, 0, 1, 270, 1, 1}};
  for (const Case& c : cases) {
    double h, s, v;
    Velmora_VIB_Channel_RGB2HSV(&h, &s, &v, c.r, c.g, c.b);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(v, c.v, 1e-12);
  }
  struct Back {
    double h, s, v;
    int32_t r, g, b;
  };
  // Channels are scaled to 255 and truncated: 0.5 becomes 127. Hues outside one turn wrap, so -30
  // equals 330, and 720.5 is half a degree past red, with green 0.5 / 60 * 255 = 2.1, stored as 2.
  const Back backs[] = {{-30, 1, 1, 255, 0, 127}, {330, 1, 1, 255, 0, 127}, {0, 0, 0.5, 127, 127, 127},
                        {120, 1, 1, 0, 255, 0},   {360, 1, 1, 255, 0, 0},   {720.5, 1, 1, 255, 2, 0}};
  for (const Back& c : backs) {
    SCOPED_TRACE(c.h);
    int32_t r, g, b;
    Velmora_VIB_Channel_HSV2RGB(&r, &g, &b, c.h, c.s, c.v);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
  float h, s, v;
  RGBtoHSV(0, 0, 0, &h, &s, &v);
  // This float version marks black's undefined hue with -1, where the conversion above returns 0.
  EXPECT_EQ(h, -1.0f);
  EXPECT_EQ(s, 0.0f);
  RGBtoHSV(1, 0, 0.5f, &h, &s, &v);
  EXPECT_FLOAT_EQ(h, 330.0f);
  EXPECT_FLOAT_EQ(s, 1.0f);
  RGBtoHSV(0.25f, 0.5f, 1, &h, &s, &v);
  EXPECT_FLOAT_EQ(h, 220.0f);
  EXPECT_FLOAT_EQ(s, 0.75f);
}

TEST(Colour, XyzMatrices) {
  double X, Y, Z;
  Velmora_VIB_Channel_RGB2XYZ(&X, &Y, &Z, 1, 1, 1);
  EXPECT_NEAR(X, 0.9505, 1e-12);
  EXPECT_NEAR(Y, 1.0, 1e-12);
  EXPECT_NEAR(Z, 1.089, 1e-12);
  const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The matrix is read row by row: X = 1 * 1 + 3 * -1 = -2. Read by columns it would be 1 - 7 =
  // -6.
  Velmora_VIB_Channel_RGB2XYZWithMatrix(&X, &Y, nullptr, m, 1, 0, -1);
  EXPECT_EQ(X, -2);
  EXPECT_EQ(Y, -2);
  double r, g, b;
  Velmora_VIB_Channel_XYZ2RGB(&r, &g, &b, 0.9505, 1.0, 1.089);
  EXPECT_NEAR(r, 1, 2e-3);
  EXPECT_NEAR(g, 1, 2e-3);
  EXPECT_NEAR(b, 1, 2e-3);
}

TEST(Colour, Cielab) {
  struct Case {
    double r, g, b, L, a, bb, tolerance;
  };
  // White's a and b are slightly off zero, so the expected values are not a perfect neutral.
  const Case cases[] = {{1, 1, 1, 100, 0.0053, -0.0104, 5e-5}, {0, 0, 0, 0, 0, 0, 1e-12}};
  for (const Case& c : cases) {
    double L, a, bb;
    Velmora_VIB_Channel_RGB2CIELAB(&L, &a, &bb, c.r, c.g, c.b);
    EXPECT_NEAR(L, c.L, c.tolerance);
    EXPECT_NEAR(a, c.a, c.tolerance);
    EXPECT_NEAR(bb, c.bb, c.tolerance);
  }
  double r, g, b;
  // This colour lies outside the RGB range, and the result must show that: the conversion itself
  // does not clamp.
  Velmora_VIB_Channel_CIELAB2RGB(&r, &g, &b, 50, 100, 0);
  EXPECT_GT(r, 1);
  EXPECT_LT(g, 0);
  // There and back agrees to about four digits.
  const double rgb[][3] = {{0.2, 0.5, 0.8}, {0.9, 0.1, 0.3}, {0.01, 0.02, 0.03}};
  // The last colour is dark enough to use the linear pieces of both the sRGB decoding and CIELAB's
  // f; the first two use the power curves.
  for (const auto& p : rgb) {
    double L, a, bb;
    Velmora_VIB_Channel_RGB2CIELAB(&L, &a, &bb, p[0], p[1], p[2]);
    Velmora_VIB_Channel_CIELAB2RGB(&r, &g, &b, L, a, bb);
    EXPECT_NEAR(r, p[0], 1e-3);
    EXPECT_NEAR(g, p[1], 1e-3);
    EXPECT_NEAR(b, p[2], 1e-3);
  }
}
