/*
 * Checks the contrast map builder and the compositor against slow reference loops, hand-worked
 * numbers and properties such as a rising ramp staying in order. The map is an ordinary image
 * whose red plane holds the lower envelope, green the upper one, and blue zero. Its tests follow
 * the order of the work: radius, weight and size rules, the min-max map, the envelope step that
 * rewrites a map in place, the complete build, then the composite. Since the envelope step
 * overwrites its input, the tests clone a map before running it. Images are plain heap objects
 * that each test frees itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/contrast/contrast.h"

namespace {

typedef Velmora_VIB_Sample Sample;

Velmora_VIB* RandomImage(int32_t w, int32_t h, uint32_t seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so a failing case comes back with
  // the same picture on every platform.
  std::mt19937 rng(seed);
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Rows start at multiples of the stride, which may exceed the width, so pixel loops index
      // through it and not through w.
      const size_t i = size_t(y) * img->stride + x;
      // The modulus is M + 1, so full scale itself can occur.
      img->red[i] = Sample(rng() % uint32_t(M + 1));
      img->green[i] = Sample(rng() % uint32_t(M + 1));
      img->blue[i] = Sample(rng() % uint32_t(M + 1));
    }
  return img;
}

// The envelope step written out as the direct two-pass loop over every disc.
void EnvelopeReference(Velmora_VIB* m, int32_t b) {
  const int32_t W = m->width, H = m->height;
  // The sums live outside the map because each disc must read the original samples. Red and green
  // are overwritten only after the last disc has been added.
  std::vector<int64_t> sHi(size_t(W) * H), sLo(size_t(W) * H);
  std::vector<int32_t> sW(size_t(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // How far the disc reaches past the border: with H = 32 and b = 8, row 30 gives 30 + 8 - 32
      // + 1 = 7 and row 2 gives 8 - 2 = 6. The far border is tested first, so when b exceeds the
      // map it wins: b = 40 at row 0 gives 9, not 40. Swapping the tests would change the radii.
      const int32_t ey = y + b >= H ? y + b - H + 1 : (y < b ? b - y : 0);
      const int32_t ex = x + b >= W ? x + b - W + 1 : (x < b ? b - x : 0);
      // Truncated, not rounded: ex = ey = 7 with b = 8 gives 0.5 * 9.90 + 8 = 12.95, so r is 12.
      const int32_t r = int32_t(0.5 * std::sqrt(double(ex * ex + ey * ey)) + b);
      Sample hi = 0, lo = Sample(1) << VELMORA_VIB_WORKING_BITS;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          // The rim itself is excluded, so r = 1 covers only the centre. The centre passes for any
          // r of at least 1, which means every pixel receives some weight and the division at the
          // end never meets a zero sum.
          if (dx * dx + dy * dy >= r * r) continue;
          const int32_t px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= W || py >= H) continue;
          hi = std::max(hi, m->green[size_t(py) * m->stride + px]);
          lo = std::min(lo, m->red[size_t(py) * m->stride + px]);
        }
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          if (dx * dx + dy * dy >= r * r) continue;
          const int32_t px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= W || py >= H) continue;
          // Cutting the weight to an integer keeps the sums exact whatever order the discs are
          // added in. That is why the test can demand identical samples at every worker count
          // instead of a tolerance.
          const int32_t w = int32_t(17 - 16 * std::exp(-4.0 * (dx * dx + dy * dy) / double(r * r)));
          // The disc's extreme is spread over the whole disc, not just stored at its centre. A
          // disc that adds to a pixel also contains it, so the averages bracket that pixel's own
          // red and green values.
          sHi[size_t(py) * W + px] += int64_t(hi) * w;
          sLo[size_t(py) * W + px] += int64_t(lo) * w;
          sW[size_t(py) * W + px] += w;
        }
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      m->red[size_t(y) * m->stride + x] = Sample(sLo[size_t(y) * W + x] / sW[size_t(y) * W + x]);
      m->green[size_t(y) * m->stride + x] = Sample(sHi[size_t(y) * W + x] / sW[size_t(y) * W + x]);
    }
}

// Compares only visible pixels, each image through its own stride. The size comes from a alone, so
// both must have the same dimensions.
bool SameSamples(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const size_t i = size_t(y) * a->stride + x, j = size_t(y) * b->stride + x;
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

TEST(ContrastMap, EnvelopeMatchesDirectLoopAtEveryWorkerCount) {
  // Base radii from one pixel to discs larger than the map (every pixel then
  // overhangs on all sides); also a map that is not square.
  struct Case {
    int32_t w, h, b;
  } cases[] = {{32, 32, 1}, {32, 32, 3}, {32, 32, 8}, {32, 32, 20}, {32, 32, 40}, {37, 9, 5}, {1, 1, 2}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    Velmora_VIB* ref = RandomImage(c.w, c.h, seed++);
    // The reference never writes blue, yet SameSamples compares it, so it starts at the zero a
    // min-max map carries.
    for (int32_t i = 0; i < ref->stride * ref->height; ++i) ref->blue[i] = 0;
    Velmora_VIB* one = Velmora_VIB_Clone(ref);
    Velmora_VIB* eight = Velmora_VIB_Clone(ref);
    EnvelopeReference(ref, c.b);
    {
      // The braces end this Workers object before the next one sets another count.
      Workers w(1);
      ASSERT_TRUE(OrbContrast_GenerateContrastMap(one, c.b, nullptr, nullptr));
    }
    {
      Workers w(8);
      ASSERT_TRUE(OrbContrast_GenerateContrastMap(eight, c.b, nullptr, nullptr));
    }
    EXPECT_TRUE(SameSamples(ref, one)) << c.w << "x" << c.h << " b=" << c.b;
    EXPECT_TRUE(SameSamples(ref, eight)) << c.w << "x" << c.h << " b=" << c.b;
    Velmora_VIB_Free(ref), Velmora_VIB_Free(one), Velmora_VIB_Free(eight);
  }
}

TEST(ContrastMap, DiscGrowsTowardCornersAndWeightsRiseToTheRim) {
  // 100 x 60 map, base radius 10.
  struct {
    int32_t x, y, r;
  } radii[] = {{50, 30, 10},  // inside
               {0, 30, 15},   // left edge: excess 10, grows by half of it
               {99, 30, 15},  // right edge: x + b - w + 1 = 10
               {0, 0, 17},    // corner: 0.5 * sqrt(200) + 10 = 17.07
               {95, 57, 15},  // ex = 6, ey = 8: 0.5 * 10 + 10
               {10, 10, 10}};
  for (auto r : radii) EXPECT_EQ(Velmora_Contrast_DiscRadius(r.x, r.y, 100, 60, 10), r.r) << r.x << "," << r.y;
  // The first argument is the squared distance. For r = 10 the largest inside the disc is 99, and
  // 25 gives 17 - 16 / e = 11.1, cut to 11.
  EXPECT_EQ(Velmora_Contrast_DiscWeight(0, 10), 1);
  EXPECT_EQ(Velmora_Contrast_DiscWeight(99, 10), 16);
  EXPECT_EQ(Velmora_Contrast_DiscWeight(25, 10), int32_t(17 - 16 * std::exp(-1.0)));
}

TEST(ContrastMap, MapSizeFollowsTheLongerSide) {
  // The longer side takes the requested size and the other is scaled with it: 300 * 256 / 400 =
  // 192. A small image is enlarged here (64 to 128), and a side never falls below 1.
  struct {
    int32_t w, h, s, mw, mh;
  } cases[] = {{400, 300, 256, 256, 192},
               {300, 400, 256, 192, 256},
               {64, 64, 128, 128, 128},
               {5000, 3, 128, 128, 1},  // would be 0 rows
               {2, 9000, 2048, 1, 2048}};
  for (auto c : cases) {
    int32_t mw = -1, mh = -1;
    Velmora_Contrast_MapSize(c.w, c.h, c.s, &mw, &mh);
    EXPECT_EQ(mw, c.mw) << c.w << "x" << c.h;
    EXPECT_EQ(mh, c.mh) << c.w << "x" << c.h;
  }
}

TEST(ContrastMap, MinMaxMapSamplesTwiceAlongEachAxis) {
  Velmora_VIB* img = RandomImage(23, 17, 7);
  struct {
    int32_t mw, mh;
  } sizes[] = {{23, 17}, {7, 5}, {46, 9}, {1, 1}};
  for (auto s : sizes) {
    Velmora_VIB* map = Velmora_Contrast_MinMaxMap(img, s.mw, s.mh, nullptr, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->width, s.mw);
    // Positions are fixed point with 31 fraction bits, so the reference repeats the sampling with
    // integers only.
    const int64_t one = int64_t(1) << 31;
    const int64_t stepX = int64_t(23) * one / s.mw, stepY = int64_t(17) * one / s.mh;
    // From 23 columns to 7 the step is 3.29, giving 6 samples per cell, and the first cell reads
    // columns 0, 0, 1, 1, 2, 2. Going up to 46 the step is 0.5 and one sample remains.
    const int64_t nX = std::max<int64_t>(1, 2 * stepX / one), nY = std::max<int64_t>(1, 2 * stepY / one);
    for (int32_t j = 0; j < s.mh; ++j)
      for (int32_t i = 0; i < s.mw; ++i) {
        Sample lo = M, hi = 0;
        for (int64_t k = 0; k < nY; ++k)
          for (int64_t a = 0; a < nX; ++a) {
            const int64_t cx = (i * stepX + a * (stepX / nX)) / one, cy = (j * stepY + k * (stepY / nY)) / one;
            const size_t p = size_t(cy) * img->stride + size_t(cx);
            lo = std::min({lo, img->red[p], img->green[p], img->blue[p]});
            hi = std::max({hi, img->red[p], img->green[p], img->blue[p]});
          }
        const size_t q = size_t(j) * map->stride + i;
        ASSERT_EQ(map->red[q], lo) << s.mw << " " << i << "," << j;
        ASSERT_EQ(map->green[q], hi) << s.mw << " " << i << "," << j;
        ASSERT_EQ(map->blue[q], 0);
      }
    // At the image's own size every pixel holds its own minimum and maximum.
    if (s.mw == 23)
      for (int32_t i = 0; i < 23 * 17; ++i) {
        const size_t p = size_t(i / 23) * img->stride + size_t(i % 23);
        EXPECT_EQ(map->red[p], std::min({img->red[p], img->green[p], img->blue[p]}));
      }
    Velmora_VIB_Free(map);
  }
  Velmora_VIB_Free(img);
}

// The counter is the number of polls to let through: 0 stops at the first call, 1 at the second.
int StopAt(void* context, int32_t, int32_t) { return --*static_cast<int*>(context) < 0; }

TEST(ContrastMap, StopRequestLeavesTheMapAlone) {
  Velmora_VIB* map = RandomImage(64, 64, 3);
  Velmora_VIB* copy = Velmora_VIB_Clone(map);
  for (int calls : {0, 1}) {
    int left = calls;
    EXPECT_FALSE(OrbContrast_GenerateContrastMap(map, 4, StopAt, &left));
    EXPECT_TRUE(SameSamples(map, copy));
    // The previous call used up the counter, so it is set again.
    left = calls;
    EXPECT_EQ(Velmora_Contrast_MinMaxMap(map, 64, 64, StopAt, &left), nullptr);
  }
  Velmora_VIB_Free(map), Velmora_VIB_Free(copy);
}

Velmora_VIB* FlatGrey(int32_t w, int32_t h, Sample v) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t i = 0; i < img->stride * h; ++i) img->red[i] = img->green[i] = img->blue[i] = v;
  return img;
}

TEST(ContrastMap, BuildFollowsTheImageAndTheDarkFilterLiftsSpecks) {
  // A flat field comes back as itself (up to the rounding of the two gamma steps).
  Velmora_VIB* flat = FlatGrey(64, 48, M / 3);
  double mode = -1;
  Velmora_VIB* map = Velmora_Contrast_BuildMap(flat, {128, 8, 0}, &mode, nullptr, nullptr, nullptr);
  ASSERT_NE(map, nullptr);
  // A size of 128 was asked for, but the built map stays at the image's 64 x 48.
  EXPECT_EQ(map->width, 64);
  EXPECT_EQ(map->height, 48);
  EXPECT_NEAR(mode, 1.0 / 3, 1.0 / 256);
  for (int32_t i = 0; i < 64 * 48; ++i) {
    const size_t p = size_t(i / 64) * map->stride + size_t(i % 64);
    ASSERT_NEAR(double(map->red[p]), double(M / 3), std::max(double(M) / 1e5, 2.0));  // 2 levels at 15 bits
    ASSERT_NEAR(double(map->green[p]), double(M / 3), std::max(double(M) / 1e5, 2.0));
    ASSERT_EQ(map->blue[p], 0);
  }
  Velmora_VIB_Free(map);

  // One black pixel in a bright field pulls the lower envelope down around
  // it; the dark anomaly filter lifts it to its surroundings first.
  flat->red[size_t(24) * flat->stride + 32] = flat->green[size_t(24) * flat->stride + 32] =
      flat->blue[size_t(24) * flat->stride + 32] = 0;
  Velmora_VIB* raw = Velmora_Contrast_BuildMap(flat, {64, 4, 0}, nullptr, nullptr, nullptr, nullptr);
  Velmora_VIB* filtered = Velmora_Contrast_BuildMap(flat, {64, 4, 1}, nullptr, nullptr, nullptr, nullptr);
  const size_t at = size_t(24) * raw->stride + 32;
  EXPECT_LT(raw->red[at], M / 4);
  EXPECT_GT(filtered->red[at], raw->red[at] + M / 20);
  for (int32_t i = 0; i < 64 * 48; ++i) {
    const size_t p = size_t(i / 64) * raw->stride + size_t(i % 64);
    ASSERT_LE(raw->red[p], raw->green[p]);
    ASSERT_LE(filtered->red[p], filtered->green[p]);
  }
  Velmora_VIB_Free(raw), Velmora_VIB_Free(filtered), Velmora_VIB_Free(flat);
}

TEST(ContrastComposite, StretchBetweenTheEnvelopes) {
  // A grey ramp, lower envelope at half scale, upper at full scale.
  Velmora_VIB* ramp = Velmora_VIB_NewNoClear(64, 4);
  Velmora_VIB* map = FlatGrey(64, 4, M / 2);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const size_t i = size_t(y) * ramp->stride + x;
      // M / 64 is taken first, so column 63 ends slightly below full scale and column 32 sits
      // about at the lower envelope.
      ramp->red[i] = ramp->green[i] = ramp->blue[i] = Sample(x) * (M / 64);
      map->green[size_t(y) * map->stride + x] = M;
    }
  // Without a map there is no result, not a copy of the image.
  EXPECT_EQ(Velmora_Contrast_Composite(ramp, nullptr, {1, 1, 0, 0.5, 1}, nullptr, nullptr), nullptr);
  struct {
    double negativeScale;
    bool darkFlat;  // everything below the lower envelope collapses to black
  } cases[] = {{0.0, true}, {0.5, false}, {1.0, false}};
  for (auto c : cases) {
    Velmora_VIB* p = Velmora_Contrast_Composite(ramp, map, {1, c.negativeScale, 0, 0.5, 1}, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    for (int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(p->red[x], p->green[x]);
      ASSERT_EQ(p->red[x], p->blue[x]);
      if (x > 0) {
        ASSERT_GE(p->red[x], p->red[x - 1]) << x;
      }
    }
    EXPECT_LT(p->red[0], M / 100);
    EXPECT_GT(p->red[63], M - M / 50);
    if (c.darkFlat) {
      // Columns 10 and 20 hold about 0.16 and 0.31 of full scale, both under the lower envelope at
      // one half. Scale 0 must merge them, while the other scales must keep them over 1% apart.
      EXPECT_NEAR(double(p->red[10]), double(p->red[20]), double(M) / 10000);  // colour rounding only
    } else {
      EXPECT_LT(p->red[10] + M / 100, p->red[20]);
    }
    Velmora_VIB_Free(p);
  }
  Velmora_VIB_Free(ramp), Velmora_VIB_Free(map);
}

TEST(ContrastComposite, DarkenModeNeedsModesInsideTheRange) {
  Velmora_VIB* img = RandomImage(32, 24, 11);
  for (int32_t i = 0; i < img->stride * img->height; ++i) {
    // Unequal divisors make the picture dark and leave the channels different, which the colour
    // check below depends on.
    img->red[i] /= 4, img->green[i] /= 5, img->blue[i] /= 6;
  }
  Velmora_VIB* map = FlatGrey(32, 24, 0);
  for (int32_t i = 0; i < map->stride * map->height; ++i) map->green[i] = M / 2;
  // The same settings with the third parameter at 0 give the result without the darken step, the
  // yardstick for the skipped modes.
  Velmora_VIB* off = Velmora_Contrast_Composite(img, map, {1, 0.5, 0, 0.2, 0}, nullptr, nullptr);
  // A mode of 0 or of full scale would make the gamma 0 or infinite: the step is skipped.
  for (double mode : {0.0, 1.0}) {
    Velmora_VIB* p = Velmora_Contrast_Composite(img, map, {1, 0.5, 1, mode, 0}, nullptr, nullptr);
    EXPECT_TRUE(SameSamples(p, off)) << mode;
    Velmora_VIB_Free(p);
  }
  // Inside the range the result never exceeds the image (darken only) and is not grey.
  Velmora_VIB* dark = Velmora_Contrast_Composite(img, map, {1, 0.5, 1, 0.1, 0}, nullptr, nullptr);
  bool colour = false;
  for (int32_t i = 0; i < 32 * 24; ++i) {
    const size_t p = size_t(i / 32) * img->stride + size_t(i % 32);
    ASSERT_LE(dark->red[p], img->red[p]);
    ASSERT_LE(dark->blue[p], img->blue[p]);
    colour |= dark->red[p] != dark->blue[p];
  }
  EXPECT_TRUE(colour);
  // Shows that the darken step really ran for a mode of 0.1, since the limits above could also
  // hold without it.
  EXPECT_FALSE(SameSamples(dark, off));
  Velmora_VIB_Free(dark), Velmora_VIB_Free(off), Velmora_VIB_Free(img), Velmora_VIB_Free(map);
}

}  // namespace
