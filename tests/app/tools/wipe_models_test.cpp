#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tool_test_support.h"
#include "tools/wipe/wipe_models.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct WipeStar {
  double x, y, peak;
};

// A linear star field on a flat sky, then a planar gradient, a cos^4
// vignette and per-column bias offsets, with Gaussian noise of sigma `noise`
// (fractions of full scale).
Velmora_VIB* WipeModelField(int32_t w, int32_t h, double noise, std::vector<WipeStar>* stars) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h), up(0.05, 0.5);
  for (int k = 0; k < 60; ++k) stars->push_back({ux(rng), uy(rng), up(rng)});
  std::normal_distribution<double> n(0, noise), bias(0, 0.004);
  std::vector<double> column(static_cast<size_t>(w));
  for (double& c : column) c = bias(rng);
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const double cx = w / 2.0, cy = h / 2.0, reach = std::hypot(cx, cy);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double sky = 0.05;
      for (const WipeStar& s : *stars) {
        const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
        if (d2 < 64) sky += s.peak * std::exp(-d2 / (2 * 1.5 * 1.5));
      }
      const double gradient = 0.08 * x / w + 0.04 * y / h;
      const double c = std::cos(0.6 * std::atan(std::hypot(x - cx, y - cy) / reach));
      const double v = (sky + gradient) * c * c * c * c + 0.01 + column[size_t(x)];
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = Sample((v + n(rng)) * double(M));
      img->green[i] = Sample((0.9 * v + n(rng)) * double(M));
      img->blue[i] = Sample((0.8 * v + n(rng)) * double(M));
    }
  return img;
}

// Standard deviation of the sky (pixels away from stars and the border) over
// the pixel-to-pixel noise of the same pixels (vertical neighbours, which
// column offsets do not touch), per colour plane; the largest of the three.
double SkyOverNoise(const Velmora_VIB* img, const std::vector<WipeStar>& stars) {
  double worst = 0;
  for (const Sample* plane : {img->red, img->green, img->blue}) {
    double s = 0, s2 = 0, d2 = 0;
    int64_t count = 0;
    for (int32_t y = 10; y < img->height - 11; ++y)
      for (int32_t x = 10; x < img->width - 10; ++x) {
        bool near = false;
        for (const WipeStar& st : stars) near |= std::hypot(x - st.x, y - st.y) < 9;
        if (near) continue;
        const double v = double(plane[Velmora_VIB_Index(img, x, y)]);
        const double below = double(plane[Velmora_VIB_Index(img, x, y + 1)]);
        s += v;
        s2 += v * v;
        d2 += (v - below) * (v - below);
        ++count;
      }
    const double mean = s / double(count);
    const double sd = std::sqrt(s2 / double(count) - mean * mean);
    const double pixelNoise = std::sqrt(d2 / double(count) / 2);
    worst = std::max(worst, sd / pixelNoise);
  }
  return worst;
}

TEST(WipeJob, SyntheticFieldIsWipedToTheNoise) {
  // Sky noise 0.002 of full scale; before the wipe the sky varies about ten
  // times more than that. A 128-pixel map with a window of 6 map pixels (the
  // window slider at 95) brings it within twice the noise with either column
  // corrector, with and without the vignetting model.
  std::vector<WipeStar> stars;
  Velmora_VIB* src = WipeModelField(256, 192, 0.002, &stars);
  EXPECT_GT(SkyOverNoise(src, stars), 8.0);
  struct Case {
    int32_t banding, vignetting, fallOff;
    double radius;
  } cases[] = {{1, 1, 75, 2}, {3, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "banding " << c.banding << ", vignetting " << c.vignetting);
    Velmora_WipeParams p;
    p.mapSize = 128;
    p.window = 6;
    p.bandingMode = c.banding;
    p.vignettingMode = c.vignetting;
    p.fallOff = c.fallOff;
    p.radius = c.radius;
    Velmora_WipeModels models;
    Velmora_VIB* work = Velmora_VIB_Clone(src);
    ASSERT_TRUE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr));
    Velmora_VIB_Free(work);
    ASSERT_NE(models.banding, nullptr);
    EXPECT_EQ(models.vignetting != nullptr, c.vignetting != 0);
    Velmora_VIB* out = Velmora_Wipe_Composite(src, models, p);
    ASSERT_NE(out, nullptr);
    EXPECT_LE(SkyOverNoise(out, stars), 2.0);
    Velmora_VIB_Free(out);
    Velmora_Wipe_FreeModels(&models);
  }
  Velmora_VIB_Free(src);
}

TEST(WipeJob, MapSizeFollowsTheLongerSide) {
  struct Case {
    int32_t w, h, map, mw, mh;
  } cases[] = {{4000, 3000, 128, 128, 96},
               {3000, 4000, 128, 96, 128},
               {6000, 4000, 1024, 1024, 682},
               {400, 300, 2048, 2048, 1536},
               {1000, 10, 128, 128, 1}};
  for (const Case& c : cases) {
    int32_t mw = 0, mh = 0;
    Velmora_Wipe_MapSize(c.w, c.h, c.map, &mw, &mh);
    EXPECT_EQ(mw, c.mw) << c.w << "x" << c.h << " at " << c.map;
    EXPECT_EQ(mh, c.mh) << c.w << "x" << c.h << " at " << c.map;
  }
}

TEST(WipeJob, CompositeGivesZeroWhereTheModelReachesTheMaximum) {
  // g = largest of the model's colour samples; f = M / (M - g). At g >= M the
  // factor is infinite: the pixel must come out 0, not a saturated or
  // undefined value.
  Velmora_VIB* src = Velmora_VIB_New(4, 1);
  Velmora_VIB* g = Velmora_VIB_New(4, 1);
  const Sample gr[4] = {0, M / 2, M, M + 5}, gg[4] = {0, 0, 0, 0};
  for (int32_t x = 0; x < 4; ++x) {
    src->red[x] = src->green[x] = src->blue[x] = M - 10;
    g->red[x] = gr[x];
    g->green[x] = g->blue[x] = gg[x];
  }
  Velmora_WipeModels models;
  models.gradient = g;
  Velmora_VIB* out = Velmora_Wipe_Composite(src, models, Velmora_WipeParams());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->red[0], M - 10);
  EXPECT_EQ(out->green[1], M - 1);  // (M - 10) x M / (M - M/2), capped
  EXPECT_EQ(out->red[1], Sample(double(M - 10 - M / 2) * (double(M) / double(M - M / 2))));
  for (int32_t x : {2, 3}) {
    EXPECT_EQ(out->red[x], 0);
    EXPECT_EQ(out->green[x], 0);
    EXPECT_EQ(out->blue[x], 0);
  }
  Velmora_VIB_Free(out);
  Velmora_Wipe_FreeModels(&models);
  Velmora_VIB_Free(src);
}

TEST(WipeJob, MaskedOutObjectDoesNotFeedTheModelButIsCorrected) {
  // A smooth sky with a bright block (a foreground object): with the block
  // masked out its model cells are filled from the sky around it, so the
  // model there stays near the sky; unmasked, the block lifts the model.
  const int32_t w = 160, h = 120;
  Velmora_VIB* src = Velmora_VIB_New(w, h);
  Velmora_VIB* mask = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(src, x, y);
      const bool block = x >= 60 && x < 100 && y >= 40 && y < 80;
      const Sample sky = M / 20 + Sample(double(M) * 0.05 * x / w);
      src->red[i] = src->green[i] = src->blue[i] = block ? M / 2 : sky;
      mask->red[i] = mask->green[i] = mask->blue[i] = block ? 0 : M;
    }
  Velmora_WipeParams p;
  p.mapSize = 128;
  p.window = 4;
  const uint32_t centre = Velmora_VIB_Index(src, 80, 60);
  const Sample sky = M / 20 + Sample(double(M) * 0.05 * 80 / w);
  Sample modelAt[2];
  for (int masked = 0; masked < 2; ++masked) {
    Velmora_WipeModels models;
    Velmora_VIB* work = Velmora_VIB_Clone(src);
    ASSERT_TRUE(Velmora_Wipe_BuildModels(work, masked ? mask : nullptr, p, &models, nullptr, nullptr, nullptr));
    Velmora_VIB_Free(work);
    ASSERT_NE(models.gradient, nullptr);
    EXPECT_EQ(models.gradient->width, w);
    EXPECT_EQ(models.gradient->height, h);
    modelAt[masked] = models.gradient->red[centre];
    Velmora_VIB* out = Velmora_Wipe_Composite(src, models, p);
    if (masked) {
      EXPECT_GT(out->red[centre], out->red[Velmora_VIB_Index(out, 20, 60)] + M / 4);
    }
    Velmora_VIB_Free(out);
    Velmora_Wipe_FreeModels(&models);
  }
  EXPECT_NEAR(double(modelAt[1]), double(sky), double(M) * 0.01);
  EXPECT_GT(modelAt[0], sky + M / 10);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(src);
}

TEST(WipeJob, ModelsPersistAcrossStopsAndBandingOffReleasesItsModel) {
  std::vector<WipeStar> stars;
  Velmora_VIB* src = WipeModelField(96, 72, 0.002, &stars);
  Velmora_WipeParams p;
  p.mapSize = 128;
  p.window = 6;
  p.bandingMode = 2;
  Velmora_WipeModels models;
  Velmora_VIB* work = Velmora_VIB_Clone(src);
  ASSERT_TRUE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr));
  Velmora_VIB_Free(work);
  ASSERT_NE(models.banding, nullptr);
  const Velmora_VIB* banding = models.banding;
  const Velmora_VIB* gradient = models.gradient;
  // Every model sample is 0 or below (the model only lifts darker rows).
  for (int32_t y = 0; y < 72; ++y) EXPECT_LE(banding->red[Velmora_VIB_Index(banding, 10, y)], 0);
  // A stop that arrives while the banding profile is built keeps both models;
  // one already pending when the job starts releases the banding model (it
  // is rebuilt by the next job) and keeps the gradient model.
  struct Counter {
    static bool AfterFirst(void* c) { return ++*static_cast<int*>(c) > 1; }
    static bool Always(void*) { return true; }
  };
  int calls = 0;
  work = Velmora_VIB_Clone(src);
  EXPECT_FALSE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, Counter::AfterFirst, nullptr, &calls));
  Velmora_VIB_Free(work);
  EXPECT_EQ(models.banding, banding);
  EXPECT_EQ(models.gradient, gradient);
  work = Velmora_VIB_Clone(src);
  EXPECT_FALSE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, Counter::Always, nullptr, nullptr));
  Velmora_VIB_Free(work);
  EXPECT_EQ(models.banding, nullptr);
  EXPECT_EQ(models.gradient, gradient);
  // Banding off releases the banding model; the gradient model is rebuilt.
  p.bandingMode = 0;
  work = Velmora_VIB_Clone(src);
  EXPECT_TRUE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr));
  Velmora_VIB_Free(work);
  EXPECT_EQ(models.banding, nullptr);
  EXPECT_NE(models.gradient, nullptr);
  Velmora_Wipe_FreeModels(&models);
  Velmora_VIB_Free(src);
}

}  // namespace
