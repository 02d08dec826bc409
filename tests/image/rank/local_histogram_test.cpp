// Local histogram equalisation and optimisation, and the exponent vote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/colour/colour.h"
#include "image/rank/local_histogram.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

void ExpectNear(const Velmora_VIB* a, const Velmora_VIB* b, Sample tolerance) {
  for (const auto& planes :
       {std::make_pair(a->red, b->red), std::make_pair(a->green, b->green), std::make_pair(a->blue, b->blue)})
    for (int32_t y = 0; y < a->height; ++y)
      for (int32_t x = 0; x < a->width; ++x)
        ASSERT_LE(std::llabs(int64_t(At(a, planes.first, x, y)) - int64_t(At(b, planes.second, x, y))), tolerance)
            << x << ", " << y;
}

// Cell (x, y) gets the exponents of the pixels within r of it, in row order,
// whatever the number of workers that share the cell rows: rows narrower than
// the window, rows many windows wide, and rows that end inside or just past a
// chunk of cells; votes in the exponents' range, of both signs, and of any
// magnitude (rows that leave the float range, zeros and tiny votes).
TEST(LocalHistogram, VoteSumsInRowOrderAndCountsTheCellsOwnVotes) {
  struct Case {
    int32_t w, h, r, workers, votes = 0;  // 0: exponents, 1: signed, 2: any magnitude
  };
  for (const Case c :
       {Case{7, 5, 0, 1}, Case{7, 5, 1, 2}, Case{7, 5, 2, 3}, Case{7, 5, 9, 1}, Case{37, 23, 5, 3}, Case{37, 23, 17, 4},
        Case{23, 37, 40, 5}, Case{300, 4, 2, 1}, Case{203, 9, 0, 2}, Case{150, 41, 31, 3}, Case{97, 13, 16, 8},
        Case{64, 5, 3, 1}, Case{65, 6, 31, 2}, Case{129, 40, 15, 8}, Case{130, 20, 63, 3}, Case{1, 9, 4, 2},
        Case{70, 9, 8, 2, 1}, Case{70, 9, 8, 3, 2}, Case{129, 12, 31, 8, 2}}) {
    const int32_t w = c.w, h = c.h, r = c.r;
    WorkerCount scope(c.workers);
    std::vector<double> e(size_t(w * h));
    uint64_t state = uint64_t(w * 131 + r);
    for (size_t i = 0; i < e.size(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      e[i] = 0.1 + 9.9 * double(state >> 11) * 0x1.0p-53;  // the exponents' range, all digits used
      if (c.votes > 0 && state >> 63) e[i] = -e[i];
      if (c.votes == 2 && i / size_t(w) % 3 == 0)
        e[i] = (state >> 8) % 7 == 0 ? 0.0 : std::ldexp(e[i], int((state >> 20) % 220) - 110);
    }
    std::vector<float> want(e.size());
    std::vector<int32_t> wantCounts(e.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        float s = 0;
        int32_t n = 0;
        for (int32_t py = 0; py < h; ++py)
          for (int32_t px = 0; px < w; ++px)
            if (std::abs(px - x) <= r && std::abs(py - y) <= r) {
              s = float(double(s) + e[size_t(py * w + px)]);
              ++n;
            }
        want[size_t(y * w + x)] = s;
        wantCounts[size_t(y * w + x)] = n;
      }
    // At every instruction-set level up to the one in force.
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      const simdtest::Scope unit(level);
      std::vector<float> sums(e.size());
      std::vector<int32_t> counts(e.size());
      Velmora_VIB_LocalHistogramVote(e.data(), w, h, r, sums.data(), counts.data());
      for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(sums[i], want[i]) << r << " at " << Velmora_Simd_LevelName(level);
        EXPECT_EQ(counts[i], wantCounts[i]) << r << " at " << Velmora_Simd_LevelName(level);
      }
    }
  }
}

// More than 32767 votes in one cell (a 16-bit count would wrap).
TEST(LocalHistogram, VoteCountsBeyondSixteenBits) {
#if UINTPTR_MAX <= 0xffffffffu || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "half a billion additions: the optimised 64-bit build only";
#else
  const int32_t w = 32769;
  std::vector<double> e(size_t(w), 1.0);
  std::vector<float> sums(e.size());
  std::vector<int32_t> counts(e.size());
  Velmora_VIB_LocalHistogramVote(e.data(), w, 1, 16384, sums.data(), counts.data());
  EXPECT_EQ(counts[16384], 32769);
  EXPECT_EQ(sums[16384], 32769.0f);
  EXPECT_EQ(counts[0], 16385);
#endif
}

TEST(LocalHistogram, EqualizeKeepsTheMiddleGreyAndBlack) {
  const Sample half = VELMORA_VIB_WORKING_MAX / 2;
  Velmora_VIB* grey = Constant(6, 5, half);
  for (int32_t r : {0, 2}) {
    Velmora_VIB* out = Velmora_VIB_LocalHistogramEqualize(grey, r, nullptr, nullptr);
    ExpectNear(out, grey, 1);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(grey);
  Velmora_VIB* black = Constant(4, 4, 0);
  Velmora_VIB* out = Velmora_VIB_LocalHistogramEqualize(black, 1, nullptr, nullptr);
  ExpectNear(out, black, 0);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(black);
}

// r = 0: each pixel is raised to its own exponent, from its own luminance.
TEST(LocalHistogram, EqualizeWithoutWindowUsesEachPixelsOwnExponent) {
  Velmora_VIB* im = Random(5, 4, 21);
  Velmora_VIB* out = Velmora_VIB_LocalHistogramEqualize(im, 0, nullptr, nullptr);
  Velmora_VIB* lum = Velmora_VIB_Clone(im);
  Velmora_VIB_Channel_RGB2YCbYCr(lum, 0.299, 0.114);
  const double max = double(im->maxValue);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const double d = (double(At(lum, lum->red, x, y)) * (1.0 / max) - 0.5) * 2.0;
      const double level = double(Sample((d / std::sqrt(d * d + 1.0) + 1.0) * (max * 0.5))) * (1.0 / max);
      const double e = std::min(10.0, std::max(0.1, -0.6931471805599453 / std::log(level)));
      const double p = double(float(e));
      const double k = std::pow(max, p);
      EXPECT_EQ(At(out, out->green, x, y), Sample(std::pow(double(At(im, im->green, x, y)), p) * max * (1.0 / k)));
      // Brighter than half is darkened, darker lifted.
      if (level > 0.5) {
        EXPECT_LE(At(out, out->green, x, y), At(im, im->green, x, y));
      }
    }
  Velmora_VIB_Free(lum);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

int StopAtOnce(void*, int32_t, int32_t) { return 1; }

TEST(LocalHistogram, ResultKeepsAlphaLuminanceAndHeaderEvenWhenCancelled) {
  Velmora_VIB* im = Random(6, 6, 3);
  Velmora_VIB_AttachAlphaChannel(im);
  Velmora_VIB_AttachLumChannel(im);
  im->alpha[7] = 1234;
  im->lum[8] = 4321;
  for (auto op : {Velmora_VIB_LocalHistogramEqualize, Velmora_VIB_LocalHistogramOptimize})
    for (Velmora_VIB_ProgressFn progress : {static_cast<Velmora_VIB_ProgressFn>(nullptr), StopAtOnce}) {
      Velmora_VIB* out = op(im, 2, progress, nullptr);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->width, 6);
      EXPECT_EQ(Plane(out, out->alpha), Plane(im, im->alpha));
      EXPECT_EQ(Plane(out, out->lum), Plane(im, im->lum));
      Velmora_VIB_Free(out);
    }
  Velmora_VIB_Free(im);
}

TEST(LocalHistogram, OptimizeLeavesAFlatImageAndTheSaturatedOne) {
  // Constant: mode, minimum and maximum agree, so the exponent is 1.
  Velmora_VIB* flat = Constant(5, 4, VELMORA_VIB_WORKING_MAX / 3);
  Velmora_VIB* out = Velmora_VIB_LocalHistogramOptimize(flat, 2, nullptr, nullptr);
  ExpectNear(out, flat, 2);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(flat);
  // At the maximum no exponent moves the mode: 1 is used, samples stay just below white.
  Velmora_VIB* white = Constant(4, 3, VELMORA_VIB_WORKING_MAX);
  out = Velmora_VIB_LocalHistogramOptimize(white, 1, nullptr, nullptr);
  for (Sample v : Plane(out, out->red)) {
    EXPECT_GE(v, VELMORA_VIB_WORKING_MAX - 2);
    EXPECT_LE(v, VELMORA_VIB_WORKING_MAX);
  }
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(white);
}

TEST(LocalHistogram, OptimizeMovesTheLocalModeTowardsTheMidRange) {
  // A dark field with one bright pixel: the mode is dark, the mid-range higher,
  // so the dark field is lifted.
  Velmora_VIB* im = MakeImage(9, 9, [](int32_t x, int32_t y, int) {
    return Sample(x == 4 && y == 4 ? VELMORA_VIB_WORKING_MAX - 10 : VELMORA_VIB_WORKING_MAX / 20);
  });
  Velmora_VIB* out = Velmora_VIB_LocalHistogramOptimize(im, 3, nullptr, nullptr);
  EXPECT_GT(At(out, out->red, 3, 3), At(im, im->red, 3, 3));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

// Both operations on noise and on a smooth field, several workers: the outputs
// as the per-pixel list window and the serial vote made them (64-bit build).
TEST(LocalHistogram, OutputsArePinned) {
  if (sizeof(Sample) < 8) GTEST_SKIP() << "pinned on the 64-bit build";
  const uint64_t want[8] = {0x1f96c33c38c30b77ull, 0x226638d846445191ull, 0xc3dd7f474a6841c7ull, 0xdeb2326a5c45c02cull,
                            0xd52d2ff9c1673426ull, 0x0ea96ed91e1d0ab1ull, 0x0c98551afde3e5efull, 0x5c227c1e0876e58bull};
  WorkerCount scope(3);
  Velmora_VIB* noise = Random(41, 29, 11);
  Velmora_VIB* smooth = MakeImage(41, 29, [](int32_t x, int32_t y, int c) {
    return Sample((x * 7919 + y * 104729 + c * 31) % 977 * (kMax / 977) + (x * y) % 13);
  });
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    const simdtest::Scope unit(level);
    uint64_t got[8];
    int k = 0;
    for (const Velmora_VIB* im : {noise, smooth})
      for (auto op : {Velmora_VIB_LocalHistogramEqualize, Velmora_VIB_LocalHistogramOptimize})
        for (int32_t r : {3, 9}) {
          Velmora_VIB* out = op(im, r, nullptr, nullptr);
          uint64_t h = 0;
          for (const Sample* p : {out->red, out->green, out->blue})
            h = h * 31 + SampleChecksum(p, Velmora_VIB_PlaneSamples(out));
          got[k++] = h;
          Velmora_VIB_Free(out);
        }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << i << " at " << Velmora_Simd_LevelName(level);
  }
  Velmora_VIB_Free(noise);
  Velmora_VIB_Free(smooth);
}

}  // namespace
