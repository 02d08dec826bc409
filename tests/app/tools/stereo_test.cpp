// The stereo tool's image work: GrowMax, the eye views, the terms of the
// depth map and the renderings.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "app_fixture.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/parallax.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tool_test_support.h"
#include "tools/stereo/stereo.h"

namespace {

typedef Velmora_VIB_Sample Sample;

Velmora_VIB* FromRows(const std::vector<std::vector<Sample>>& rows) {
  const int32_t h = int32_t(rows.size()), w = int32_t(rows[0].size());
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] = rows[size_t(y)][size_t(x)];
    }
  return image;
}

std::vector<Sample> Row(const Velmora_VIB* image, const Sample* plane, int32_t y) {
  std::vector<Sample> v;
  for (int32_t x = 0; x < image->width; ++x) v.push_back(plane[Velmora_VIB_Index(image, x, y)]);
  return v;
}

// A small star field: a gradient, a few bright points.
Velmora_VIB* StereoField(int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Sample v = Sample(x + y) * (M / 400);
      if ((x * 7 + y * 13) % 97 == 0) v = M - 1;
      image->red[i] = v;
      image->green[i] = v * 3 / 4;
      image->blue[i] = v / 2;
    }
  return image;
}

Velmora_StereoParams StereoDefaults(int32_t width) {
  Velmora_StereoParams p{};
  p.blurredLumaSubtract = 25;
  p.structureScaleBase = 1.6;
  p.distanceWeight = 25;
  p.depthGamma = 1.0;
  p.lumaToVolume = 75;
  p.structureAmount = 50;
  p.stereoMaxShift = width / 80;
  p.stereoConvergence = 50;
  p.brightnessWeight = 0;
  return p;
}

}  // namespace

TEST(StereoGrowMax, RaisesTowardsTheNeighbourMeanInScanOrder) {
  struct Case {
    std::vector<std::vector<Sample>> in;
    int32_t passes;
    std::vector<std::vector<Sample>> out;
  } cases[] = {
      {{{0, 9, 0}}, 1, {{9, 4, 9}}},  // left neighbours are read as raised in the pass
      {{{0, 9, 0}}, 2, {{4, 9, 9}}},
      {{{0, 8}, {4, 0}}, 1, {{6, 3}, {3, 6}}},
      {{{5, 1}, {2, 7}}, 0, {{5, 1}, {2, 7}}},  // no pass: a copy
      {{{42}}, 3, {{42}}},                      // a lone pixel keeps its value
      {{{M + 10, 0}}, 1, {{0, M}}},             // the mean is capped at the maximum
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = FromRows(c.in);
    Sample* grown = Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(image, image->red, c.passes, nullptr);
    ASSERT_NE(grown, nullptr);
    for (int32_t y = 0; y < image->height; ++y) EXPECT_EQ(Row(image, grown, y), c.out[size_t(y)]) << "row " << y;
    Velmora_VIB_PlaneFree(grown);
    Velmora_VIB_Free(image);
  }
  Velmora_State state{};
  state.bCancelRequested = 1;
  Velmora_VIB* image = FromRows({{1, 2}, {3, 4}});
  EXPECT_EQ(Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(image, image->red, 2, &state), nullptr);
  Velmora_VIB_Free(image);
}

TEST(StereoViews, ConvergenceAndShift) {
  // Depth: zero in the left half, full in the right half.
  const int32_t w = 40, h = 3;
  Velmora_VIB* image = StereoField(w, h);
  Velmora_VIB* depth = Velmora_VIB_CloneNoCopy(image);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w / 2; x < w; ++x) depth->red[Velmora_VIB_Index(depth, x, y)] = M;
  EXPECT_EQ(Velmora_VIB_ParallaxOffset(8, 100), 0);
  EXPECT_EQ(Velmora_VIB_ParallaxOffset(8, 0), 8);
  EXPECT_EQ(Velmora_VIB_ParallaxOffset(7, 50), 3);

  Velmora_VIB *left = nullptr, *right = nullptr;
  // Convergence 100: no offset; pixels of zero depth stay where they are, the others move by the shift.
  Velmora_VIB_ParallaxViews(image, depth, 4, 100, &left, &right);
  for (int32_t x = 0; x < w / 2; ++x) {
    EXPECT_EQ(left->red[Velmora_VIB_Index(left, x, 1)], image->red[Velmora_VIB_Index(image, x, 1)]) << x;
    EXPECT_EQ(right->red[Velmora_VIB_Index(right, x, 1)], image->red[Velmora_VIB_Index(image, x, 1)]) << x;
  }
  for (int32_t x = w / 2; x < w; ++x) {
    EXPECT_EQ(right->green[Velmora_VIB_Index(right, x, 1)],
              image->green[Velmora_VIB_Index(image, std::min(x + 4, w - 1), 1)])
        << x;
    EXPECT_EQ(left->green[Velmora_VIB_Index(left, x, 1)], image->green[Velmora_VIB_Index(image, x - 4, 1)]) << x;
  }
  Velmora_VIB_Free(left);
  Velmora_VIB_Free(right);
  // Convergence 0: black bands of I columns at the outer edges; full depth coincides in both views.
  Velmora_VIB_ParallaxViews(image, depth, 4, 0, &left, &right);
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(right->red[Velmora_VIB_Index(right, x, 1)], 0) << x;
  for (int32_t x = w - 4; x < w; ++x) EXPECT_EQ(left->red[Velmora_VIB_Index(left, x, 1)], 0) << x;
  for (int32_t x = w / 2 + 4; x < w - 4; ++x)
    EXPECT_EQ(left->red[Velmora_VIB_Index(left, x, 1)], right->red[Velmora_VIB_Index(right, x, 1)]) << x;
  Velmora_VIB_Free(left);
  Velmora_VIB_Free(right);
  // No shift at all (an image narrower than 40 pixels): identical views, equal to the image.
  Velmora_VIB_ParallaxViews(image, depth, 0, 50, &left, &right);
  for (int32_t y = 0; y < h; ++y) {
    EXPECT_EQ(Row(left, left->blue, y), Row(image, image->blue, y));
    EXPECT_EQ(Row(right, right->blue, y), Row(image, image->blue, y));
  }
  for (Velmora_VIB* v : {image, depth, left, right}) Velmora_VIB_Free(v);
}

TEST(StereoTerms, VolumeBalanceAndBrightnessWeight) {
  Velmora_VIB* image = StereoField(96, 64);
  Velmora_VIB* base = Velmora_Stereo_VolumeBase(image, nullptr);
  {
    // The same as blurring all three planes of the mean brightness.
    Velmora_VIB* a = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 96 / 24);
    Velmora_VIB_DesaturateAverage(a);
    Velmora_VIB* v = Velmora_VIB_FractionalGaussianBlur(a, nullptr, nullptr, 96 / 12);
    Velmora_VIB_PasteSubtract(v, a, 0, 0);
    Velmora_VIB_Normalize(v);
    const size_t count = Velmora_VIB_PlaneSamples(v);
    EXPECT_TRUE(std::equal(v->red, v->red + count, base->red));
    EXPECT_TRUE(std::equal(v->blue, v->blue + count, base->blue));
    Velmora_VIB_Free(a);
    Velmora_VIB_Free(v);
  }
  Velmora_VIB* flat = Velmora_Stereo_VolumeTerm(base, 50);
  Velmora_VIB* near = Velmora_Stereo_VolumeTerm(base, 0);
  Velmora_VIB* far = Velmora_Stereo_VolumeTerm(base, 100);
  const size_t n = Velmora_VIB_PlaneSamples(image);
  EXPECT_TRUE(std::all_of(flat->red, flat->red + n, [](Sample v) { return v == 0; }));
  // Full weight with opposite signs: the two mirror each other over the range.
  Sample spread = 0;
  for (size_t i = 0; i < n; ++i) spread = std::max(spread, near->red[i] - near->red[0] + far->red[i] - far->red[0]);
  EXPECT_LE(spread, M / 1000);
  EXPECT_GT(*std::max_element(near->red, near->red + n) - *std::min_element(near->red, near->red + n), M / 2);

  Velmora_VIB* structure = Velmora_Stereo_StructureMap(image, 1.6, nullptr);
  ASSERT_NE(structure, nullptr);
  Sample lo = 0, hi = 0;
  lo = *std::min_element(structure->red, structure->red + n);
  hi = *std::max_element(structure->red, structure->red + n);
  EXPECT_EQ(lo, 0);
  EXPECT_GE(hi, M - 1);
  Velmora_VIB* distance = Velmora_Stereo_DistanceTerm(image);
  Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
  Velmora_StereoParams p = StereoDefaults(96);
  Velmora_VIB* a = Velmora_Stereo_Depth(image, structure, distance, near, subtract, p);
  // A black brightness term screens to nothing; a full one changes the depth.
  p.brightnessWeight = 0;
  Velmora_VIB* b = Velmora_Stereo_Depth(image, structure, distance, near, subtract, p);
  EXPECT_TRUE(std::equal(a->red, a->red + n, b->red));
  p.brightnessWeight = 100;
  Velmora_VIB* c = Velmora_Stereo_Depth(image, structure, distance, near, subtract, p);
  EXPECT_FALSE(std::equal(a->red, a->red + n, c->red));
  EXPECT_TRUE(std::equal(c->red, c->red + n, c->green));  // three equal planes

  Velmora_State state{};
  state.bCancelRequested = 1;
  EXPECT_EQ(Velmora_Stereo_StructureMap(image, 1.6, &state), nullptr);
  for (Velmora_VIB* v : {image, base, flat, near, far, structure, distance, subtract, a, b, c}) Velmora_VIB_Free(v);
}

TEST(StereoRender, PairsAnaglyphsAndDepth) {
  Velmora_VIB* image = StereoField(20, 6);
  Velmora_VIB* depth = Velmora_VIB_Clone(image);
  const int32_t w = 20;
  struct Case {
    int32_t mode;
    int32_t width;  // 0: no rendering
  } cases[] = {{0, 40}, {1, 40}, {2, 20}, {3, 20}, {4, 20}, {5, 20}, {6, 0}, {-1, 0}};
  for (const Case& c : cases) {
    Velmora_VIB *left = nullptr, *right = nullptr;
    Velmora_VIB_ParallaxViews(image, depth, 2, 0, &left, &right);
    Velmora_VIB* leftCopy = Velmora_VIB_Clone(left);
    Velmora_VIB* rightCopy = Velmora_VIB_Clone(right);
    Velmora_VIB* e = Velmora_Stereo_Render(image, left, right, depth, c.mode);
    if (!c.width) {
      EXPECT_EQ(e, nullptr) << c.mode;
    } else {
      ASSERT_NE(e, nullptr) << c.mode;
      EXPECT_EQ(e->width, c.width);
      EXPECT_EQ(e->maxValue, image->maxValue);
      if (c.mode <= 1) {
        const Velmora_VIB* first = c.mode == 0 ? rightCopy : leftCopy;
        const Velmora_VIB* second = c.mode == 0 ? leftCopy : rightCopy;
        for (int32_t x = 0; x < w; ++x) {
          EXPECT_EQ(e->red[Velmora_VIB_Index(e, x, 2)], first->red[Velmora_VIB_Index(first, x, 2)]);
          EXPECT_EQ(e->red[Velmora_VIB_Index(e, x + w, 2)], second->red[Velmora_VIB_Index(second, x, 2)]);
        }
      } else if (c.mode == 3) {
        const uint32_t i = Velmora_VIB_Index(e, 9, 3);
        const Sample greyL = (leftCopy->red[i] + leftCopy->green[i] + leftCopy->blue[i]) / 3;
        const Sample greyR = (rightCopy->red[i] + rightCopy->green[i] + rightCopy->blue[i]) / 3;
        EXPECT_EQ(e->red[i], greyL);
        EXPECT_EQ(e->green[i], greyR);
        EXPECT_EQ(e->blue[i], greyR);
      } else if (c.mode == 5) {
        EXPECT_TRUE(std::equal(e->red, e->red + Velmora_VIB_PlaneSamples(e), depth->red));
      } else {
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(e); ++i) {
          EXPECT_GE(e->red[i], 0);
          EXPECT_LT(e->red[i], M);
          EXPECT_LT(e->green[i], M);
        }
      }
    }
    for (Velmora_VIB* v : {left, right, leftCopy, rightCopy, e}) Velmora_VIB_Free(v);
  }
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(depth);
}

namespace {

// The depth as whole-image steps, one after the other: the reference of the
// fused depth.
Velmora_VIB* DepthByStages(const Velmora_VIB* image, const Velmora_VIB* structure, const Velmora_VIB* distance,
                           const Velmora_VIB* volume, const Velmora_VIB* subtract, const Velmora_StereoParams& p) {
  Velmora_VIB* depth = Velmora_VIB_Clone(structure);
  const double amount = p.structureAmount * 0.01;
  Velmora_VIB_MultiplyChannels(depth, amount, amount, amount);
  Velmora_VIB* plain = Velmora_VIB_Clone(depth);
  Velmora_VIB_PasteScreen(depth, distance, 0, 0);
  Velmora_VIB_PasteBlend(depth, plain, 0, 0, 100 - p.distanceWeight);
  Velmora_VIB_Free(plain);
  Velmora_VIB_PasteScreen(depth, volume, 0, 0);
  Velmora_VIB* bright = Velmora_VIB_CloneRGB(image);
  Velmora_VIB_DesaturateMax(bright);
  const double b = p.brightnessWeight * 0.01;
  Velmora_VIB_MultiplyChannels(bright, b, b, b);
  Velmora_VIB_PasteScreen(depth, bright, 0, 0);
  Velmora_VIB_Free(bright);
  Velmora_VIB* a = Velmora_VIB_Clone(subtract);
  const double s = p.blurredLumaSubtract * 0.01;
  Velmora_VIB_MultiplyChannels(a, s, s, s);
  const size_t n = Velmora_VIB_PlaneSamples(depth);
  for (auto [d, q] : {std::pair{depth->red, a->red}, {depth->green, a->green}, {depth->blue, a->blue}})
    for (size_t i = 0; i < n; ++i) d[i] -= q[i];
  Velmora_VIB_Free(a);
  Velmora_VIB_Normalize(depth);
  Velmora_VIB_GammaCorrect_RGB(depth, p.depthGamma);
  return depth;
}

// A copy of a term whose planes differ (so the fused depth cannot lean on
// grey terms), or one with the red plane alone.
Velmora_VIB* StereoTinted(const Velmora_VIB* term, Sample shift) {
  Velmora_VIB* t = Velmora_VIB_Clone(term);
  const size_t n = Velmora_VIB_PlaneSamples(t);
  for (size_t i = 0; i < n; ++i) t->green[i] = std::max<Sample>(0, t->green[i] - shift), t->blue[i] += shift / 2;
  return t;
}
Velmora_VIB* RedOnly(const Velmora_VIB* term) {
  Velmora_VIB* t = Velmora_VIB_Clone(term);
  Velmora_VIB_PlaneFree(t->green);
  Velmora_VIB_PlaneFree(t->blue);
  t->green = t->blue = nullptr;
  return t;
}

bool SameRGB(const Velmora_VIB* a, const Velmora_VIB* b) {
  const size_t n = Velmora_VIB_PlaneSamples(a);
  return a->maxValue == b->maxValue && std::equal(a->red, a->red + n, b->red) &&
         std::equal(a->green, a->green + n, b->green) && std::equal(a->blue, a->blue + n, b->blue);
}

}  // namespace

// Random controls, grey and coloured terms, one or several workers: the
// fused depth is the depth of the whole-image steps, sample for sample.
TEST(StereoTerms, FusedDepthIsTheDepthOfTheSteps) {
  Velmora_VIB* image = StereoField(53, 37);
  Velmora_VIB* structure = Velmora_Stereo_StructureMap(image, 1.6, nullptr);
  Velmora_VIB* distance = Velmora_Stereo_DistanceTerm(image);
  Velmora_VIB* base = Velmora_Stereo_VolumeBase(image, nullptr);
  Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
  Velmora_VIB* tinted = StereoTinted(distance, M / 7);
  uint32_t seed = 99;
  auto next = [&seed](uint32_t range) { return ((seed = seed * 1664525u + 1013904223u) >> 8) % range; };
  const double gammas[] = {1.0, 2.0, 0.5, 0.7, 1.9};
  for (int32_t trial = 0; trial < 10; ++trial) {
    Velmora_StereoParams p = StereoDefaults(53);
    p.structureAmount = int32_t(next(101)), p.distanceWeight = int32_t(next(101));
    p.brightnessWeight = int32_t(next(101)), p.blurredLumaSubtract = int32_t(next(101));
    p.lumaToVolume = int32_t(next(101)), p.depthGamma = gammas[trial % 5];
    Velmora_VIB* volume = Velmora_Stereo_VolumeTerm(base, p.lumaToVolume);
    const Velmora_VIB* dist = trial % 3 == 2 ? tinted : distance;
    Velmora_VIB* want = DepthByStages(image, structure, dist, volume, subtract, p);
    Velmora_VIB* greyStructure = RedOnly(structure);
    Velmora_VIB* greyVolume = RedOnly(volume);
    for (int32_t workers : {1, 4}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* got = Velmora_Stereo_Depth(image, structure, dist, volume, subtract, p);
      EXPECT_TRUE(SameRGB(got, want)) << "trial " << trial << " workers " << workers;
      Velmora_VIB_Free(got);
      got = Velmora_Stereo_Depth(image, greyStructure, dist, greyVolume, subtract, p);
      EXPECT_TRUE(SameRGB(got, want)) << "grey terms, trial " << trial;
      Velmora_VIB_Free(got);
    }
    Velmora_VIB_Workers_OverrideCount(0);
    for (Velmora_VIB* v : {volume, want, greyStructure, greyVolume}) Velmora_VIB_Free(v);
  }
  for (Velmora_VIB* v : {image, structure, distance, base, subtract, tinted}) Velmora_VIB_Free(v);
}

// The job against the terms, the step-by-step depth, the views and the
// rendering made one by one, over a first run, a run with another volume
// balance (its term rebuilt from the grey base) and the anaglyph and pair modes.
TEST(StereoJob, RunsGiveTheOutputsOfTheSteps) {
  HOST_Kernel_Mutex_Init();
  auto* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_VIB* image = StereoField(41, 29);
  state->hImage = image;
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  Velmora_VIB* structure = Velmora_Stereo_StructureMap(image, 1.6, nullptr);
  Velmora_VIB* distance = Velmora_Stereo_DistanceTerm(image);
  Velmora_VIB* base = Velmora_Stereo_VolumeBase(image, nullptr);
  Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
  struct Case {
    int32_t luma, mode;
  } cases[] = {{75, 0}, {20, 2}, {20, 1}, {90, 4}, {90, 5}, {60, 3}};
  for (const Case& c : cases) {
    st.params = StereoDefaults(41);
    st.params.stereoMaxShift = 3, st.params.lumaToVolume = c.luma, st.params.stereoMode = c.mode;
    Application_Velmora_OrbStereo_ProcessThread(state);
    Velmora_VIB* volume = Velmora_Stereo_VolumeTerm(base, c.luma);
    Velmora_VIB* depth = DepthByStages(image, structure, distance, volume, subtract, st.params);
    Velmora_VIB *left = nullptr, *right = nullptr;
    Velmora_VIB_ParallaxViews(image, depth, 3, st.params.stereoConvergence, &left, &right);
    ASSERT_NE(st.hStereoDepthMap, nullptr);
    EXPECT_EQ(st.hStereoDepthMap->green, nullptr);  // the depth map is kept grey
    Velmora_VIB* fullDepth = Velmora_Stereo_FullPlanes(st.hStereoDepthMap);
    EXPECT_TRUE(SameRGB(fullDepth, depth)) << c.mode;
    Velmora_VIB_Free(fullDepth);
    Velmora_VIB* e = Velmora_Stereo_Render(image, left, right, depth, c.mode);
    ASSERT_NE(st.hStereoJobOutput, nullptr);
    EXPECT_EQ(st.hStereoJobOutput->width, e->width);
    EXPECT_TRUE(SameRGB(st.hStereoJobOutput, e)) << c.mode;
    EXPECT_EQ(st.hStereoStructureCache->green, nullptr);  // the terms are kept grey
    for (Velmora_VIB* v : {volume, depth, left, right, e}) Velmora_VIB_Free(v);
  }
  // The first run made the picture of the image that "Last" shows after it.
  ASSERT_NE(st.hStereoResult, nullptr);
  EXPECT_TRUE(SameRGB(st.hStereoResult, image));
  for (Velmora_VIB** v : {&st.hStereoStructureCache, &st.hStereoVolumeBase, &st.hStereoSubtractCache,
                          &st.hStereoJobOutput, &st.hStereoDepthMap, &st.hStereoResult})
    Velmora_VIB_Free(*v);
  for (Velmora_VIB* v : {image, structure, distance, base, subtract}) Velmora_VIB_Free(v);
  std::free(state);
}

// A plane refused at any point of a run gives the run up: no output, the
// image as it was, and the next run (with the terms the given-up one left)
// makes the output of a run that had every plane.
TEST(StereoJob, APlaneRefusedAnywhereInARunGivesItUp) {
  HOST_Kernel_Mutex_Init();
  auto* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  state->hImage = StereoField(41, 29);
  Velmora_VIB* image = Velmora_VIB_Clone(state->hImage);
  Velmora_OrbStereo_State& st = state->tools.OrbStereo;
  st.params = StereoDefaults(41);
  st.params.stereoMaxShift = 3, st.params.stereoMode = 2;
  auto dropTerms = [&] {
    for (Velmora_VIB** v : {&st.hStereoStructureCache, &st.hStereoVolumeBase, &st.hStereoSubtractCache}) {
      Velmora_VIB_Free(*v);
      *v = nullptr;
    }
  };
  Application_Velmora_OrbStereo_ProcessThread(state);
  ASSERT_NE(st.hStereoJobOutput, nullptr);
  Velmora_VIB* want = st.hStereoJobOutput;
  st.hStereoJobOutput = nullptr;
  auto run = [&] {
    dropTerms();
    Application_Velmora_OrbStereo_ProcessThread(state);
  };
  auto givenUp = [&] {
    if (state->bJobOutOfMemory) {
      EXPECT_EQ(st.hStereoJobOutput, nullptr);
    }
    Velmora_VIB_Free(st.hStereoJobOutput);
    st.hStereoJobOutput = nullptr;
    state->bJobOutOfMemory = 0, state->bCancelRequested = 0, state->bCancelSeen = 0;
    ASSERT_TRUE(SameRGB(state->hImage, image));
    Application_Velmora_OrbStereo_ProcessThread(state);
    ASSERT_EQ(state->bJobOutOfMemory, 0);
    ASSERT_NE(st.hStereoJobOutput, nullptr);
    ASSERT_TRUE(SameRGB(st.hStereoJobOutput, want));
    Velmora_VIB_Free(st.hStereoJobOutput);
    st.hStereoJobOutput = nullptr;
  };
  ExpectEachRefusedPlaneGivesUp(run, givenUp, 10);
  dropTerms();
  for (Velmora_VIB* v : {st.hStereoDepthMap, st.hStereoResult, st.hStereoJobOutput, state->hImage, image, want})
    Velmora_VIB_Free(v);
  std::free(state);
}

// The eye views against a plain per-pixel reference (zeroed views, every
// pixel shifted by its depth), for several shifts and convergences: the
// samples no pixel lands on stay 0.
TEST(StereoViews, MatchAPlainReference) {
  Velmora_VIB* image = StereoField(37, 11);
  Velmora_VIB* depth = StereoField(37, 11);
  for (int32_t i = 0; i < depth->stride * depth->height; ++i) depth->red[i] = Sample((i * 7919) % 1000) * (M / 1000);
  auto mix = [](const Sample* row, int32_t w, double p) -> Sample {
    if (!(p < double(w - 1))) return row[w - 1];
    if (!(p > 0)) return row[0];
    const int32_t m = int32_t(p);
    const double f = p - m;
    return Velmora_VIB_Trunc(double(row[m]) * (1 - f) + double(row[m + 1]) * f);
  };
  for (auto [shift, convergence] : {std::pair{0, 50}, {3, 0}, {5, 50}, {2, 100}, {4, 20}}) {
    Velmora_VIB *left = nullptr, *right = nullptr;
    Velmora_VIB_ParallaxViews(image, depth, shift, convergence, &left, &right);
    Velmora_VIB* wantLeft = Velmora_VIB_CloneNoCopy(image);
    Velmora_VIB* wantRight = Velmora_VIB_CloneNoCopy(image);
    const int32_t w = image->width, offset = Velmora_VIB_ParallaxOffset(shift, convergence);
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t o = Velmora_VIB_Index(image, 0, y);
        const double s = double(depth->red[o + uint32_t(x)]) / double(depth->maxValue) * double(shift);
        const int32_t rx = std::min(x + offset, w - 1), lx = std::max(x - offset, 0);
        for (auto [src, l, r] : {std::tuple{image->red, wantLeft->red, wantRight->red},
                                 {image->green, wantLeft->green, wantRight->green},
                                 {image->blue, wantLeft->blue, wantRight->blue}}) {
          r[o + uint32_t(rx)] = mix(src + o, w, double(x) + s);
          l[o + uint32_t(lx)] = mix(src + o, w, double(x) - s);
        }
      }
    EXPECT_TRUE(SameRGB(left, wantLeft)) << shift << " " << convergence;
    EXPECT_TRUE(SameRGB(right, wantRight)) << shift << " " << convergence;
    for (Velmora_VIB* v : {left, right, wantLeft, wantRight}) Velmora_VIB_Free(v);
  }
  Velmora_VIB_Free(depth);
  Velmora_VIB_Free(image);
}

// The subtracted brightness and the distance term against their whole-image
// steps (the gamma of all three planes, the mean and the absolute distance).
TEST(StereoTerms, SubtractAndDistanceMatchTheirSteps) {
  Velmora_VIB* image = StereoField(45, 27);
  Velmora_VIB* a = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 45 / 64);
  Velmora_VIB_DesaturateAverage(a);
  Velmora_VIB_GammaCorrect_RGB(a, 0.2);
  Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
  EXPECT_TRUE(SameRGB(subtract, a));
  Velmora_VIB* m = Velmora_VIB_CloneRGB(image);
  Velmora_VIB_DesaturateMax(m);
  Sample mean = 0;
  Velmora_VIB_Stats(m, nullptr, nullptr, &mean, nullptr);
  const size_t n = Velmora_VIB_PlaneSamples(m);
  for (Sample* p : {m->red, m->green, m->blue})
    for (size_t i = 0; i < n; ++i) p[i] = p[i] > mean ? p[i] - mean : mean - p[i];
  Velmora_VIB* distance = Velmora_Stereo_DistanceTerm(image);
  EXPECT_TRUE(SameRGB(distance, m));
  for (Velmora_VIB* v : {image, a, subtract, m, distance}) Velmora_VIB_Free(v);
}

// The job's grey depth against the depth of the cached terms as the job made
// them before (the distance and volume terms as whole images, three planes
// each): odd and one-line sizes, grey and coloured images, every volume
// balance side and several worker counts, sample for sample.
TEST(StereoTerms, GreyDepthIsTheDepthOfTheWholeTerms) {
  struct Case {
    int32_t w, h;
    bool grey;
  } cases[] = {{53, 37, false}, {41, 29, true}, {1, 17, false}, {19, 1, false}, {1, 1, false}, {64, 5, true}};
  uint32_t seed = 7;
  auto next = [&seed](uint32_t range) { return ((seed = seed * 1664525u + 1013904223u) >> 8) % range; };
  const int32_t lumas[] = {75, 20, 50, 51, 100, 0};
  const double gammas[] = {1.0, 2.0, 0.5, 0.7};
  for (const Case& c : cases) {
    Velmora_VIB* image = StereoField(c.w, c.h);
    if (c.grey) Velmora_VIB_DesaturateMax(image);
    Velmora_VIB* structure = Velmora_Stereo_StructureMap(image, 1.6, nullptr);
    Velmora_VIB* distance = Velmora_Stereo_DistanceTerm(image);
    Velmora_VIB* base = Velmora_Stereo_VolumeBase(image, nullptr);
    Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
    Velmora_VIB* greyStructure = RedOnly(structure);
    Velmora_VIB* greyBase = RedOnly(base);
    Velmora_VIB* greySubtract = RedOnly(subtract);
    for (int32_t trial = 0; trial < 6; ++trial) {
      Velmora_StereoParams p = StereoDefaults(c.w);
      p.structureAmount = int32_t(next(101)), p.distanceWeight = int32_t(next(101));
      p.brightnessWeight = int32_t(next(101)), p.blurredLumaSubtract = int32_t(next(101));
      p.lumaToVolume = lumas[trial], p.depthGamma = gammas[trial % 4];
      Velmora_VIB* volume = Velmora_Stereo_VolumeTerm(base, p.lumaToVolume);
      Velmora_VIB* want = Velmora_Stereo_Depth(image, structure, distance, volume, subtract, p);
      for (int32_t workers : {1, 3, 8}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        Velmora_VIB* got = Velmora_Stereo_GreyDepth(image, greyStructure, greyBase, greySubtract, p);
        ASSERT_EQ(got->green, nullptr);
        Velmora_VIB* full = Velmora_Stereo_FullPlanes(got);
        EXPECT_TRUE(SameRGB(full, want)) << c.w << "x" << c.h << " trial " << trial << " workers " << workers;
        for (Velmora_VIB* v : {got, full}) Velmora_VIB_Free(v);
      }
      Velmora_VIB_Workers_OverrideCount(0);
      for (Velmora_VIB* v : {volume, want}) Velmora_VIB_Free(v);
    }
    for (Velmora_VIB* v : {image, structure, distance, base, subtract, greyStructure, greyBase, greySubtract})
      Velmora_VIB_Free(v);
  }
}

// The terms the job keeps, made grey from the start, against the whole-image
// steps: each plane of the steps' term is the grey term's plane. Sizes from a
// pixel to a few dozen (the volume and subtract blurs vanish below 24 and 64
// columns and are wide past them), grey and coloured images, several workers.
TEST(StereoTerms, GreyTermsAreThePlanesOfTheSteps) {
  struct Case {
    int32_t w, h;
    bool grey;
    double base;
  } cases[] = {{53, 37, false, 1.6}, {130, 21, false, 1.6}, {67, 9, true, 2.3},
               {1, 13, false, 1.6},  {15, 1, false, 1.6},   {1, 1, true, 1.6}};
  auto samePlanes = [](const Velmora_VIB* grey, const Velmora_VIB* full) {
    const size_t n = Velmora_VIB_PlaneSamples(full);
    return grey && !grey->green && !grey->blue && grey->maxValue == full->maxValue &&
           std::equal(full->red, full->red + n, grey->red) && std::equal(full->green, full->green + n, grey->red) &&
           std::equal(full->blue, full->blue + n, grey->red);
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = StereoField(c.w, c.h);
    if (c.grey) Velmora_VIB_DesaturateMax(image);
    Velmora_VIB* structure = Velmora_Stereo_StructureMap(image, c.base, nullptr);
    Velmora_VIB* base = Velmora_Stereo_VolumeBase(image, nullptr);
    Velmora_VIB* subtract = Velmora_Stereo_SubtractBase(image, nullptr);
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* got[3] = {Velmora_Stereo_GreyStructureMap(image, c.base, nullptr),
                             Velmora_Stereo_GreyVolumeBase(image, nullptr),
                             Velmora_Stereo_GreySubtractBase(image, nullptr)};
      EXPECT_TRUE(samePlanes(got[0], structure)) << c.w << "x" << c.h << " workers " << workers;
      EXPECT_TRUE(samePlanes(got[1], base)) << c.w << "x" << c.h << " workers " << workers;
      EXPECT_TRUE(samePlanes(got[2], subtract)) << c.w << "x" << c.h << " workers " << workers;
      for (Velmora_VIB* v : got) Velmora_VIB_Free(v);
    }
    Velmora_VIB_Workers_OverrideCount(0);
    for (Velmora_VIB* v : {image, structure, base, subtract}) Velmora_VIB_Free(v);
  }
}

// Views written into a last run's views (full of other samples) are the new
// views; views of another size are refused and left as they were.
TEST(StereoViews, IntoHeldViewsAreTheNewViews) {
  struct Case {
    int32_t w, h, shift, convergence;
  } cases[] = {{37, 11, 5, 50}, {1, 9, 3, 0}, {64, 1, 4, 20}, {29, 17, 0, 100}};
  for (const Case& c : cases) {
    Velmora_VIB* image = StereoField(c.w, c.h);
    Velmora_VIB* depth = StereoField(c.w, c.h);
    for (int32_t i = 0; i < depth->stride * depth->height; ++i) depth->red[i] = Sample((i * 7919) % 1000) * (M / 1000);
    Velmora_VIB *wantLeft = nullptr, *wantRight = nullptr;
    Velmora_VIB_ParallaxViews(image, depth, c.shift, c.convergence, &wantLeft, &wantRight);
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* left = StereoField(c.w, c.h);
      Velmora_VIB* right = Velmora_VIB_Clone(depth);
      ASSERT_TRUE(Velmora_VIB_ParallaxViewsInto(image, depth, c.shift, c.convergence, left, right));
      EXPECT_TRUE(SameRGB(left, wantLeft)) << c.w << "x" << c.h << " workers " << workers;
      EXPECT_TRUE(SameRGB(right, wantRight)) << c.w << "x" << c.h << " workers " << workers;
      for (Velmora_VIB* v : {left, right}) Velmora_VIB_Free(v);
    }
    Velmora_VIB_Workers_OverrideCount(0);
    Velmora_VIB* other = StereoField(c.w + 1, c.h);
    Velmora_VIB* before = Velmora_VIB_Clone(other);
    Velmora_VIB* right = Velmora_VIB_Clone(image);
    EXPECT_FALSE(Velmora_VIB_ParallaxViewsInto(image, depth, c.shift, c.convergence, other, right));
    EXPECT_TRUE(SameRGB(other, before));
    for (Velmora_VIB* v : {image, depth, wantLeft, wantRight, other, before, right}) Velmora_VIB_Free(v);
  }
}

// The job's rendering from the depth map against the rendering of the eye
// views made first (the way the job rendered before): every mode, colour and
// grey images, grey and three-plane depth maps, odd sizes, images of several
// bands of rows (the anaglyphs are made band by band), rows with spare samples,
// a depth map of another size (black views) and several worker counts, sample
// for sample.
TEST(StereoRender, FromTheDepthIsTheRenderingOfTheViews) {
  struct Case {
    int32_t w, h, shift, convergence;
    bool greyImage, greyDepth, otherSizeDepth;
    int32_t spare;  // samples past the width in every row of the image and the depth
  } cases[] = {{37, 11, 5, 50, false, true, false, 0},  {1, 9, 3, 0, false, true, false, 0},
               {64, 1, 4, 20, true, false, false, 0},   {29, 17, 0, 100, true, true, false, 0},
               {30, 8, 6, 70, false, false, false, 0},  {13, 5, 2, 50, false, true, true, 0},
               {23, 300, 4, 30, false, true, false, 0}, {9, 257, 3, 60, true, false, true, 0},
               {19, 140, 3, 40, false, true, false, 3}, {8, 6, 2, 50, false, false, false, 8}};
  for (const Case& c : cases) {
    Velmora_VIB* image = StereoField(c.w + c.spare, c.h);
    if (c.greyImage) Velmora_VIB_DesaturateAverage(image);
    Velmora_VIB* depth = StereoField(c.w + c.spare + (c.otherSizeDepth ? 1 : 0), c.h);
    for (int32_t i = 0; i < depth->stride * depth->height; ++i) depth->red[i] = Sample((i * 7919) % 1000) * (M / 1000);
    image->width -= c.spare;
    depth->width -= c.spare;
    if (c.greyDepth) {
      Velmora_VIB* grey = RedOnly(depth);
      Velmora_VIB_Free(depth);
      depth = grey;
    }
    Velmora_StereoParams p = StereoDefaults(c.w);
    p.stereoMaxShift = c.shift, p.stereoConvergence = c.convergence;
    for (int32_t mode = -1; mode <= 6; ++mode) {
      p.stereoMode = mode;
      Velmora_VIB *left = nullptr, *right = nullptr;
      Velmora_VIB_ParallaxViews(image, depth, c.shift, c.convergence, &left, &right);
      Velmora_VIB* want = Velmora_Stereo_Render(image, left, right, depth, mode);
      for (int32_t workers : {1, 3, 8}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        Velmora_VIB* got = Velmora_Stereo_RenderFromDepth(image, depth, p);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " + std::to_string(mode) +
                                 " workers " + std::to_string(workers);
        if (!want) {
          EXPECT_EQ(got, nullptr) << what;
        } else {
          ASSERT_NE(got, nullptr) << what;
          EXPECT_EQ(got->width, want->width) << what;
          EXPECT_EQ(got->height, want->height) << what;
          EXPECT_EQ(got->bitsPerChannel, want->bitsPerChannel) << what;
          EXPECT_EQ(got->stride, want->stride) << what;
          EXPECT_TRUE(SameRGB(got, want)) << what;
        }
        Velmora_VIB_Free(got);
      }
      Velmora_VIB_Workers_OverrideCount(0);
      for (Velmora_VIB* v : {left, right, want}) Velmora_VIB_Free(v);
    }
    Velmora_VIB_Free(depth);
    Velmora_VIB_Free(image);
  }
}
