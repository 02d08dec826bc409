// Contrast and brightness masks, grow, feather and the weight planes.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/filters/blur.h"
#include "image/masks/mask_builders.h"

using namespace bandtest;

namespace {

Velmora_VIB* MaskOf(const std::vector<Sample>& red, int32_t w, int32_t h) {
  return MakeImage(w, h, [&](int32_t x, int32_t y, int) { return red[size_t(y) * size_t(w) + size_t(x)]; });
}

std::vector<Sample> Red(const Velmora_VIB* m) { return Plane(m, m->red); }

// The blur of a plane given in full, as the plane producers end.
std::vector<Sample> Blurred(const Velmora_VIB* geometry, const std::vector<Sample>& plane, int n) {
  Sample* b = Velmora_VIB_FractionalGaussianBlurChannel(geometry, plane.data(), nullptr, nullptr, double(n + 1) * 0.5);
  std::vector<Sample> v = Plane(geometry, b);
  Velmora_VIB_PlaneFree(b);
  return v;
}

std::vector<Sample> Produce(Velmora_VIB_Sample* (*fn)(const Velmora_VIB*, int), const Velmora_VIB* m, int n) {
  Sample* p = fn(m, n);
  std::vector<Sample> v = Plane(m, p);
  Velmora_VIB_PlaneFree(p);
  return v;
}

}  // namespace

TEST(MaskByComparingContrast, EqualsTheDirectWindowScan) {
  Velmora_VIB* same = Random(9, 7, 1);
  Velmora_VIB* m = Velmora_VIB_CreateMaskByComparingContrast(same, same, 2);
  EXPECT_EQ(Red(m), std::vector<Sample>(63, kMax)) << "identical images select every pixel";
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(same);

  Velmora_VIB* p = Random(23, 17, 2);
  Velmora_VIB* q = Random(23, 17, 3);
  auto contrast = [](const Velmora_VIB* im, int32_t x, int32_t y, int32_t a) {
    auto s = [im](int32_t u, int32_t v) {
      return At(im, im->red, u, v) + At(im, im->green, u, v) + At(im, im->blue, u, v);
    };
    Sample c = 0;
    for (int32_t v = y - a; v <= y + a; ++v)
      for (int32_t u = x - a; u <= x + a; ++u)
        if (u >= 0 && v >= 0 && u < im->width && v < im->height && s(x, y) - s(u, v) > c) c = s(x, y) - s(u, v);
    return c;
  };
  for (int32_t a : {-1, 0, 1, 3, 30}) {
    m = Velmora_VIB_CreateMaskByComparingContrast(p, q, a);
    const int32_t r = a < 0 ? 0 : a;
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 23; ++x) {
        const Sample want = contrast(q, x, y, r) >= contrast(p, x, y, r) ? kMax : 0;
        ASSERT_EQ(At(m, m->red, x, y), want) << a << " " << x << "," << y;
        ASSERT_EQ(At(m, m->blue, x, y), want);
      }
    Velmora_VIB_Free(m);
  }
  Velmora_VIB_Free(p);
  Velmora_VIB_Free(q);
}

TEST(MaskByBrightness, WhereTheOtherIsWhite) {
  Velmora_VIB* p = Random(4, 3, 9);
  Velmora_VIB* q = MakeImage(4, 3, [](int32_t x, int32_t y, int c) {
    return Sample(x == 1 && y == 1 ? kMax : (x == 2 && y == 0 && c == 0 ? kMax - 1 : kMax));
  });
  Velmora_VIB* m = Velmora_VIB_CreateMaskByBrightness(p, q);
  std::vector<Sample> want(12, kMax);
  want[2] = 0;
  EXPECT_EQ(Red(m), want);
  Velmora_VIB_Free(m);
  m = Velmora_VIB_CreateMaskByBrightness(p, nullptr);
  EXPECT_EQ(Red(m), Red(p));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(q);
  Velmora_VIB_Free(p);
}

TEST(MaskGrowFeather, Examples) {
  // A red value of 1 grows into a full 3 x 3 block, cut at the corner.
  std::vector<Sample> red(30, 0);
  red[2 * 6 + 3] = 1;
  red[0] = 5;
  Velmora_VIB* m = MaskOf(red, 6, 5);
  Velmora_VIB_Mask_Grow(m);
  std::vector<Sample> want(30, 0);
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 2; x <= 4; ++x) want[size_t(y * 6 + x)] = kMax;
  for (int32_t i : {0, 1, 6, 7}) want[size_t(i)] = kMax;
  EXPECT_EQ(Red(m), want);
  EXPECT_EQ(Plane(m, m->green), want);
  Velmora_VIB_Mask_Grow(nullptr);
  Velmora_VIB_Free(m);

  // Feather: all-max and all-zero masks stay; a 5 x 5 selection loses its rim.
  for (Sample v : {kMax, Sample(0)}) {
    m = Constant(5, 4, v);
    Velmora_VIB_Mask_Feather(m);
    EXPECT_EQ(Red(m), std::vector<Sample>(20, v));
    Velmora_VIB_Free(m);
  }
  std::vector<Sample> block(81, 0), inner(81, 0);
  for (int32_t y = 2; y <= 6; ++y)
    for (int32_t x = 2; x <= 6; ++x) block[size_t(y * 9 + x)] = kMax;
  for (int32_t y = 3; y <= 5; ++y)
    for (int32_t x = 3; x <= 5; ++x) inner[size_t(y * 9 + x)] = kMax;
  m = MaskOf(block, 9, 9);
  Velmora_VIB_Mask_Feather(m);
  EXPECT_EQ(Red(m), inner);
  Velmora_VIB_Free(m);

  // A partial weight: each pixel takes the last below-maximum pixel of its block.
  std::vector<Sample> partial(25, kMax);
  partial[2 * 5 + 2] = kMax / 2;
  m = MaskOf(partial, 5, 5);
  Velmora_VIB_Mask_Feather(m);
  std::vector<Sample> fw(25, kMax);
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 1; x <= 3; ++x) fw[size_t(y * 5 + x)] = kMax / 2 - kMax / 4;
  EXPECT_EQ(Red(m), fw);
  Velmora_VIB_Mask_Feather(nullptr);
  Velmora_VIB_Free(m);
}

TEST(MaskFeatherBounds, PassesThenBlur) {
  VELMORA_CPU_BODY_ONLY("the exact integer results of the CPU blur");
  // Uniform masks: only the blur acts and leaves them uniform.
  for (Sample v : {Sample(0), kMax}) {
    Velmora_VIB* m = Constant(7, 6, v);
    for (int n : {0, 1, 3}) {
      EXPECT_EQ(Produce(Velmora_VIB_MaskGrowAndFeatherBounds, m, n), std::vector<Sample>(42, v));
      EXPECT_EQ(Produce(Velmora_VIB_MaskShrinkAndFeatherBounds, m, n), std::vector<Sample>(42, v));
    }
    Velmora_VIB_Free(m);
  }

  // A single selected pixel: one grow pass clears it; one shrink pass keeps
  // it and raises its direct neighbours to max / k of their own neighbourhood.
  std::vector<Sample> one(7 * 6, 0);
  one[size_t(2 * 7 + 3)] = kMax;
  Velmora_VIB* m = MaskOf(one, 7, 6);
  EXPECT_EQ(Produce(Velmora_VIB_MaskGrowAndFeatherBounds, m, 1), std::vector<Sample>(42, 0));
  std::vector<Sample> spread = one;
  for (int32_t i : {2 * 7 + 2, 2 * 7 + 4, 1 * 7 + 3, 3 * 7 + 3}) spread[size_t(i)] = kMax / 4;
  EXPECT_EQ(Produce(Velmora_VIB_MaskShrinkAndFeatherBounds, m, 1), Blurred(m, spread, 1));
  // n = 0: no pass, sigma 0.5.
  EXPECT_EQ(Produce(Velmora_VIB_MaskGrowAndFeatherBounds, m, 0), Blurred(m, one, 0));
  Velmora_VIB_Free(m);

  // On the edge the neighbourhood is smaller: the corner's neighbours get max / 3.
  std::vector<Sample> corner(4 * 3, 0);
  corner[0] = kMax;
  m = MaskOf(corner, 4, 3);
  std::vector<Sample> cs = corner;
  cs[1] = kMax / 3;
  cs[4] = kMax / 3;
  EXPECT_EQ(Produce(Velmora_VIB_MaskShrinkAndFeatherBounds, m, 1), Blurred(m, cs, 1));
  // A rim pixel with one unselected direct neighbour keeps 3/4 after a grow pass.
  Velmora_VIB_Free(m);
  std::vector<Sample> half(5 * 4, kMax);
  for (int32_t y = 0; y < 4; ++y) half[size_t(y * 5 + 4)] = 0;
  m = MaskOf(half, 5, 4);
  std::vector<Sample> eroded = half;
  for (int32_t y = 0; y < 4; ++y) {
    const bool edge = y == 0 || y == 3;  // three neighbours there
    eroded[size_t(y * 5 + 3)] = kMax - kMax / (edge ? 3 : 4);
  }
  EXPECT_EQ(Produce(Velmora_VIB_MaskGrowAndFeatherBounds, m, 1), Blurred(m, eroded, 1));
  Velmora_VIB_Free(m);

  // One pixel high: grow runs no pass, shrink does.
  std::vector<Sample> line = {0, kMax, 0, 0, 0};
  m = MaskOf(line, 5, 1);
  EXPECT_EQ(Produce(Velmora_VIB_MaskGrowAndFeatherBounds, m, 2), Blurred(m, line, 2));
  // Pass 1 gives max, max, max/2, 0, 0 (the first pixel has one neighbour).
  std::vector<Sample> p2 = {kMax, kMax, std::min<Sample>(kMax, kMax / 2 + (kMax + 0) / 2), kMax / 2 / 2, 0};
  EXPECT_EQ(Produce(Velmora_VIB_MaskShrinkAndFeatherBounds, m, 2), Blurred(m, p2, 2));
  Velmora_VIB_Free(m);
  Velmora_VIB* single = Constant(1, 1, kMax / 3);
  EXPECT_EQ(Produce(Velmora_VIB_MaskShrinkAndFeatherBounds, single, 4), std::vector<Sample>{kMax / 3});
  Velmora_VIB_Free(single);
}
