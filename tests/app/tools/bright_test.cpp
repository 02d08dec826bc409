/*
 * Runs the brightness tool on small synthetic scenes and checks exact samples or bounds against
 * the input. Each test builds a scene and a job state, then calls Velmora_Bright_Run, which
 * returns a new image and leaves its intermediate planes in the state as caches. The caller owns
 * both: the image is freed on its own, the caches through Velmora_Bright_FreeCaches. A state
 * passed to several runs carries its caches along, so tests that compare worker counts start each
 * run from a fresh one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/bright/bright.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A stretched-looking scene: a bright blob over a darker gradient, with colour.
Velmora_VIB* Scene(int32_t w, int32_t h, bool grey) {
  // The loop below fills just the first w samples of each row. Anything between width and stride
  // stays unset, so comparisons have to walk by width.
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * img->stride + x;
      const double dx = x - w * 0.6, dy = y - h * 0.4;
      // The terms add up to less than 0.1 + 0.3 + 0.55 + 0.03 = 0.98, so no sample reaches M and
      // nothing needs clipping.
      const double v = 0.1 + 0.3 * x / w + 0.55 * std::exp(-(dx * dx + dy * dy) / (w * h * 0.02)) +
                       0.03 * ((x * 7 + y * 13) % 11) / 11.0;
      img->red[i] = Sample(v * M);
      img->green[i] = grey ? img->red[i] : Sample(v * 0.8 * M);
      img->blue[i] = grey ? img->red[i] : Sample(v * 0.6 * M);
    }
  return img;
}

Velmora_OrbBright_State Area(int32_t mode, double fade) {
  Velmora_OrbBright_State a;
  // Zeroing the state makes the cache pointers start out null, so a non-null pointer after a run
  // shows that this run built the cache.
  std::memset(&a, 0, sizeof a);
  a.jobMode = mode, a.jobInherit = 0, a.jobContextSize = 99, a.jobBinIndex = 1, a.jobFade = fade, a.jobRatio = 1.2;
  return a;
}

// Exact equality with no tolerance. The index comes from a's stride and serves both images, so b
// must have the same size and stride.
bool SameBright(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const size_t i = size_t(y) * a->stride + x;
      if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i]) return false;
    }
  return true;
}

// Calls f(out sample, in sample) on the three planes and stops at the first false. Both images are
// indexed with out's stride. A callback that gathers values must therefore return true to see
// every sample.
template <typename F>
bool All(const Velmora_VIB* out, const Velmora_VIB* in, F f) {
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const size_t i = size_t(y) * out->stride + x;
      for (auto p : {&Velmora_VIB::red, &Velmora_VIB::green, &Velmora_VIB::blue})
        if (!f((out->*p)[i], (in->*p)[i])) return false;
    }
  return true;
}

TEST(Bright, EveryModeAtOneAndEightWorkers) {
  Velmora_VIB* img = Scene(48, 36, false);
  struct Case {
    int32_t mode;
    bool caches;   // the equalised caches are built
    int relation;  // -1: never above the image, +1: never below it, 0: no order
    bool fullRange;
  } cases[] = {{0, true, 0, true},    {1, true, 0, true},  {2, true, 0, true}, {3, true, -1, false},
               {4, false, -1, false}, {5, false, 0, true}, {6, true, 1, false}};
  Velmora_VIB* previous = nullptr;
  for (const Case& c : cases) {
    Velmora_VIB* outs[2];
    for (int k = 0; k < 2; ++k) {
      Workers w(k == 0 ? 1 : 8);
      // A fresh state for each worker count: with a shared one the second run could reuse the
      // first run's caches, and building them on eight workers would go untested.
      Velmora_OrbBright_State area = Area(c.mode, 10);
      outs[k] = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
      ASSERT_NE(outs[k], nullptr) << c.mode;
      EXPECT_EQ(area.hBrightEqualised != nullptr, c.caches) << c.mode;
      // A run leaves one kind of cache or the other: modes 4 and 5 hold the luminance plane, the
      // rest the equalised images.
      EXPECT_EQ(area.pBrightLHO != nullptr, !c.caches) << c.mode;
      Velmora_Bright_FreeCaches(area);
    }
    EXPECT_TRUE(SameBright(outs[0], outs[1])) << "mode " << c.mode;
    Velmora_VIB* out = outs[0];
    EXPECT_TRUE(All(out, img, [](Sample o, Sample) { return o >= 0 && o < M; })) << c.mode;
    if (c.relation < 0) {
      EXPECT_TRUE(All(out, img, [](Sample o, Sample i) { return o <= i; })) << c.mode;
    }
    if (c.relation > 0) {
      EXPECT_TRUE(All(out, img, [](Sample o, Sample i) { return o >= i; })) << c.mode;
    }
    if (c.fullRange) {
      Sample lo = M, hi = 0;
      All(out, img, [&](Sample o, Sample) { return lo = std::min(lo, o), hi = std::max(hi, o), true; });
      // The scene itself spans roughly 0.06 M (blue at the dark left edge) to 0.86 M (red in the
      // blob), so an unstretched result fails both limits.
      EXPECT_LT(lo, M / 100) << c.mode;
      EXPECT_GT(hi, M - M / 100) << c.mode;
    }
    if (c.mode != 3) {  // darkening a scene the equalisation only brightens keeps it
      EXPECT_FALSE(SameBright(out, img)) << c.mode;
    }
    if (previous) {
      EXPECT_FALSE(SameBright(out, previous)) << c.mode;
    }
    Velmora_VIB_Free(previous);
    // The one-worker result lives one more round, to show that neighbouring modes differ; the next
    // pass or the line after the loop frees it.
    previous = out;
    Velmora_VIB_Free(outs[1]);
  }
  Velmora_VIB_Free(previous);
  Velmora_VIB_Free(img);
}

TEST(Bright, CachesFollowContextAndBinning) {
  Velmora_VIB* img = Scene(40, 30, false);
  Velmora_OrbBright_State area = Area(0, 10);
  Velmora_VIB* a = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
  // Kept just to compare addresses: the same pointer after the next run means the cache was not
  // rebuilt.
  Velmora_VIB* cached = area.hBrightEqualised;
  area.jobMode = 6;  // only the blend changes: the caches are reused
  Velmora_VIB* b = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
  EXPECT_EQ(area.hBrightEqualised, cached);
  area.jobBinIndex = 0;  // a new binning rebuilds them
  Velmora_VIB* c = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
  EXPECT_EQ(area.cachedBinIndex, 0);
  EXPECT_FALSE(SameBright(b, c));
  area.jobMode = 5;  // the luminance plane follows the radius sqrt(context / bins)
  Velmora_VIB_Free(Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr));
  // With bin index 0 the expected divisor is 1: sqrt(99) = 9.95, cut to 9.
  EXPECT_EQ(area.cachedLHORadius, int32_t(std::sqrt(99.0)));
  Velmora_VIB_Free(a), Velmora_VIB_Free(b), Velmora_VIB_Free(c), Velmora_VIB_Free(img);
  Velmora_Bright_FreeCaches(area);
}

TEST(Bright, FadeEndsAndMiddle) {
  Velmora_VIB* img = Scene(32, 24, false);
  Velmora_OrbBright_State area = Area(0, 10);
  Velmora_VIB* full = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
  struct {
    double p;
  } cases[] = {{0}, {-1}, {10}, {12}, {1}};
  for (auto c : cases) {
    // The fade writes into its first argument, so each case works on a copy and the unfaded result
    // stays intact. The cases -1 and 12 must act like the ends 0 and 10.
    Velmora_VIB* out = Velmora_VIB_Clone(full);
    Velmora_Bright_Fade(out, img, c.p);
    if (c.p <= 0) {
      EXPECT_TRUE(SameBright(out, img)) << c.p;
    }
    if (c.p >= 10) {
      EXPECT_TRUE(SameBright(out, full)) << c.p;
    }
    if (c.p == 1)  // the image keeps at least half the weight everywhere
      for (int32_t i = 0; i < 32 * 24; ++i) {
        const size_t p = size_t(i / 32) * img->stride + size_t(i % 32);
        // With an image sample of 1000 and a full result of 1400, the faded one may move by at
        // most 400 / 2 + 2 = 202; the 2 leaves room for rounding.
        EXPECT_LE(std::abs(double(out->red[p] - img->red[p])), std::abs(double(full->red[p] - img->red[p])) / 2 + 2);
      }
    Velmora_VIB_Free(out);
  }
  // At p = 0 the whole run gives the image back.
  area.jobFade = 0;
  Velmora_VIB* none = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
  EXPECT_TRUE(SameBright(none, img));
  Velmora_VIB_Free(none), Velmora_VIB_Free(full), Velmora_VIB_Free(img);
  Velmora_Bright_FreeCaches(area);
}

// The fade, the inheritance after it and the luminance blend run a band of
// rows per worker: at 1, 3 and 8 workers the samples are the same.
TEST(Bright, FadedAndInheritingRunsAtAnyWorkerCount) {
  // 37 rows divide evenly by neither 3 nor 8, so bands of unequal height are covered too.
  Velmora_VIB* img = Scene(45, 37, false);
  struct Case {
    int32_t mode, inherit;
    double fade;
  } cases[] = {{5, 1, 1.0}, {5, 2, 0.4}, {4, 1, 2.5}, {0, 1, 1.0}, {1, 0, 10}};
  for (const Case& c : cases) {
    Velmora_VIB* outs[3];
    const int32_t counts[3] = {1, 3, 8};
    for (int k = 0; k < 3; ++k) {
      Workers w(counts[k]);
      Velmora_OrbBright_State area = Area(c.mode, c.fade);
      area.jobInherit = c.inherit;
      outs[k] = Velmora_Bright_Run(img, area, false, nullptr, nullptr, nullptr);
      Velmora_Bright_FreeCaches(area);
      ASSERT_NE(outs[k], nullptr) << c.mode;
    }
    for (int k = 1; k < 3; ++k)
      EXPECT_TRUE(SameBright(outs[0], outs[k])) << "mode " << c.mode << " workers " << counts[k];
    // Guards against a trivial pass: runs that all handed back the input would also agree with
    // each other.
    EXPECT_FALSE(SameBright(outs[0], img)) << c.mode;
    for (Velmora_VIB* out : outs) Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(img);
}

// Asks to stop at the very first call.
bool Stop(void*) { return true; }

TEST(Bright, GreyStaysGreyAndAStopGivesNothing) {
  Velmora_VIB* img = Scene(32, 24, true);
  // One mode from each cache kind: 1 uses the equalised images, 5 the luminance plane.
  for (int32_t mode : {1, 5}) {
    Velmora_OrbBright_State area = Area(mode, 1);
    area.jobInherit = 1;
    Velmora_VIB* out = Velmora_Bright_Run(img, area, true, nullptr, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    for (int32_t i = 0; i < 32 * 24; ++i) {
      const size_t p = size_t(i / 32) * out->stride + size_t(i % 32);
      ASSERT_EQ(out->red[p], out->green[p]);
      ASSERT_EQ(out->red[p], out->blue[p]);
    }
    Velmora_VIB_Free(out);
    // The stopped run returns null, so there is no image to free, but the state still holds the
    // caches of the finished run before it.
    EXPECT_EQ(Velmora_Bright_Run(img, area, true, nullptr, Stop, nullptr), nullptr);
    Velmora_Bright_FreeCaches(area);
  }
  Velmora_VIB_Free(img);
}

}  // namespace
