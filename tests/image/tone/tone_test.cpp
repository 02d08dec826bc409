/*
 * Checks gamma mapping on a four-pixel row, first with tolerances over several gammas, then to the
 * last unit at 30-bit depth. The samples are rewritten before each call because the mapping works
 * in place.
 */
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include "image/tone/tone.h"

TEST(Gamma, EdgeSamplesAndSpecialForms) {
  Velmora_VIB* img = Velmora_VIB_New(4, 1);
  const Velmora_VIB_Sample M = img->maxValue;
  for (double gamma : {0.5, 1.0, 2.0, 2.2, 0.3}) {
    img->red[0] = 0;
    img->red[1] = M;
    img->red[2] = M / 4;
    img->red[3] = M / 2;
    Velmora_VIB_GammaCorrect_RGB(img, gamma);
    EXPECT_EQ(img->red[0], 0) << gamma;
    EXPECT_GE(img->red[1], M - 1) << gamma;
    EXPECT_LE(img->red[1], M) << gamma;
    if (gamma == 2.0) {
      // The exponent is 1 / gamma: the square root of 1/4 is 1/2, and gamma 0.5 squares 1/2 into
      // 1/4.
      EXPECT_NEAR(double(img->red[2]), double(M / 2), 2.0);
    }
    if (gamma == 0.5) {
      EXPECT_NEAR(double(img->red[3]), double(M / 4), 2.0);
    }
    if (gamma == 1.0) {
      EXPECT_NEAR(double(img->red[2]), double(M / 4), 1.0);
    }
  }
  // Out-of-range samples are clamped, never fed to pow as negatives.
  img->green[0] = -5;
  img->green[1] = M + 100;
  Velmora_VIB_GammaCorrect_Channel(img, img->green, 2.2);
  EXPECT_EQ(img->green[0], 0);
  EXPECT_GE(img->green[1], M - 1);
  Velmora_VIB_Free(img);
}

TEST(Gamma, SpecialFormsToTheLastUnit) {
  VELMORA_CPU_BODY_ONLY("the double-precision mapping to the last unit");
  Velmora_VIB* img = Velmora_VIB_New(4, 1);
  if (img->maxValue == 1073741823) {
    img->red[0] = 268435455;
    Velmora_VIB_GammaCorrect_RGB(img, 2.0);
    // sqrt(268435455 * 1073741823) is about 536870910.75, and the fraction is dropped.
    EXPECT_EQ(img->red[0], 536870910);
    img->red[0] = 536870911;
    Velmora_VIB_GammaAdjust(img, 0.5);
    EXPECT_EQ(img->red[0], 268435455);
  }
  Velmora_VIB_Free(img);
}
