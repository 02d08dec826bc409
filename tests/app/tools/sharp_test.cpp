// Wavelet sharpening's image work: the scale extraction, the guide plane, the
// gate and the recombination with its mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/analysis/contrast_ratio.h"
#include "image/filters/blur.h"
#include "tool_test_support.h"
#include "tools/sharp/sharp.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A grey sky with a few round stars, and a colour cast so the chroma steps
// have something to carry.
Velmora_VIB* Stars(int32_t w, int32_t h) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  const int32_t sx[] = {12, 40, 25}, sy[] = {10, 30, 22};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 0.1;
      for (int s = 0; s < 3; ++s) {
        const double d2 = double((x - sx[s]) * (x - sx[s]) + (y - sy[s]) * (y - sy[s]));
        v += 0.5 * std::exp(-d2 / 4.0);
      }
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = Sample(v * 0.9 * M);
      img->green[i] = Sample(v * 0.8 * M);
      img->blue[i] = Sample(v * 0.7 * M);
    }
  return img;
}

Velmora_SharpParams SharpDefaults() {
  Velmora_SharpParams p{};
  for (double& g : p.scaleGain) g = 2.56 * 100;
  p.amount = 300;
  p.brightThreshold = 0.85;
  p.darkThreshold = 0;
  p.maskGrow = 4;
  p.balance = 50;
  return p;
}

struct Layers {
  Sample* l[5] = {};
  Sample* guide = nullptr;
  ~Layers() {
    for (Sample* p : l) Velmora_VIB_PlaneFree(p);
    Velmora_VIB_PlaneFree(guide);
  }
};

int StopSharp(void*, int32_t, int32_t) { return 1; }

// The layers are differences of cumulative blurs: their sum is the grey
// image minus the fifth blur, and the scale step picks the sigma growth.
TEST(SharpExtract, LayersSumToBaseMinusCoarsestBlur) {
  Velmora_VIB* img = Stars(48, 40);
  Velmora_VIB* grey = Velmora_VIB_Clone(img);
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(grey); ++i)
    grey->red[i] = Sample((int64_t(img->red[i]) + img->green[i] + img->blue[i]) / 3);
  const struct {
    int32_t step;
    double factor;
  } cases[] = {{0, 2.5}, {1, 1.75}, {2, 1.0}, {-1, 1.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Velmora_Sharp_ScaleFactor(c.step), c.factor);
    Layers L;
    ASSERT_TRUE(Velmora_Sharp_Extract(img, nullptr, c.step, L.l, &L.guide, nullptr, nullptr, nullptr));
    // Without tracking the guide is the grey image.
    for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(grey); ++i) ASSERT_EQ(L.guide[i], grey->red[i]);
    Sample* b = Velmora_VIB_PlaneClone(grey, grey->red);
    double sigma = 0.75;
    for (int k = 0; k < 5; ++k, sigma *= c.factor) {
      Sample* next = Velmora_VIB_FractionalGaussianBlurChannel(grey, b, nullptr, nullptr, sigma);
      Velmora_VIB_PlaneFree(b);
      b = next;
    }
    int64_t energyFine = 0;
    for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(grey); ++i) {
      int64_t sum = 0;
      for (Sample* p : L.l) sum += p[i];
      ASSERT_EQ(sum, int64_t(grey->red[i]) - b[i]) << "step " << c.step << " at " << i;
      energyFine += std::llabs(int64_t(L.l[0][i]));
    }
    EXPECT_GT(energyFine, 0);  // the stars give the finest layer detail
    Velmora_VIB_PlaneFree(b);
  }
  Velmora_VIB_Free(grey);
  Velmora_VIB_Free(img);
}

TEST(SharpExtract, CancelLeavesNothing) {
  Velmora_VIB* img = Stars(32, 24);
  Layers L;
  EXPECT_FALSE(Velmora_Sharp_Extract(img, img, 0, L.l, &L.guide, StopSharp, nullptr, nullptr));
  for (Sample* p : L.l) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(L.guide, nullptr);
  Velmora_VIB_Free(img);
}

// With tracked data the guide is the contrast ratio, scaled to a mean of the
// maximum; a flat plane (every ratio 0) leaves no guide instead of dividing by 0.
TEST(SharpExtract, GuideRatioAndFlatPlane) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(4, 2);
  Sample cg[8] = {10, 20, 40, 0, 10, 10, 10, 10};
  Sample ct[8] = {20, 20, 20, 50, 0, 10, 10, 10};
  Sample* guide = Velmora_VIB_ContrastRatioMap(img, ct, cg, M, nullptr, nullptr);
  ASSERT_NE(guide, nullptr);
  const double raw[8] = {65536, 32768, 16384, 0, 0, 32768, 32768, 32768};
  double sum = 0;
  for (double r : raw) sum += r;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(guide[i], Sample(raw[i] * (8.0 * (double(M) / sum)))) << i;
  Velmora_VIB_PlaneFree(guide);

  Sample zero[8] = {};
  EXPECT_EQ(Velmora_VIB_ContrastRatioMap(img, ct, zero, M, nullptr, nullptr), nullptr);
  Velmora_VIB_Free(img);

  // The whole extraction with tracked data that has no contrast at all.
  Velmora_VIB* stars = Stars(24, 20);
  Velmora_VIB* flat = Velmora_VIB_New(24, 20);
  Layers L;
  ASSERT_TRUE(Velmora_Sharp_Extract(stars, flat, 0, L.l, &L.guide, nullptr, nullptr, nullptr));
  EXPECT_EQ(L.guide, nullptr);
  for (Sample* p : L.l) EXPECT_NE(p, nullptr);
  Velmora_VIB_Free(flat);
  Velmora_VIB_Free(stars);
}

TEST(SharpGate, QuietLayersCountFromTheFinest) {
  const struct {
    Sample d[4];
    int64_t gain[4];
    double threshold;
    int32_t quiet;
  } cases[] = {
      {{1000, 1000, 1000, 1000}, {0, 0, 0, 0}, 0, 4},            // no gain: every layer is quiet
      {{1000, 1000, 1000, 1000}, {256, 256, 256, 256}, 999, 0},  // the finest is loud: none counts
      {{10, 2000, 10, 10}, {256, 256, 256, 256}, 100, 1},        // counting stops at the first loud one
      {{-512, -512, 5, 5}, {256, 256, 256, 256}, 512, 4},        // magnitude, bound included
      {{-513, 0, 0, 0}, {256, 256, 256, 256}, 512, 0},
      {{1, 1, 1, 1}, {256, 256, 256, 256}, 0, 0},  // zero threshold: any detail is loud
      {{-1, 0, 0, 0}, {128, 0, 0, 0}, 0, 0},       // the shift comes before the magnitude (-1 >> 1 = -1)
  };
  for (const auto& c : cases) EXPECT_EQ(Velmora_Sharp_QuietLayers(c.d, c.gain, c.threshold), c.quiet);
}

struct Sharpened {
  Velmora_VIB* img = Stars(48, 40);
  Layers L;
  Sharpened() { EXPECT_TRUE(Velmora_Sharp_Extract(img, nullptr, 0, L.l, &L.guide, nullptr, nullptr, nullptr)); }
  ~Sharpened() { Velmora_VIB_Free(img); }
  Velmora_VIB* Run(const Velmora_SharpParams& p, const Velmora_VIB* mask = nullptr) {
    return Velmora_Sharp_Apply(img, L.l, L.guide, mask, p, nullptr, nullptr);
  }
  Sample Peak(const Velmora_VIB* r) const { return r->green[Velmora_VIB_Index(r, 40, 30)]; }
};

// Sharpening lifts a star's peak above the original; no amount and a balance
// of 0 (the darker of the two everywhere) never lift it.
TEST(SharpApply, AmountLiftsStarPeaksWithinRange) {
  Sharpened s;
  Velmora_SharpParams p = SharpDefaults();
  Velmora_VIB* r = s.Run(p);
  ASSERT_NE(r, nullptr);
  EXPECT_GT(s.Peak(r), s.Peak(s.img));
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(r); ++i) {
    ASSERT_GE(r->red[i], 0);
    ASSERT_LT(r->red[i], M);
  }
  Velmora_VIB_Free(r);

  p.amount = 0;
  r = s.Run(p);
  ASSERT_NE(r, nullptr);
  // Without detail the grey copy inherits the colour back: close to the original.
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(r); ++i)
    ASSERT_NEAR(double(r->green[i]), double(s.img->green[i]), double(M) * 0.01) << i;
  Velmora_VIB_Free(r);

  p = SharpDefaults();
  p.balance = 0;
  r = s.Run(p);
  ASSERT_NE(r, nullptr);
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(r); ++i) ASSERT_LE(r->green[i], s.img->green[i]) << i;
  Velmora_VIB_Free(r);
}

// An empty mask holds back every pixel that got brighter; a missing mask and a
// full one let the sharpening through alike.
TEST(SharpApply, MaskHoldsBackBrightening) {
  Sharpened s;
  const Velmora_SharpParams p = SharpDefaults();
  Velmora_VIB* none = s.Run(p);
  Velmora_VIB* empty = Velmora_VIB_New(s.img->width, s.img->height);
  Velmora_VIB* full = Velmora_VIB_New(s.img->width, s.img->height);
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(full); ++i) full->red[i] = full->green[i] = full->blue[i] = M;
  Velmora_VIB* withEmpty = s.Run(p, empty);
  Velmora_VIB* withFull = s.Run(p, full);
  ASSERT_TRUE(none && withEmpty && withFull);
  int brighter = 0;
  for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(none); ++i) {
    const int64_t before = int64_t(s.img->red[i]) + s.img->green[i] + s.img->blue[i];
    const int64_t after = int64_t(none->red[i]) + none->green[i] + none->blue[i];
    if (after >= before) {
      ++brighter;
      ASSERT_LE(withEmpty->green[i], s.img->green[i]) << i;  // (O * M) >> bits: just below O
      ASSERT_NEAR(double(withFull->green[i]), double(none->green[i]), 2.0) << i;
    } else {
      ASSERT_EQ(withEmpty->green[i], none->green[i]) << i;  // darker pixels keep the result
    }
  }
  EXPECT_GT(brighter, 0);
  for (Velmora_VIB* v : {none, empty, full, withEmpty, withFull}) Velmora_VIB_Free(v);
}

TEST(SharpApply, CancelGivesNoResult) {
  Sharpened s;
  EXPECT_EQ(Velmora_Sharp_Apply(s.img, s.L.l, s.L.guide, nullptr, SharpDefaults(), StopSharp, nullptr), nullptr);
}

}  // namespace
