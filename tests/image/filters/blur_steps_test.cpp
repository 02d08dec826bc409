// The wide-kernel path of the blur: a Gaussian far wider than the image (the
// wavelet support maps blur with sigma up to 5^7) gives the same samples as
// the tap-by-tap filter, and the box decomposition stands for the weights.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <vector>

#include "band_test_images.h"
#include "image/filters/blur.h"
#include "image/filters/blur_steps.h"

using namespace bandtest;

namespace {

// Runs the weights for sigma through the plain separable filter, tap by tap, as the reference for
// the box path. The samples are copied out before the plane is freed, so the caller owns nothing
// but the vector.
std::vector<Sample> Direct(const Velmora_VIB* image, const Sample* plane, double sigma) {
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  // A radius r needs at most 2r - 1 weights: sigma 1 has radius 3 and five taps.
  std::vector<Sample> w(size_t(2 * r - 1));
  const int32_t taps = Velmora_VIB_BlurWeights(sigma, r, w.data());
  Sample* out = Velmora_VIB_SeparableFilterChannel(image, plane, w.data(), taps, nullptr, nullptr);
  std::vector<Sample> v = Plane(image, out);
  Velmora_VIB_PlaneFree(out);
  return v;
}

}  // namespace

TEST(BlurBoxes, StackOfBoxesAddsUpToTheWeights) {
  for (double sigma : {0.5, 2.0, 7.3, 40.0, 625.0}) {
    const int32_t r = Velmora_VIB_BlurRadius(sigma);
    std::vector<Sample> w(size_t(2 * r - 1));
    const int32_t taps = Velmora_VIB_BlurWeights(sigma, r, w.data());
    Velmora_VIB_BlurBoxes boxes;
    ASSERT_TRUE(Velmora_VIB_BlurBoxes_From(w.data(), taps, &boxes)) << sigma;
    // The weights are whole numbers from 0 to 256, so going outwards from the peak they can take
    // at most 257 different values, one box for each.
    EXPECT_LE(boxes.count, 257);
    for (int32_t j = 0; j < taps; ++j) {
      const int32_t d = j - taps / 2;
      Sample sum = 0;
      // A box adds its step to the offsets within its reach. Weights 16, 128, 256, 128, 16 stack
      // as 16 with reach 2, 112 with reach 1 and 128 with reach 0; offset 1 then gets 16 + 112 =
      // 128.
      for (int32_t k = 0; k < boxes.count; ++k)
        if ((d < 0 ? -d : d) <= boxes.reach[k]) sum += boxes.step[k];
      EXPECT_EQ(sum, w[size_t(j)]) << "sigma " << sigma << " offset " << d;
    }
  }
  // Vectors that are not a stack of centred boxes.
  const Sample rising[] = {1, 2, 1, 2, 1}, lopsided[] = {1, 2, 3, 2, 2}, negative[] = {48, 0, -256, 0, 48};
  Velmora_VIB_BlurBoxes boxes;
  // This one is symmetric but grows from 1 to 2 away from the centre.
  EXPECT_FALSE(Velmora_VIB_BlurBoxes_From(rising, 5, &boxes));
  EXPECT_FALSE(Velmora_VIB_BlurBoxes_From(lopsided, 5, &boxes));
  EXPECT_FALSE(Velmora_VIB_BlurBoxes_From(negative, 5, &boxes));
  // An even number of taps has no centre tap.
  EXPECT_FALSE(Velmora_VIB_BlurBoxes_From(rising, 4, &boxes));
}

TEST(BlurBoxes, WideBlursGiveTheTapByTapSamples) {
  VELMORA_CPU_BODY_ONLY("the integer weights and truncation after each pass");
  struct Case {
    int32_t w, h;
    double sigma;
  } cases[] = {{120, 90, 15625}, {90, 120, 78125}, {200, 7, 300}, {7, 200, 60}, {1, 150, 1000}, {150, 1, 1000}};
  for (const Case& c : cases) {
    Velmora_VIB* image = Random(c.w, c.h, uint32_t(c.w * 7 + c.h));
    // The reference is computed once, so that each worker count is held to the same samples.
    const std::vector<Sample> want = Direct(image, image->red, c.sigma);
    for (int32_t workers : {1, 3, 8}) {
      WorkerCount scope(workers);
      Sample* out = Velmora_VIB_FractionalGaussianBlurChannel(image, image->red, nullptr, nullptr, c.sigma);
      EXPECT_EQ(Plane(image, out), want) << c.w << "x" << c.h << " sigma " << c.sigma << " workers " << workers;
      Velmora_VIB_PlaneFree(out);
    }
    Velmora_VIB_Free(image);
  }
}

TEST(BlurBoxes, SaturatedSamplesAndCancellation) {
  VELMORA_CPU_BODY_ONLY("exact integers and progress");
  Velmora_VIB* image = Random(64, 48, 5);
  for (size_t i = 0; i < size_t(image->stride) * 48; i += 3) image->green[i] = image->maxValue;
  const std::vector<Sample> want = Direct(image, image->green, 5000);
  Sample* out = Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, nullptr, nullptr, 5000);
  EXPECT_EQ(Plane(image, out), want);
  Velmora_VIB_PlaneFree(out);
  int calls = 0;
  auto stop = [](void* c, int32_t, int32_t) { return ++*static_cast<int*>(c) > 2 ? 1 : 0; };
  // One worker keeps the count exact: calls 1 and 2 return 0 and call 3 returns 1. It also lets
  // the counter be a plain int.
  WorkerCount scope(1);
  out = Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, stop, &calls, 5000);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(calls, 3);  // stopped at the third row
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(image);
}
