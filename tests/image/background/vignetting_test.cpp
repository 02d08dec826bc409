// The vignetting fit and render, and the two fall-off table generators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "band_test_images.h"
#include "image/background/vignetting.h"

using namespace bandtest;

namespace {

// Checks the fall-off tables against a cosine-to-the-fourth reference, then the rendered model by
// its bounds and by what a stopped run leaves behind. The table tests read plain float arrays that
// the caller releases with std::free, while the model tests build images with the bandtest helpers
// and release them with Velmora_VIB_Free. A finished model is held to bounds and, in divide mode,
// to equal colour planes, not to exact samples.
float Cos4(double a) { return float(std::pow(std::cos(a), 4.0)); }

}  // namespace

TEST(Vignetting, LightDropOffTable) {
  float* one = Velmora_VIB_LightDropOff_GenerateLUT(0, 1.0f);
  EXPECT_EQ(one[0], 1.0f);
  std::free(one);
  float* t = Velmora_VIB_LightDropOff_GenerateLUT(3, 1.0f);
  // A quarter turn split into 3 + 1 steps, so entry 3 sits at 3/8 of pi, short of the angle where
  // the cosine reaches 0, and is about 0.0214.
  const float theta = 1.5707964f / 4.0f;
  EXPECT_EQ(t[0], 1.0f);
  for (int i = 1; i <= 3; ++i) EXPECT_FLOAT_EQ(t[i], Cos4(double(float(i) * theta)));
  EXPECT_NEAR(t[3], Cos4(3.0 * M_PI / 8.0), 1e-6);
  std::free(t);
}

TEST(Vignetting, CurveTable) {
  const int32_t u = 90;
  float* t = Velmora_VIB_VignettingModel_GenerateLUT(u);
  for (int i = 0; i <= u; ++i) ASSERT_EQ(t[i], 1.0f);  // strength 0
  float s = 0.0f;
  // The strength is summed in float, and a curve takes u + 1 = 91 entries, so curve 2 starts at
  // t[182] with strength about 0.01.
  for (int j = 0; j < kVelmora_VignettingCurves; ++j, s += 0.005f) {
    const float* curve = t + j * (u + 1);
    ASSERT_EQ(curve[0], 1.0f);
    for (int i = 1; i <= u; ++i) ASSERT_LE(curve[i], curve[i - 1]);
    ASSERT_NEAR(curve[u], Cos4(double(s) * M_PI / 2 * u / (u + 1)), 1e-5) << j;
  }
  // One more row of 91 zeros follows the last curve.
  for (int i = 0; i <= u; ++i) ASSERT_EQ(t[kVelmora_VignettingCurves * (u + 1) + i], 0.0f);
  std::free(t);
}

TEST(Vignetting, FlatPlaneGivesARadialModelWithinTheRange) {
  // 128 wide already: the reduction keeps the size.
  Velmora_VIB* image = Constant(128, 12, 1 << 12);
  Velmora_VIB* model = Velmora_VIB_VignettingModel(image, 0, nullptr, nullptr);
  ASSERT_EQ(model->width, 128);
  ASSERT_EQ(model->height, 12);
  EXPECT_EQ(model->alpha, nullptr);
  EXPECT_EQ(model->lum, nullptr);
  const Sample top = model->maxValue;
  // Divide mode: f x maximum, never above the maximum.
  Sample hi = 0, lo = top;
  for (size_t i = 0; i < 128 * 12; ++i) {
    ASSERT_GT(model->red[i], 0);
    ASSERT_LE(model->red[i], top);
    ASSERT_EQ(model->red[i], model->green[i]);
    ASSERT_EQ(model->red[i], model->blue[i]);
    hi = std::max(hi, model->red[i]);
    lo = std::min(lo, model->red[i]);
  }
  EXPECT_LE(lo, hi);
  // Multiply mode: maximum / f, at least the maximum.
  Velmora_VIB* inverse = Velmora_VIB_VignettingModel(image, 1, nullptr, nullptr);
  for (size_t i = 0; i < 128 * 12; ++i) ASSERT_GE(inverse->red[i], top);
  Velmora_VIB_Free(inverse);
  Velmora_VIB_Free(model);
  Velmora_VIB_Free(image);
}

TEST(Vignetting, CancelLeavesTheCopy) {
  Velmora_VIB* image = Random(64, 8, 3);
  Velmora_VIB_AttachAlphaChannel(image);
  int calls = 0;
  Velmora_VIB* model = Velmora_VIB_VignettingModel(
      image, 0,
      [](void* c, int32_t done, int32_t total) {
        // Atomic, so the count holds even if planes are reported from different threads. Returning
        // 1 stops a plane at its first report, hence one call a plane.
        __atomic_add_fetch(static_cast<int*>(c), 1, __ATOMIC_RELAXED);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(total, 200);
        return 1;
      },
      &calls);
  EXPECT_EQ(calls, 4);  // red, green, blue and alpha
  EXPECT_EQ(Plane(model, model->red), Plane(image, image->red));
  EXPECT_EQ(Plane(model, model->alpha), Plane(image, image->alpha));
  // In place, a stop leaves the image as it was.
  Velmora_VIB* inPlace = Velmora_VIB_Clone(image);
  Velmora_VIB_VignettingModelInPlace(
      inPlace, 0, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  EXPECT_EQ(Plane(inPlace, inPlace->red), Plane(image, image->red));
  EXPECT_EQ(Plane(inPlace, inPlace->blue), Plane(image, image->blue));
  EXPECT_EQ(Plane(inPlace, inPlace->alpha), Plane(image, image->alpha));
  Velmora_VIB_Free(inPlace);
  Velmora_VIB_Free(model);
  Velmora_VIB_Free(image);
}
