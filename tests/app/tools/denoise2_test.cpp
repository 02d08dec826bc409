// The second denoiser's image work: the gain law, the box, the preview
// shading and the support map at its widest scale.
#include <cmath>
#include <limits>

#include "app_fixture.h"
#include "tool_test_support.h"
#include "tools/denoise2/denoise2.h"

namespace {

typedef Velmora_VIB_Sample Sample;

double QOf(int32_t lvs1) {
  const double blend = (100.0 - lvs1) * (100.0 - lvs1) * 0.01;
  return (blend * 0.01) * (blend * 0.01) * 100;
}

}  // namespace

TEST(Denoise2Law, SRGBModulationAndBlend) {
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(0), 0);
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(0.002f), 12.92f * 0.002f);
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(-0.5f), 12.92f * -0.5f);
  EXPECT_NEAR(Velmora_Denoise2_SRGB(1), 1.0f, 1e-6);
  // Gain 1 (no more contrast than the linear data): weight 0, the luminance stays.
  EXPECT_FLOAT_EQ(Velmora_Denoise2_Modulation(1, 0, 0), 0);
  EXPECT_EQ(Velmora_Denoise2_Blend(1000, 5000, Velmora_Denoise2_Modulation(1, 0, 0), QOf(0)), 1000);
  // Full support at a pixel: ln 0, no smoothing there.
  EXPECT_EQ(Velmora_Denoise2_Blend(1000, 5000, Velmora_Denoise2_Modulation(8, M, M), QOf(0)), 1000);
  // Half support halves the gain before the logarithm.
  EXPECT_FLOAT_EQ(Velmora_Denoise2_Modulation(8, M / 2, M),
                  Velmora_Denoise2_SRGB(std::log((1 - float(M / 2) / M) * 8)));
  EXPECT_DOUBLE_EQ(QOf(100), 0);
  EXPECT_DOUBLE_EQ(QOf(0), 100);
  EXPECT_NEAR(QOf(58), std::pow(42.0, 4) / 1e6, 1e-9);
  struct Case {
    Sample Y, Yd;
    float m;
    double Q;
    Sample out;
  } cases[] = {
      {1000, 5000, 50, 0, 1000},     // LvS1 at 100: Q = 0, nothing denoised
      {1000, 5000, 200, 100, 5000},  // weight at or above Q: the denoised luminance
      {1000, 5000, 25, 100, 2000},   // a quarter of the way
      {1000, 5000, 0, 100, 1000},   {1000, 5000, -3, 100, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(Velmora_Denoise2_Blend(c.Y, c.Yd, c.m, c.Q), c.out) << c.m << " " << c.Q;
}

TEST(Denoise2Box, EitherDragDirectionAndShading) {
  struct Case {
    int32_t corners[4];
    int32_t x0, y0, w, h;
  } cases[] = {{{2, 3, 10, 8}, 2, 3, 8, 5},
               {{10, 8, 2, 3}, 2, 3, 8, 5},
               {{5, 5, 5, 5}, 5, 5, 0, 0},
               {{0, 0, 16, 12}, 0, 0, 16, 12}};
  for (const Case& c : cases) {
    int32_t x0, y0, w, h;
    Velmora_Denoise2_Box(c.corners, &x0, &y0, &w, &h);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(y0, c.y0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  Velmora_VIB* image = Velmora_VIB_NewNoClear(16, 12);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) image->red[i] = image->green[i] = image->blue[i] = 400;
  const int32_t box[4] = {10, 8, 2, 3};
  Velmora_VIB* dark = Velmora_VIB_Clone(image);
  Velmora_Denoise2_Shade(dark, box, false);
  Velmora_VIB* tint = Velmora_VIB_Clone(image);
  Velmora_Denoise2_Shade(tint, box, true);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const bool closed = x >= 2 && x <= 10 && y >= 3 && y <= 8;  // the darkening leaves the closed box
      const bool open = x >= 2 && x < 10 && y >= 3 && y < 8;      // the tint fills the open one
      EXPECT_EQ(dark->red[i], closed ? 400 : 300) << x << "," << y;
      EXPECT_EQ(dark->green[i], closed ? 400 : 300);
      EXPECT_EQ(tint->green[i], open ? (3 * 400 + M) / 4 : 400) << x << "," << y;
      EXPECT_EQ(tint->red[i], 400);
    }
  for (Velmora_VIB* v : {image, dark, tint}) Velmora_VIB_Free(v);
}

TEST(Denoise2Support, WidestScaleFinishesNormalisedAndCancels) {
  // Base 5: blurs up to sigma 5^6 = 15625, far wider than the image.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(64, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] =
          ((x - 20) * (x - 20) + (y - 30) * (y - 30) < 30) ? M - 1 : M / 50;
    }
  for (double base : {1.6, 5.0}) {
    Velmora_VIB* map =
        Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB_Clone(image), image, nullptr, 3, base);
    ASSERT_NE(map, nullptr);
    Sample lo = M, hi = 0;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(map); ++i) {
      lo = std::min(lo, map->red[i]);
      hi = std::max(hi, map->red[i]);
      ASSERT_EQ(map->red[i], map->green[i]);
    }
    EXPECT_EQ(lo, 0) << base;
    EXPECT_GE(hi, M - 1) << base;
    // The disc stands out of the flat field.
    EXPECT_GT(map->red[Velmora_VIB_Index(map, 20, 30)], map->red[Velmora_VIB_Index(map, 60, 5)]) << base;
    Velmora_VIB_Free(map);
  }
  Velmora_State state{};
  state.bCancelRequested = 1;
  Velmora_VIB* cancelled =
      Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB_Clone(image), image, &state, 3, 2);
  ASSERT_NE(cancelled, nullptr);  // returned, not normalised
  Velmora_VIB_Free(cancelled);
  Velmora_VIB_Free(image);
}
