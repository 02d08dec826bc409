// Star shrink's image work: erosion on the band workers, the mask growth, the
// passes, the colour step with its median cache and the halo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/core/util.h"
#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/shrink/shrink.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A black image at the working depth.
Velmora_VIB* NewImage(int32_t w, int32_t h) {
  Velmora_VIB* img = Velmora_VIB_NewRGB(w, h);
  Velmora_VIB_SetBitsPerChannel(img, VELMORA_VIB_WORKING_BITS);
  return img;
}

struct Star {
  double x, y, sigma, peak;
  double r, g, b;  // colour weights
};

// Gaussian stars on a dim, slightly textured background.
Velmora_VIB* ShrinkStarField(int32_t w, int32_t h, const std::vector<Star>& stars) {
  Velmora_VIB* img = NewImage(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double bg = 0.05 + 0.002 * ((x * 7 + y * 13) % 5);
      double c[3] = {bg, bg, bg * 1.1};
      for (const Star& s : stars) {
        const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
        const double v = s.peak * std::exp(-d2 / (2 * s.sigma * s.sigma));
        c[0] += v * s.r, c[1] += v * s.g, c[2] += v * s.b;
      }
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      Sample* p[3] = {img->red, img->green, img->blue};
      for (int k = 0; k < 3; ++k) p[k][i] = std::clamp<Sample>(Sample(c[k] * M), 0, M - 1);
    }
  return img;
}

// A mask with discs of the radius around the stars.
Velmora_VIB* DiscMask(const Velmora_VIB* image, const std::vector<Star>& stars, double radius) {
  Velmora_VIB* m = Velmora_VIB_CloneRGB(image);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      bool in = false;
      for (const Star& s : stars) in |= (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= radius * radius;
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      m->red[i] = m->green[i] = m->blue[i] = in ? m->maxValue : 0;
    }
  return m;
}

Velmora_VIB* PointMask(const Velmora_VIB* image, int32_t px, int32_t py) {
  Velmora_VIB* m = Velmora_VIB_CloneRGB(image);
  Velmora_VIB_Clear(m);
  const uint32_t i = Velmora_VIB_Index(m, px, py);
  m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
  return m;
}

Velmora_ShrinkParams ShrinkDefaults() {
  Velmora_ShrinkParams p{};
  p.extraPasses = 1, p.iterations = 10, p.keep = 0.85f, p.medianSize = 2, p.haloSigma = 1.5, p.mode = 1;
  return p;
}

// FWHM of the star along its row, from a Gaussian fit of the background-free profile.
double RowFwhm(const Velmora_VIB* img, const Star& s, int32_t half) {
  std::vector<double> v;
  const int32_t cy = int32_t(std::lround(s.y));
  for (int32_t x = int32_t(std::lround(s.x)) - half; x <= int32_t(std::lround(s.x)) + half; ++x) {
    const Sample g = img->green[Velmora_VIB_Index(img, x, cy)];
    v.push_back(std::max(double(g) / M - 0.054, 1e-4));
  }
  double fwhm = 0, height = 0, centre = 0;
  EXPECT_TRUE(Velmora_Util_FitGaussian(uint32_t(v.size()), v.data(), &fwhm, &height, &centre));
  return fwhm;
}

bool SameShrinkPlanes(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y);
      if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i]) return false;
    }
  return true;
}

Sample MaxDiff(const Velmora_VIB* a, const Velmora_VIB* b) {
  Sample d = 0;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y);
      for (auto [p, q] : {std::pair{a->red, b->red}, {a->green, b->green}, {a->blue, b->blue}})
        d = std::max<Sample>(d, std::abs(p[i] - q[i]));
    }
  return d;
}

const std::vector<Star> kStars = {{12.3, 11.6, 2.2, 0.8, 1.0, 0.9, 0.7},
                                  {30.0, 14.0, 1.6, 0.97, 0.8, 0.9, 1.0},
                                  {21.5, 26.4, 2.6, 0.6, 1.0, 0.7, 0.5}};

struct Cache {
  Velmora_VIB* image = nullptr;
  int32_t size = 0;
  ~Cache() { Velmora_VIB_Free(image); }
};

}  // namespace

TEST(Shrink, MaskedStarsGetNarrowerAndKeepTheirColour) {
  Velmora_VIB* img = ShrinkStarField(44, 36, kStars);
  Velmora_VIB* mask = DiscMask(img, kStars, 7);
  // Mode 0 blends the minimum in by the regularisation twice per iteration:
  // the gentle mode.
  struct Case {
    int32_t mode, extraPasses;
    double narrower;
  } cases[] = {{1, 1, 0.92}, {0, 2, 0.98}, {1, 0, 0.92}};
  for (const Case& c : cases) {
    Velmora_ShrinkParams p = ShrinkDefaults();
    p.mode = c.mode, p.extraPasses = c.extraPasses;
    Cache cache;
    Velmora_VIB* out = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    for (const Star& s : {kStars[0], kStars[2]}) {
      const double before = RowFwhm(img, s, 3), after = RowFwhm(out, s, 3);
      EXPECT_LT(after, before * c.narrower) << "mode " << c.mode << " passes " << c.extraPasses + 1 << " star " << s.x;
      // The colour of the star's rim: blue over red about as before.
      const uint32_t i = Velmora_VIB_Index(img, int32_t(s.x) + 2, int32_t(std::lround(s.y)));
      const double ratioBefore = double(img->blue[i]) / double(img->red[i]);
      const double ratioAfter = double(out->blue[i]) / double(out->red[i]);
      EXPECT_NEAR(ratioAfter, ratioBefore, 0.15 * ratioBefore) << "mode " << c.mode;
    }
    // Outside the mask (grown by the passes) only the re-lighting's rounding
    // may move a sample, by a unit per iteration at most.
    const uint32_t far = Velmora_VIB_Index(img, 42, 34);
    EXPECT_LE(std::abs(out->red[far] - img->red[far]), Sample(p.iterations * (c.extraPasses + 1)));
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(img);
}

// One iteration of every pixel written out plainly (two divisions per
// pixel), the reference of the tool's iterations.
void ReferenceIteration(const Velmora_VIB* img, const Velmora_VIB* mask, const Velmora_VIB* s, Velmora_VIB* x,
                        int32_t mode, double keep) {
  const Sample V = img->maxValue;
  const double dv = double(V), drop = 1.0 - keep;
  auto mid = [](Sample r, Sample g, Sample b) { return (std::max({r, g, b}) + std::min({r, g, b})) / 2; };
  const Sample* sp[3] = {s->red, s->green, s->blue};
  const Sample* ip[3] = {img->red, img->green, img->blue};
  Sample* xp[3] = {x->red, x->green, x->blue};
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t col = 0; col < img->width; ++col) {
      const uint32_t i = Velmora_VIB_Index(img, col, y);
      const Sample orig[3] = {ip[0][i], ip[1][i], ip[2][i]};
      const bool interior = col >= 1 && y >= 1 && col <= img->width - 2 && y <= img->height - 2;
      const bool white =
          !(double(orig[0]) <= 0.95 * dv && double(orig[1]) <= 0.95 * dv && double(orig[2]) <= 0.95 * dv);
      const bool erode = (mode == 0 || (mode == 1 && !white)) && interior && mask->red[i] != 0;
      Sample c[3];
      for (int k = 0; k < 3; ++k) {
        Sample v = sp[k][i];
        if (erode) {
          const uint32_t st = uint32_t(s->stride);
          const Sample m = std::min({sp[k][i], sp[k][i - 1], sp[k][i + 1], sp[k][i - st], sp[k][i + st]});
          v = mode == 0 ? Velmora_VIB_Trunc(double(m) * drop + double(sp[k][i]) * keep) : m;
        }
        c[k] = std::clamp<Sample>(v, 0, V - 1);
      }
      const Sample a = mid(orig[0], orig[1], orig[2]);
      const Sample d = std::max(a, mid(c[0], c[1], c[2]));
      for (int k = 0; k < 3; ++k) {
        Sample e = orig[k];
        if (d > 0) {
          const double r = double(a) / double(d), w = (double(a) / dv) * (double(a) / dv);
          e = Velmora_VIB_Trunc(double(orig[k]) * w + double(c[k]) * r * (1.0 - w));
        }
        xp[k][i] = Velmora_VIB_Trunc(double(e) * drop + double(sp[k][i]) * keep);
      }
    }
}

// The reference: every iteration a sweep of every row, on one thread.
Velmora_VIB* FullSweeps(const Velmora_VIB* img, const Velmora_VIB* mask, int32_t iterations, int32_t mode,
                        double keep) {
  Velmora_VIB* x = Velmora_VIB_Clone(img);
  for (int32_t it = 0; it < iterations; ++it) {
    Velmora_VIB* s = Velmora_VIB_Clone(x);
    ReferenceIteration(img, mask, s, x, mode, keep);
    Velmora_VIB_Free(s);
  }
  return x;
}

// Whatever the worker count, and although only the pixels near the mask are
// swept per iteration, the result is the one of full sweeps.
TEST(Shrink, BandWorkersGiveTheResultOfFullSweeps) {
  Velmora_VIB* img = ShrinkStarField(37, 23, kStars);
  Velmora_VIB* discs = DiscMask(img, kStars, 5);
  Velmora_VIB* edge = PointMask(img, 0, 11);  // a border pixel: busy neighbours, nothing eroded
  Velmora_VIB* corner = PointMask(img, 35, 21);
  Velmora_VIB* empty = PointMask(img, 3, 3);
  Velmora_VIB_Clear(empty);
  struct Case {
    const char* name;
    const Velmora_VIB* mask;
    int32_t mode, iterations;
  } cases[] = {{"discs", discs, 0, 6},   {"discs", discs, 1, 6}, {"discs", discs, 2, 3}, {"edge", edge, 1, 4},
               {"corner", corner, 0, 5}, {"empty", empty, 1, 4}, {"discs", discs, 1, 1}};
  for (const Case& c : cases) {
    Velmora_VIB* reference = FullSweeps(img, c.mask, c.iterations, c.mode, 0.6);
    for (int32_t n : {1, 3, 40}) {
      Velmora_VIB_Workers_OverrideCount(n);
      Velmora_VIB* out = Velmora_Shrink_Erode(img, c.mask, c.iterations, c.mode, 0.6, nullptr, nullptr);
      EXPECT_TRUE(SameShrinkPlanes(reference, out)) << c.name << " mode " << c.mode << " workers " << n;
      Velmora_VIB_Free(out);
    }
    if (c.mask == discs && c.mode != 2) {
      EXPECT_GT(MaxDiff(reference, img), M / 100) << c.mode;
    }
    Velmora_VIB_Free(reference);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  for (Velmora_VIB* m : {discs, edge, corner, empty}) Velmora_VIB_Free(m);
  Velmora_VIB_Free(img);
}

// The passes as separate full sweeps, summed and divided, with the mask grown
// after each: the reference of the passes that reuse the quiet pixels.
Velmora_VIB* PassesOfFullSweeps(const Velmora_VIB* img, Velmora_VIB* mask, int32_t passes, int32_t iterations,
                                int32_t mode, double keep) {
  Velmora_VIB* sum = Velmora_VIB_Clone(img);
  const size_t count = Velmora_VIB_PlaneSamples(sum);
  for (Sample* p : {sum->red, sum->green, sum->blue}) std::fill(p, p + count, Sample(0));
  for (int32_t j = 0; j < passes; ++j) {
    Velmora_VIB* x = FullSweeps(img, mask, iterations, mode, keep);
    Velmora_Shrink_GrowMask(mask);
    for (auto [p, q] : {std::pair{sum->red, x->red}, {sum->green, x->green}, {sum->blue, x->blue}})
      for (size_t i = 0; i < count; ++i) p[i] += q[i];
    Velmora_VIB_Free(x);
  }
  for (Sample* p : {sum->red, sum->green, sum->blue})
    for (size_t i = 0; i < count; ++i) p[i] /= passes;
  return sum;
}

// Random masks, modes, pass counts and worker counts, borders included: the
// passes give the mean of full sweeps, and the mask comes back grown as often.
TEST(Shrink, PassesGiveTheMeanOfFullSweeps) {
  Velmora_VIB* img = ShrinkStarField(31, 22, kStars);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int32_t trial = 0; trial < 12; ++trial) {
    Velmora_VIB* mask = PointMask(img, 0, 0);
    Velmora_VIB_Clear(mask);
    for (int32_t k = int32_t(next() % 6); k >= 0; --k) {
      const uint32_t i = Velmora_VIB_Index(mask, int32_t(next() % 31), int32_t(next() % 22));
      mask->red[i] = mask->maxValue;
    }
    const int32_t passes = 1 + int32_t(next() % 5), iterations = int32_t(next() % 7), mode = int32_t(next() % 3);
    const double keep = trial % 2 ? 0.85 : 0.3;
    Velmora_VIB* refMask = Velmora_VIB_Clone(mask);
    Velmora_VIB* reference = PassesOfFullSweeps(img, refMask, passes, iterations, mode, keep);
    for (int32_t n : {1, 5}) {
      Velmora_VIB_Workers_OverrideCount(n);
      Velmora_VIB* m = Velmora_VIB_Clone(mask);
      Velmora_VIB* out = Velmora_Shrink_ErodePasses(img, m, passes, iterations, mode, keep, nullptr, nullptr);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(SameShrinkPlanes(reference, out))
          << "trial " << trial << " passes " << passes << " iterations " << iterations << " mode " << mode;
      EXPECT_TRUE(std::equal(m->red, m->red + Velmora_VIB_PlaneSamples(m), refMask->red)) << trial;
      Velmora_VIB_Free(out);
      Velmora_VIB_Free(m);
    }
    Velmora_VIB_Free(reference);
    Velmora_VIB_Free(refMask);
    Velmora_VIB_Free(mask);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(img);
}

// Which pixels erosion may touch: interior masked pixels, and in mode 1 only
// those whose unprocessed red, green and blue are at most 0.95 of white.
TEST(Shrink, ErosionSparesBordersNearWhiteAndUnknownModes) {
  Velmora_VIB* img = NewImage(9, 7);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = img->green[i] = img->blue[i] = (x + y) % 2 ? M / 2 : M / 10;
    }
  // One near-white pixel (only its blue above 0.95) and its eroded twin.
  const uint32_t white = Velmora_VIB_Index(img, 3, 3), grey = Velmora_VIB_Index(img, 5, 3);
  img->red[white] = img->green[white] = M * 9 / 10, img->blue[white] = M * 96 / 100;
  img->red[grey] = img->green[grey] = img->blue[grey] = M * 9 / 10;
  Velmora_VIB* full = Velmora_VIB_CloneRGB(img);
  for (Sample* p : {full->red, full->green, full->blue}) std::fill(p, p + full->stride * full->height, M);
  struct Case {
    int32_t mode;
    bool whiteEroded, greyEroded;
  } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    Velmora_VIB* out = Velmora_Shrink_Erode(img, full, 3, c.mode, 0.0, nullptr, nullptr);
    // A dark neighbour would pull an eroded pixel down by far more than one unit.
    for (auto [i, eroded] : {std::pair{white, c.whiteEroded}, {grey, c.greyEroded}})
      EXPECT_EQ(img->green[i] - out->green[i] > M / 20, eroded) << "mode " << c.mode << " pixel " << i;
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        if (x != 0 && y != 0 && x != 8 && y != 6 && c.mode >= 0 && c.mode <= 1) continue;
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        EXPECT_LE(std::abs(out->red[i] - img->red[i]), 3) << "mode " << c.mode << " at " << x << "," << y;
      }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(full);
  Velmora_VIB_Free(img);
}

TEST(Shrink, MaskGrowsByOnePixelInsideTheBorder) {
  struct Case {
    int32_t px, py, times;
  } cases[] = {{4, 3, 1}, {4, 3, 2}, {1, 1, 1}, {0, 3, 1}, {7, 5, 3}};
  for (const Case& c : cases) {
    Velmora_VIB* img = NewImage(9, 7);
    Velmora_VIB* m = PointMask(img, c.px, c.py);
    for (int k = 0; k < c.times; ++k) Velmora_Shrink_GrowMask(m);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const bool interior = x >= 1 && x <= 7 && y >= 1 && y <= 5;
        const bool seed = x == c.px && y == c.py;
        const bool expected = seed || (interior && std::abs(x - c.px) + std::abs(y - c.py) <= c.times);
        const uint32_t i = Velmora_VIB_Index(m, x, y);
        EXPECT_EQ(m->red[i] != 0, expected) << c.px << "," << c.py << " x" << c.times << " at " << x << "," << y;
        EXPECT_EQ(m->green[i], seed ? M : 0);  // only red grows
      }
    Velmora_VIB_Free(m);
    Velmora_VIB_Free(img);
  }
}

// The growth as one loop over a copy of the plane: the oracle of the growth
// on the workers.
void GrowMaskOneByOne(Velmora_VIB* mask) {
  const int32_t w = mask->width, h = mask->height;
  if (w < 3 || h < 3) return;
  const std::vector<Sample> before(mask->red, mask->red + Velmora_VIB_PlaneSamples(mask));
  const size_t stride = size_t(mask->stride);
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      if (before[i - 1] || before[i + 1] || before[i - stride] || before[i + stride]) mask->red[i] = mask->maxValue;
    }
}

// Masks of many rows a run and of runs with a last short one, sparse and
// dense, grown up to three times at 1, 3 and 8 workers: the rows at the
// runs' ends read their neighbours as they were.
TEST(Shrink, MaskGrowthOnTheWorkersIsTheOneLoopsGrowth) {
  struct Case {
    int32_t w, h, permille, times;
  } cases[] = {{9000, 70, 2, 1}, {9000, 70, 300, 3}, {16384, 35, 20, 2}, {3, 40, 500, 2}, {5, 3, 400, 1}};
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (const Case& c : cases) {
    Velmora_VIB* start = NewImage(c.w, c.h);
    std::fill(start->red, start->red + Velmora_VIB_PlaneSamples(start), Sample(0));
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if (int32_t(next() % 1000) < c.permille) start->red[Velmora_VIB_Index(start, x, y)] = M / 3 + x % 7;
    Velmora_VIB* reference = Velmora_VIB_Clone(start);
    for (int32_t k = 0; k < c.times; ++k) GrowMaskOneByOne(reference);
    for (int32_t n : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(n);
      Velmora_VIB* m = Velmora_VIB_Clone(start);
      for (int32_t k = 0; k < c.times; ++k) Velmora_Shrink_GrowMask(m);
      EXPECT_TRUE(std::equal(m->red, m->red + Velmora_VIB_PlaneSamples(m), reference->red))
          << c.w << " x " << c.h << " density " << c.permille << " x" << c.times << " workers " << n;
      Velmora_VIB_Free(m);
    }
    Velmora_VIB_Free(reference);
    Velmora_VIB_Free(start);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

// Without iterations the passes are copies of the image: only the colour and
// halo steps change it, and only under the mask grown once per pass.
TEST(Shrink, ColourStepWorksUnderTheMaskGrownByThePassCount) {
  Velmora_VIB* img = NewImage(15, 13);
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = M / 4 + (x * 37 + y * 11) % 23 * (M / 60);
      img->green[i] = M / 5 + (x * 13 + y * 29) % 19 * (M / 70);
      img->blue[i] = M / 6 + (x * 7 + y * 31) % 17 * (M / 50);
    }
  Velmora_VIB* mask = PointMask(img, 7, 6);
  for (int32_t extra : {0, 2}) {
    Velmora_ShrinkParams p = ShrinkDefaults();
    p.iterations = 0, p.extraPasses = extra, p.haloSigma = 0;
    Cache cache;
    p.medianSize = 0;
    Velmora_VIB* plain = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(SameShrinkPlanes(plain, img)) << extra;
    p.medianSize = 3;
    Velmora_VIB* coloured = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
    ASSERT_NE(coloured, nullptr);
    for (int32_t y = 0; y < 13; ++y)
      for (int32_t x = 0; x < 15; ++x) {
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        const bool inside = std::abs(x - 7) + std::abs(y - 6) <= extra + 1;
        const bool changed = coloured->red[i] != img->red[i] || coloured->blue[i] != img->blue[i];
        if (!inside) {
          EXPECT_FALSE(changed) << extra << " at " << x << "," << y;
        }
      }
    EXPECT_GT(MaxDiff(coloured, img), M / 200) << extra;
    Velmora_VIB_Free(plain);
    Velmora_VIB_Free(coloured);
  }
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(img);
}

namespace {
struct StopAfter {
  std::atomic<int> calls{0};
  int limit = 0;
  static int Fn(void* context, int32_t, int32_t) {
    auto* s = static_cast<StopAfter*>(context);
    return ++s->calls > s->limit;
  }
};
}  // namespace

TEST(Shrink, MedianCacheIsReusedAndNeverKeptHalfMade) {
  Velmora_VIB* img = ShrinkStarField(40, 30, kStars);
  Velmora_VIB* mask = DiscMask(img, kStars, 6);
  Velmora_ShrinkParams p = ShrinkDefaults();
  p.iterations = 2;
  Cache cache;
  Velmora_VIB* first = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
  ASSERT_NE(cache.image, nullptr);
  EXPECT_EQ(cache.size, 2);
  Velmora_VIB* made = cache.image;
  // Only the halo changes: the same median image serves.
  p.haloSigma = 3.0;
  Velmora_VIB* second = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
  EXPECT_EQ(cache.image, made);
  EXPECT_FALSE(SameShrinkPlanes(first, second));
  // Another size makes it again.
  p.medianSize = 5;
  Velmora_VIB* third = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
  EXPECT_EQ(cache.size, 5);
  for (Velmora_VIB* v : {first, second, third}) {
    ASSERT_NE(v, nullptr);
    Velmora_VIB_Free(v);
  }
  // Stopped while the median of another size is made: no result, no cache.
  p.medianSize = 7;
  p.extraPasses = 0;
  StopAfter stop;
  stop.limit = p.iterations + 2;
  EXPECT_EQ(Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, StopAfter::Fn, &stop), nullptr);
  EXPECT_EQ(cache.image, nullptr);
  EXPECT_EQ(cache.size, 0);
  // Stopped at every earlier point: no result either.
  for (int limit : {0, 1, 2}) {
    StopAfter early;
    early.limit = limit;
    EXPECT_EQ(Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, StopAfter::Fn, &early), nullptr) << limit;
  }
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(img);
}

TEST(Shrink, NoResultWithoutAMatchingMaskAndAlphaSurvivesThePasses) {
  Velmora_VIB* img = ShrinkStarField(20, 16, {kStars[0]});
  Velmora_VIB* small = NewImage(19, 16);
  Cache cache;
  for (const Velmora_VIB* m : {static_cast<const Velmora_VIB*>(nullptr), static_cast<const Velmora_VIB*>(small)})
    EXPECT_EQ(Velmora_Shrink_Apply(img, m, ShrinkDefaults(), &cache.image, &cache.size, nullptr, nullptr), nullptr);
  Velmora_VIB_AttachAlphaChannel(img);
  for (int32_t i = 0; i < img->stride * img->height; ++i) img->alpha[i] = M / 3 + i;
  Velmora_VIB* mask = DiscMask(img, {kStars[0]}, 5);
  Velmora_ShrinkParams p = ShrinkDefaults();
  p.extraPasses = 3;
  Velmora_VIB* out = Velmora_Shrink_Apply(img, mask, p, &cache.image, &cache.size, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->alpha, nullptr);
  for (int32_t i = 0; i < img->stride * img->height; ++i) ASSERT_EQ(out->alpha[i], img->alpha[i]) << i;
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(img);
}
