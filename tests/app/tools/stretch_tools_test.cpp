/*
 * Checks the curve stretch, the autodev stretch and the autodev overlay against values worked out
 * by formula or by property. The curve functions are plain calls on numbers or tiny images. The
 * two stretches read their settings from the shell fixture's state, so a test fills those fields
 * first and then passes in a synthetic star field. Images are allocated by hand, and the tests
 * free what the stretches return.
 */
#include <cmath>
#include <cstdlib>

#include "app_fixture.h"
#include "tool_test_support.h"
#include "tools/autodev/autodev.h"
#include "tools/curve/curve.h"

namespace {

TEST(CurveMaths, ExponentAndCurves) {
  // The exponent is 100 / level with a ceiling of 20: level 6 gives 16.67, while level 5 gives
  // exactly 20. Level 0 also lands on the ceiling instead of dividing by zero.
  struct {
    int32_t level;
    double p;
  } exps[] = {{0, 20}, {5, 20}, {6, 100.0 / 6}, {100, 1}, {200, 0.5}, {1000, 0.1}};
  for (auto e : exps) EXPECT_DOUBLE_EQ(Velmora_Curve_Exponent(e.level), e.p) << e.level;

  // The fourth argument of Apply is the maximum already raised to the exponent, so it must be
  // changed together with the exponent: M for 1, M * M for 2.
  const double p20 = 20, mp20 = std::pow(double(M), p20);
  // Power curve: exponent 1 is the identity, exponent 20 crushes all but the top.
  EXPECT_EQ(Velmora_Curve_Apply(M / 3, M, 1, double(M), 0, false), M / 3);
  EXPECT_EQ(Velmora_Curve_Apply(M / 2, M, p20, mp20, 0, false), Velmora_VIB_Sample(std::pow(0.5, 20) * M));
  EXPECT_EQ(Velmora_Curve_Apply(M, M, p20, mp20, 0, false), M);
  // Out of range samples are left alone.
  EXPECT_EQ(Velmora_Curve_Apply(-5, M, 2, double(M) * M, 0, false), -5);
  EXPECT_EQ(Velmora_Curve_Apply(M + 1, M, 2, double(M) * M, 0, false), M + 1);
  // Digital development: t / (m + t) with m = (1 - 0.01 x)^2.
  const double x = 10000 * 0.00999000999000999;
  // Here x is about 99.9001, so m is about 0.000999 squared, or 9.98e-7. That is close to 1e-6 but
  // not equal to it, hence the tolerance below.
  const double m = (1 - 0.01 * x) * (1 - 0.01 * x);
  EXPECT_NEAR(m, 0.000001, 1e-8);
  EXPECT_EQ(Velmora_Curve_Apply(M, M, 1, double(M), m, true), Velmora_VIB_Sample(1 / (m + 1) * double(M)));
  // With t near 0.25 and m = 0.25 the result is 0.25 / 0.5, about half of the maximum. The
  // expected value repeats the integer division M / 4 so that both sides truncate alike.
  EXPECT_EQ(Velmora_Curve_Apply(M / 4, M, 1, double(M), 0.25, true),
            Velmora_VIB_Sample((double(M / 4) / M) / (0.25 + double(M / 4) / M) * M));
  EXPECT_EQ(Velmora_Curve_Apply(0, M, 1, double(M), 0.25, true), 0);
}

TEST(CurveMaths, ColourWeights) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(2, 1);
  img->red[0] = 1000, img->green[0] = 2000, img->blue[0] = 3000;
  img->red[1] = 0, img->green[1] = 0, img->blue[1] = 0;
  Velmora_Curve_ColourWeights(img, 100, 100, 100);  // skipped
  EXPECT_EQ(img->red[0], 1000);
  Velmora_Curve_ColourWeights(img, 200, 100, 50);
  // L is the weighted channel sum plus 1, here 5501, and K the plain sum plus 1. All channels are
  // scaled by the same L / K, which keeps their proportions: red becomes 916, green 1833, blue
  // 2750. The added 1 keeps the divisor above zero for a black pixel.
  const int64_t L = 1000 * 200 / 100 + 2000 + 3000 * 50 / 100 + 1, K = 6001;
  EXPECT_EQ(img->red[0], 1000 * L / K);
  EXPECT_EQ(img->green[0], 2000 * L / K);
  EXPECT_EQ(img->blue[0], 3000 * L / K);
  EXPECT_EQ(img->red[1], 0);  // black stays black
  Velmora_VIB_Free(img);
}

TEST(CurveMaths, AutoDigitalDevelopmentLevel) {
  // f = max(mode, 1e-5)^(100 / gamma level); level = trunc(((1 - f)^2 * 100 + 0.01 * level) * 50).
  EXPECT_EQ(Velmora_Curve_AutoDdpLevel(0.5, 100, 0), 1250u);
  EXPECT_EQ(Velmora_Curve_AutoDdpLevel(0.5, 100, 1000), 1750u);
  // A gamma level of 200 takes the square root of the mode, so 0.25 becomes 0.5 and the level is
  // 1250 again.
  EXPECT_EQ(Velmora_Curve_AutoDdpLevel(0.25, 200, 0), uint32_t((1 - 0.5) * (1 - 0.5) * 100 * 50));
  EXPECT_EQ(Velmora_Curve_AutoDdpLevel(0.0, 100, 0), uint32_t((1 - 0.00001) * (1 - 0.00001) * 100 * 50));
  // Gamma level 0 counts as 1, which makes the exponent 100 rather than a division by zero.
  EXPECT_EQ(Velmora_Curve_AutoDdpLevel(0.9, 0, 0), uint32_t(std::pow(1 - std::pow(0.9, 100), 2) * 100 * 50));
}

TEST(CurveMaths, HistogramBins) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(4, 1);
  // Bins are chosen by the top eight bits, so the test values are shifted up to the image's depth.
  // Bins hold fractions of the pixel count, here 3 of 4 and 1 of 4.
  const int shift = img->bitsPerChannel - 8;
  for (int i = 0; i < 4; ++i)
    img->red[i] = img->green[i] = img->blue[i] = Velmora_VIB_Sample(i < 3 ? 10 : 200) << shift;
  double h[256] = {};
  Velmora_Curve_Histogram(img, h);
  EXPECT_DOUBLE_EQ(h[10], 3.0 / 4);
  EXPECT_DOUBLE_EQ(h[200], 1.0 / 4);
  EXPECT_DOUBLE_EQ(h[0], 0);
  Velmora_VIB_Free(img);
}

// A star-field-like test image: dark background, a few bright points.
Velmora_VIB* StretchField(bool grey) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(48, 40);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      const size_t i = size_t(y) * img->stride + x;
      Velmora_VIB_Sample v = M / 50 + (x * 7 + y * 13) % 97 * (M / 5000);
      if ((x * 31 + y * 17) % 61 == 0) v = M - M / 10;
      img->red[i] = v;
      // The grey variant is only nearly grey, as green lies M / 1000 above the other two. A test
      // that needs exact grey must overwrite the planes itself.
      img->green[i] = grey ? v + M / 1000 : v / 2;
      img->blue[i] = grey ? v : v / 3;
    }
  return img;
}

struct StretchJobs : apptest::ShellTest {
  // Demands exact equality of the three channels, with no tolerance, and looks at the visible
  // width rather than the row padding.
  bool Grey(const Velmora_VIB* img) {
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        const size_t i = size_t(y) * img->stride + x;
        if (img->red[i] != img->green[i] || img->green[i] != img->blue[i]) return false;
      }
    return true;
  }
};

TEST_F(StretchJobs, DevelopBrightensAndKeepsGrey) {
  Velmora_OrbCurve_State& cu = state()->tools.OrbCurve;
  cu.curveGammaLevel = 250, cu.curveRangeRadius = 0.5, cu.curveShadowFactor = 0.05, cu.curveRangeMode = 0;
  cu.curveWeightRed = cu.curveWeightGreen = cu.curveWeightBlue = 100;
  Velmora_VIB* in = StretchField(false);
  double before = 0;
  for (int32_t i = 0; i < in->width * in->height; ++i) before += double(in->red[i]);
  Velmora_VIB* out = Velmora_Curve_Stretch(state(), in, true);
  Velmora_VIB_Free(in);
  ASSERT_NE(out, nullptr);
  double after = 0;
  for (int32_t i = 0; i < out->width * out->height; ++i) after += double(out->red[i]);
  EXPECT_GT(after, before * 2);
  Velmora_VIB_Free(out);

  // An exactly grey image stays exactly grey, also with a digital-development curve and a pedestal.
  cu.curveDdpLevel = 50, cu.curvePedestal = 0.1;
  Velmora_VIB* grey = StretchField(true);
  // Removes the green offset of StretchField, since the claim here is about input that is exactly
  // grey.
  for (int32_t i = 0; i < grey->stride * grey->height; ++i) grey->green[i] = grey->blue[i] = grey->red[i];
  Velmora_Curve_ForgetSource(state());
  out = Velmora_Curve_Stretch(state(), grey, true);
  Velmora_VIB_Free(grey);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Grey(out));
  Velmora_VIB_Free(out);

  // A requested cancellation leaves no result.
  state()->bCancelRequested = 1;
  Velmora_Curve_ForgetSource(state());
  Velmora_VIB* cancelled = StretchField(false);
  EXPECT_EQ(Velmora_Curve_Stretch(state(), cancelled, true), nullptr);
  Velmora_VIB_Free(cancelled);
  state()->bCancelRequested = 0;
}

TEST_F(StretchJobs, AutodevNearGreyComesOutExactlyGreyAndRegionOrderDoesNotMatter) {
  Velmora_OrbAutodev_State& ad = state()->tools.OrbAutodev;
  ad.autodevDetailSigma = 0.5, ad.autodevGamma = 1, ad.autodevFinalPassAmount = 0.5, ad.autodevOutsideRoIWeight = 0.15;
  ad.bAutodevGrey = 1;
  // Regions are two corner points with inclusive coordinates, so this covers the full 48 by 40
  // field.
  const int32_t whole[4] = {0, 0, 47, 39};
  Velmora_VIB* out = Velmora_Autodev_Stretch(state(), StretchField(true), whole, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Grey(out));
  Velmora_VIB_Free(out);

  ad.bAutodevGrey = 0;
  // The same two opposite corners in swapped order; the results must agree sample for sample.
  const int32_t a[4] = {5, 6, 30, 25}, b[4] = {30, 25, 5, 6};
  Velmora_VIB* ra = Velmora_Autodev_Stretch(state(), StretchField(false), a, nullptr);
  Velmora_VIB* rb = Velmora_Autodev_Stretch(state(), StretchField(false), b, nullptr);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  for (int32_t i = 0; i < ra->stride * ra->height; ++i) ASSERT_EQ(ra->red[i], rb->red[i]);
  Velmora_VIB_Free(ra);
  Velmora_VIB_Free(rb);
}

TEST(AutodevOverlay, BoxWhileDraggingBandsOtherwise) {
  Velmora_VIB* preview = Velmora_VIB_NewNoClear(20, 16);
  for (int32_t i = 0; i < preview->stride * preview->height; ++i)
    preview->red[i] = preview->green[i] = preview->blue[i] = 0;
  Velmora_VIB* view = Velmora_VIB_Clone(preview);
  const int32_t roi[4] = {12, 10, 4, 3};  // dragged from bottom-right
  const Velmora_VIB_Sample tint = M / 4;
  Velmora_Autodev_DrawOverlay(view, preview, roi, true, 2);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      // The swapped corners are sorted first, and the box excludes its right and bottom edge: x 4
      // to 11, y 3 to 9.
      const bool in = x >= 4 && x < 12 && y >= 3 && y < 10;
      EXPECT_EQ(view->green[size_t(y) * view->stride + x], in ? tint : 0) << x << "," << y;
      EXPECT_EQ(view->red[size_t(y) * view->stride + x], 0);
    }
  // The view still holds the tinted box from the first call. Pixels inside it are expected to be 0
  // now, so the overlay has to be redrawn from the preview and not added to the old view.
  Velmora_Autodev_DrawOverlay(view, preview, roi, false, 2);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      // Bands two pixels thick run across the whole image just outside the region: rows 1, 2, 11,
      // 12 and columns 2, 3, 13, 14. Unlike the dragged box, row 10 and column 12 belong to the
      // clear inside.
      const bool band = (y >= 1 && y < 3) || (y > 10 && y <= 12) || (x >= 2 && x < 4) || (x > 12 && x <= 14);
      EXPECT_EQ(view->green[size_t(y) * view->stride + x], band ? tint : 0) << x << "," << y;
    }
  Velmora_VIB_Free(view);
  Velmora_VIB_Free(preview);
}

}  // namespace
