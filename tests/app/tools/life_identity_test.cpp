// Super Structure against its oracle (the job as it was before its memory
// work), bit for bit: the preview and the cached structure over image sizes
// whose embedding in the transform plane leaves borders on one, two or all
// sides, grey and colour images, masks and thresholds, every paste, composite
// and detail mode, and several worker counts; then a run of control changes
// that reuse the caches in both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "app/state/state.h"
#include "life_oracle.h"
#include "tool_test_support.h"
#include "tools/life/life.h"

namespace {

// A stretched field with stars, colour or grey (R = G = B).
Velmora_VIB* LifeField(int32_t w, int32_t h, bool grey, uint64_t seed) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const Velmora_VIB_Sample noise = Velmora_VIB_Sample(seed >> 44) % (M / 60);
      const bool star = (x * 7 + y * 3) % 29 == 0;
      const Velmora_VIB_Sample v = M / 6 + Velmora_VIB_Sample((x + 2 * y) % 40) * (M / 300) + noise;
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = star ? M - M / 10 : v;
      img->green[i] = grey ? img->red[i] : star ? M - M / 7 : v + M / 25;
      img->blue[i] = grey ? img->red[i] : star ? M - M / 9 : v / 2 + noise;
    }
  return img;
}

struct LifeCase {
  const char* what;
  int32_t w, h, kernelPower;
  bool grey, mask;
  int32_t threshold, paste, composite, detail, colour, workers;
};

// One state block per side, the same controls in both.
Velmora_State* LifeCaseState(const LifeCase& c) {
  Velmora_State* s = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  s->hImage = LifeField(c.w, c.h, c.grey, uint64_t(c.w) * 131 + uint64_t(c.h));
  if (c.mask) {
    s->hMask = Velmora_VIB_New(c.w, c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if ((x / 5 + y / 3) % 3 != 0) s->hMask->red[Velmora_VIB_Index(s->hMask, x, y)] = M;
  }
  Velmora_OrbLife_State& l = s->tools.OrbLife;
  l.lifeKernelPower = c.kernelPower;
  l.lifeStructureScale = 11;
  l.lifeGamma = 0.5;
  l.lifeMaskFeather = 4;
  l.lifeSaturation = 50;
  l.lifeStrength = 100;
  l.lifeBrightnessThreshold = c.threshold;
  l.lifeCompositeMode = c.composite;
  l.lifePasteMode = c.paste;
  l.lifeColourMode = c.colour;
  l.lifeDetailMode = c.detail;
  l.lifeLvS1Value = 0.5;
  l.lifeOriginalMode = 0.2;
  return s;
}

void FreeLifeCaseState(Velmora_State* s) {
  Velmora_Life_FreeCaches(s->tools.OrbLife);
  Velmora_VIB_Free(s->hImage);
  Velmora_VIB_Free(s->hMask);
  std::free(s);
}

void ExpectSameImage(const Velmora_VIB* a, const Velmora_VIB* b, const char* what) {
  ASSERT_NE(a, nullptr) << what;
  ASSERT_NE(b, nullptr) << what;
  ASSERT_EQ(a->width, b->width) << what;
  ASSERT_EQ(a->height, b->height) << what;
  const Velmora_VIB_Sample* pa[3] = {a->red, a->green, a->blue};
  const Velmora_VIB_Sample* pb[3] = {b->red, b->green, b->blue};
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < a->height; ++y)
      for (int32_t x = 0; x < a->width; ++x)
        ASSERT_EQ(pa[c][Velmora_VIB_Index(a, x, y)], pb[c][Velmora_VIB_Index(b, x, y)])
            << what << ": channel " << c << " at " << x << "," << y;
}

TEST(LifeIdentity, PreviewAndStructureMatchTheOracle) {
  const LifeCase cases[] = {
      // what, w, h, kernel power, grey, mask, threshold, paste, composite, detail, colour, workers
      {"launch values", 37, 23, 6, false, false, 0, 3, 3, 1, 0, 8},
      {"grey, one worker", 37, 23, 6, true, false, 0, 3, 3, 1, 0, 1},
      {"odd sizes, wider than the kernel field", 101, 47, 6, false, false, 0, 4, 2, 0, 1, 3},
      {"taller than wide", 19, 70, 6, false, true, 0, 1, 1, 2, 2, 5},
      {"exactly the transform size", 64, 64, 6, false, false, 20, 2, 0, 1, 0, 4},
      {"one row", 90, 1, 6, false, false, 0, 0, 3, 0, 0, 2},
      {"one pixel", 1, 1, 5, true, false, 0, 3, 3, 1, 0, 3},
      {"mask and threshold, grey", 45, 31, 7, true, true, 30, 3, 3, 1, 0, 7},
      {"many workers for few rows", 12, 9, 5, false, true, 10, 3, 1, 1, 0, 16},
  };
  for (const LifeCase& c : cases) {
    Workers hold(c.workers);
    Velmora_State* a = LifeCaseState(c);
    Velmora_State* b = LifeCaseState(c);
    Velmora_VIB* fresh = Velmora_Life_Run(a);
    Velmora_VIB* old = life_oracle::OldRun(b);
    ExpectSameImage(fresh, old, c.what);
    ExpectSameImage(a->tools.OrbLife.hLifeStructure, b->tools.OrbLife.hLifeStructure, c.what);
    EXPECT_EQ(a->tools.OrbLife.lifeTransformCount, b->tools.OrbLife.lifeTransformCount) << c.what;
    Velmora_VIB_Free(fresh);
    Velmora_VIB_Free(old);
    FreeLifeCaseState(a);
    FreeLifeCaseState(b);
  }
}

TEST(LifeIdentity, CachedStagesMatchTheOracleAcrossControlChanges) {
  // Each change re-runs part of the job on the caches the previous runs left.
  void (*const changes[])(Velmora_OrbLife_State&) = {
      [](Velmora_OrbLife_State& l) { l.lifeStrength = 150; },
      [](Velmora_OrbLife_State& l) { l.lifeGamma = 1.5, l.lifeSaturation = 200; },
      [](Velmora_OrbLife_State& l) { l.lifeLvS1Value = 3.0; },           // structure, kernel spectrum kept
      [](Velmora_OrbLife_State& l) { l.lifeBrightnessThreshold = 25; },  // the same
      [](Velmora_OrbLife_State& l) { l.lifeStructureScale = 3; },        // a new kernel spectrum
      [](Velmora_OrbLife_State& l) { l.lifePasteMode = 0, l.lifeCompositeMode = 0, l.lifeDetailMode = 2; },
  };
  for (bool grey : {false, true}) {
    Workers hold(grey ? 2 : 6);
    const LifeCase c{"changes", 53, 29, 6, grey, false, 0, 3, 3, 1, 0, 0};
    Velmora_State* a = LifeCaseState(c);
    Velmora_State* b = LifeCaseState(c);
    for (size_t step = 0; step < std::size(changes); ++step) {
      Velmora_VIB* fresh = Velmora_Life_Run(a);
      Velmora_VIB* old = life_oracle::OldRun(b);
      const std::string what = std::string(grey ? "grey" : "colour") + " after " + std::to_string(step) + " changes";
      ExpectSameImage(fresh, old, what.c_str());
      EXPECT_EQ(a->tools.OrbLife.lifeTransformCount, b->tools.OrbLife.lifeTransformCount);
      Velmora_VIB_Free(fresh);
      Velmora_VIB_Free(old);
      changes[step](a->tools.OrbLife);
      changes[step](b->tools.OrbLife);
    }
    FreeLifeCaseState(a);
    FreeLifeCaseState(b);
  }
}

}  // namespace
