// The two-level blur against the general fractional Gaussian blur, bit for bit.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_body_only.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "simd_levels.h"

// Masks of noise, blocks, a lone pixel, nothing set and (falling back) three
// levels, two levels in the upper and lower halves, or one negative sample at
// the foot; sizes odd and even, narrower and shorter than the window or many
// windows tall; several sigmas (one too short for the two-level passes, one
// whose weights add up past 2^16 and count on wider lanes) and worker
// counts, at every instruction-set level up to the one in force. The
// two-level masks also go in as set bytes and their level.
TEST(BlurTwoLevel, EqualsTheGeneralBlur) {
  VELMORA_CPU_BODY_ONLY("the general blur's integer weights and truncation");
  struct Case {
    int32_t w, h;
    double sigma;
  };
  // The last two are taller than the held rows, so that a band's rows wrap
  // around them in groups of output rows.
  const Case cases[] = {{37, 23, 1.5}, {64, 48, 10.0}, {33, 120, 40.0}, {5, 3, 3.0}, {211, 9, 10.0},
                        {2, 1, 2.5},   {45, 300, 3.0}, {19, 260, 10.0}, {7, 5, 0.4}, {310, 6, 130.0}};
  enum Pattern { kNoise, kBlocks, kLone, kEmpty, kThreeLevels, kHalves, kNegative };
  for (const Case& c : cases)
    for (Pattern pattern : {kNoise, kBlocks, kLone, kEmpty, kThreeLevels, kHalves, kNegative}) {
      Velmora_VIB* img = Velmora_VIB_New(c.w, c.h);
      const Velmora_VIB_Sample M = img->maxValue;
      uint32_t s = uint32_t(c.w * 7 + c.h * 3 + int(pattern));
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          s = s * 1103515245u + 12345u;
          Velmora_VIB_Sample v = 0;
          if (pattern == kNoise) v = (s >> 16) % 3 == 0 ? M : 0;
          if (pattern == kBlocks) v = ((x / 6 + y / 5) % 2) ? M : 0;
          if (pattern == kLone) v = x == c.w / 2 && y == c.h / 3 ? M : 0;
          if (pattern == kThreeLevels) v = Velmora_VIB_Sample((s >> 16) % 3) * (M / 2);
          if (pattern == kHalves) v = (x + y) % 3 == 0 ? (y < c.h / 2 ? M : M / 2) : 0;
          if (pattern == kNegative) v = y == c.h - 1 && x == c.w - 1 ? -M : ((x + y) % 3 == 0 ? M : 0);
          img->red[Velmora_VIB_Index(img, x, y)] = v;
        }
      Velmora_VIB_Sample* want = Velmora_VIB_FractionalGaussianBlurChannel(img, img->red, nullptr, nullptr, c.sigma);
      for (Velmora_SimdLevel level : simdtest::EachLevel())
        for (int32_t workers : {1, 3, 8}) {
          const simdtest::Scope scope(level);
          Velmora_VIB_Workers_OverrideCount(workers);
          Velmora_VIB_Sample* got =
              Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(img, img->red, nullptr, nullptr, c.sigma);
          // The same plane given as bytes (rows padded) and its level, where it has two levels.
          Velmora_VIB_Sample* fromBytes = nullptr;
          if (pattern == kNoise || pattern == kBlocks || pattern == kLone || pattern == kEmpty) {
            const int32_t setStride = c.w + 3;
            std::vector<uint8_t> set(size_t(setStride) * size_t(c.h), 0xA5);
            for (int32_t y = 0; y < c.h; ++y)
              for (int32_t x = 0; x < c.w; ++x)
                set[size_t(y) * size_t(setStride) + size_t(x)] = img->red[Velmora_VIB_Index(img, x, y)] != 0 ? 7 : 0;
            fromBytes =
                Velmora_VIB_FractionalGaussianBlurSetBytes(img, set.data(), setStride, M, nullptr, nullptr, c.sigma);
          }
          Velmora_VIB_Workers_OverrideCount(0);
          int32_t mismatches = 0;
          for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
              mismatches += got[Velmora_VIB_Index(img, x, y)] != want[Velmora_VIB_Index(img, x, y)];
              if (fromBytes)
                mismatches += fromBytes[Velmora_VIB_Index(img, x, y)] != want[Velmora_VIB_Index(img, x, y)];
            }
          Velmora_VIB_PlaneFree(fromBytes);
          EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h << " sigma " << c.sigma << " pattern " << int(pattern) << ", "
                                   << workers << " workers at " << Velmora_Simd_LevelName(level);
          Velmora_VIB_PlaneFree(got);
        }
      Velmora_VIB_PlaneFree(want);
      Velmora_VIB_Free(img);
    }
}

// A cancel stops the workers; the call still returns its plane.
TEST(BlurTwoLevel, CancelledStillReturnsAPlane) {
  Velmora_VIB* img = Velmora_VIB_New(40, 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) img->red[Velmora_VIB_Index(img, x, y)] = (x + y) % 4 == 0 ? img->maxValue : 0;
  auto stop = [](void*, int32_t, int32_t) { return 1; };
  Velmora_VIB_Sample* got = Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(img, img->red, stop, nullptr, 4.0);
  EXPECT_NE(got, nullptr);
  Velmora_VIB_PlaneFree(got);
  Velmora_VIB_Free(img);
}
