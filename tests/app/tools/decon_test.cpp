#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/filters/blur.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

TEST(DeconPsf, SyntheticSizesAndShape) {
  struct {
    int32_t model;
    double radius;
    int32_t size;
  } cases[] = {
      {1, 0.75, 5},   // int(3.0) + 1 = 4 is even: 5
      {4, 0.75, 7},   // int(6.0) = 6 is even: 7
      {1, 1.0, 5},    // int(4.0) + 1 = 5
      {2, 1.0, 9},    // int(8.0) = 8: 9
      {9, 1.3, 11},   // int(10.4) = 10: 11
      {1, 10.0, 41},  // the largest radius the slider gives
      {6, 10.0, 81},
  };
  Velmora_VIB* like = Velmora_VIB_New(1, 1);
  for (const auto& c : cases) {
    Velmora_VIB* psf = Velmora_Decon_SyntheticPSF(c.model, c.radius, like);
    ASSERT_NE(psf, nullptr);
    EXPECT_EQ(psf->width, c.size) << c.model << " r " << c.radius;
    EXPECT_EQ(psf->height, c.size);
    // Normalised, brightest in the centre, symmetric, grey.
    const int32_t h = c.size / 2;
    EXPECT_EQ(psf->red[Velmora_VIB_Index(psf, h, h)], M - 1);
    for (int32_t y = 0; y < c.size; ++y)
      for (int32_t x = 0; x < c.size; ++x) {
        const uint32_t i = Velmora_VIB_Index(psf, x, y);
        ASSERT_LE(psf->red[i], psf->red[Velmora_VIB_Index(psf, h, h)]);
        // The disc's sub-pixel grid starts at the pixels' corners: symmetric
        // to within one grid column.
        ASSERT_NEAR(double(psf->red[i]), double(psf->red[Velmora_VIB_Index(psf, c.size - 1 - x, y)]), double(M) / 64);
        ASSERT_EQ(psf->red[i], psf->blue[i]);
      }
    Velmora_VIB_Free(psf);
  }
  EXPECT_EQ(Velmora_Decon_SyntheticPSF(0, 0.75, like), nullptr);  // Gaussian: blurred instead
  Velmora_VIB_Free(like);
  EXPECT_EQ(Velmora_Decon_StarHalf(1), 7);
  EXPECT_EQ(Velmora_Decon_StarHalf(5), 10);
  EXPECT_EQ(Velmora_Decon_StarHalf(6), 13);
  EXPECT_DOUBLE_EQ(Velmora_Decon_MoffatExponent(4), 4.765);
}

TEST(DeconDering, ThresholdTables) {
  struct {
    int32_t amount;
    std::vector<int32_t> thresholds;
    int32_t firstSigma;
  } cases[] = {
      {50, {160, 133, 108, 85, 64, 45, 28, 13}, 8},
      {100, {64, 49, 36, 25, 16, 9, 4, 1}, 8},
      {0, {224, 186, 150, 116, 84, 54, 26}, 7},  // level 8 would be 264
  };
  for (const auto& c : cases) {
    int32_t sigma[8] = {}, threshold[8] = {};
    const int32_t n = Velmora_Decon_DeringThresholds(c.amount, sigma, threshold);
    ASSERT_EQ(n, int32_t(c.thresholds.size())) << c.amount;
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(threshold[k], c.thresholds[size_t(k)]) << c.amount << " level " << k;
      EXPECT_EQ(sigma[k], c.firstSigma - k);
    }
  }
}

// A black image with Gaussian stars of the given sigma (in the blur's sense:
// weight 2^(-d^2 / s^2)) at fractional positions on a faint background.
Velmora_VIB* StarField(int32_t w, int32_t h, const std::vector<std::pair<double, double>>& stars, double s) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 0.02;
      for (auto [sx, sy] : stars) v += 0.9 * std::pow(2.0, -((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (s * s));
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] = Sample(std::min(v, 0.99) * double(M));
    }
  return image;
}

TEST(DeconStar, CentroidRefinementAndNoStar) {
  Velmora_VIB* field = StarField(60, 50, {{30.3, 21.6}}, 1.5);
  struct {
    int32_t x, y, half;
  } clicks[] = {{28, 23, 7}, {33, 19, 10}, {30, 22, 13}};
  for (const auto& c : clicks) {
    int32_t x = c.x, y = c.y;
    ASSERT_TRUE(Velmora_Decon_RefineStar(field, &x, &y, c.half));
    EXPECT_EQ(x, 30) << c.x << "," << c.y;
    EXPECT_EQ(y, 22) << c.x << "," << c.y;
  }
  // A window with no light at all (outside the image, or black): no star,
  // the centre is left alone.
  Velmora_VIB* black = Velmora_VIB_New(40, 40);
  int32_t x = 20, y = 20;
  EXPECT_FALSE(Velmora_Decon_RefineStar(black, &x, &y, 7));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 20);
  x = -100, y = -100;
  EXPECT_FALSE(Velmora_Decon_RefineStar(field, &x, &y, 7));
  EXPECT_EQ(x, -100);
  EXPECT_EQ(Velmora_Decon_StarPSF(black, 20, 20, 7, 4, 0.75), nullptr);
  // A sampled star is re-centred: its PSF peaks in the middle.
  Velmora_VIB* psf = Velmora_Decon_StarPSF(field, 31, 21, 7, 0, 2.0);
  ASSERT_NE(psf, nullptr);
  EXPECT_EQ(psf->width, 15);
  Sample best = -1;
  int32_t bx = 0, by = 0;
  for (int32_t j = 0; j < 15; ++j)
    for (int32_t i = 0; i < 15; ++i)
      if (psf->red[Velmora_VIB_Index(psf, i, j)] > best) best = psf->red[Velmora_VIB_Index(psf, i, j)], bx = i, by = j;
  EXPECT_EQ(bx, 7);
  EXPECT_EQ(by, 7);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(black);
  Velmora_VIB_Free(field);
}

// --- The job on a hand-made state block ----------------------------------

struct DeconJob : testing::Test {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;

  // Linear data = the current image (so the transfer keeps the deconvolved
  // values), full mask, whole-image box, the tool's defaults.
  void Setup(Velmora_VIB* image) {
    state->hImage = image;
    d.hDeconLinear = Velmora_VIB_Clone(image);
    d.hDeconLinearChroma = Velmora_VIB_Clone(image);
    state->hMask = Velmora_VIB_New(image->width, image->height);
    const size_t n = size_t(image->stride) * size_t(image->height);
    for (size_t i = 0; i < n; ++i) state->hMask->red[i] = state->hMask->green[i] = state->hMask->blue[i] = M;
    SetBox(0, 0, image->width, image->height);
    d.deconPsfRadius = 0.75;
    d.deconIterations = 11;
    d.deconSnrWeight = 1.0;
    d.deconDeringFuzz = 0.5;
    d.deconDeringAmount = 0;
    d.deconPsfModel = 4;
  }
  void SetBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    d.deconJobBox[0] = x0, d.deconJobBox[1] = y0, d.deconJobBox[2] = x1, d.deconJobBox[3] = y1;
    d.bDeconJobBoxChanged = 1;
  }
  void Run() {
    Velmora_VIB_Free(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobTracking);
    Application_Velmora_OrbDecon_ProcessThread(state);
  }
  ~DeconJob() override {
    for (Velmora_VIB* image : {state->hImage, state->hMask, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                               d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(image);
    std::free(d.deconRatioMap);
    std::free(state);
  }
};

// Full width at half maximum of the star at (cx, cy) of the red plane over
// the background at distance r: the half-peak crossings, interpolated
// linearly, along its row and its column, averaged.
double Fwhm(const Velmora_VIB* image, int32_t cx, int32_t cy, int32_t r) {
  auto at = [&](int32_t x, int32_t y) { return double(image->red[Velmora_VIB_Index(image, x, y)]); };
  const double bg = at(cx + r, cy), half = bg + (at(cx, cy) - bg) / 2;
  double width = 0;
  for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}})
    for (int side : {-1, 1}) {
      int32_t k = 0;
      while (k < r && at(cx + side * (k + 1) * dx, cy + side * (k + 1) * dy) > half) ++k;
      const double inner = at(cx + side * k * dx, cy + side * k * dy);
      const double outer = at(cx + side * (k + 1) * dx, cy + side * (k + 1) * dy);
      width += k + (inner - half) / (inner - outer);
    }
  return width / 2;
}

TEST_F(DeconJob, SharpensStarsBlurredByAKnownGaussian) {
  const std::vector<std::pair<double, double>> stars = {{20, 20}, {60, 22}, {38, 50}, {80, 60}};
  Velmora_VIB* sharp = StarField(100, 80, stars, 1.2);
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(sharp, nullptr, nullptr, 1.5);
  Setup(blurred);
  struct {
    int32_t source, model;
    double radius;
    int32_t starX, starY;
  } cases[] = {
      {0, 0, 1.5, 0, 0},    // the known Gaussian, blurred with its sigma
      {0, 4, 2.0, 0, 0},    // Moffat 4.765, 17 x 17 taps: through the FFT
      {1, 0, 3.0, 61, 21},  // sampled from a star, windowed
  };
  for (const auto& c : cases) {
    d.deconPsfSource = c.source, d.deconPsfModel = c.model, d.deconPsfRadius = c.radius;
    d.deconJobStarX = c.starX, d.deconJobStarY = c.starY;
    Run();
    ASSERT_NE(d.hDeconJobResult, nullptr);
    double before = 0, after = 0, original = 0;
    for (auto [x, y] : stars) {
      original += Fwhm(sharp, int32_t(x), int32_t(y), 8) / 4;
      before += Fwhm(blurred, int32_t(x), int32_t(y), 8) / 4;
      after += Fwhm(d.hDeconJobResult, int32_t(x), int32_t(y), 8) / 4;
    }
    // Measured here: original 2.50, blurred 3.83 pixels; deconvolved 3.21 .. 3.35
    // (2.79 .. 3.02 without the SNR weighting).
    EXPECT_LT(std::fabs(after - original), std::fabs(before - original) * 0.75)
        << "source " << c.source << " model " << c.model << ": original " << original << ", blurred " << before
        << ", deconvolved " << after;
    EXPECT_EQ(d.deconSnrSteps, 10);           // never after the last iteration
    EXPECT_NE(d.hDeconJobTracking, nullptr);  // whole-image box
  }
  Velmora_VIB_Free(sharp);
}

TEST_F(DeconJob, UnchangedParametersPasteTheCachedBox) {
  Setup(StarField(40, 30, {{12, 10}, {30, 20}}, 1.5));
  SetBox(30, 25, 10, 5);  // dragged up and left
  Run();
  ASSERT_NE(d.hDeconJobResult, nullptr);
  EXPECT_EQ(d.hDeconJobTracking, nullptr);  // not the whole image
  EXPECT_EQ(d.bDeconJobBoxChanged, 0);
  ASSERT_NE(d.hDeconBoxCache, nullptr);
  ASSERT_EQ(d.hDeconBoxCache->width, 20);
  ASSERT_EQ(d.hDeconBoxCache->height, 20);
  // Nothing changed: the cache (marked here) goes into a fresh copy of the
  // current image without any deconvolution.
  Velmora_VIB_Clear(d.hDeconBoxCache);
  state->hImage->red[0] = 12345;
  Run();
  ASSERT_NE(d.hDeconJobResult, nullptr);
  EXPECT_EQ(d.hDeconJobResult->red[0], 12345);
  EXPECT_EQ(d.hDeconJobResult->red[Velmora_VIB_Index(d.hDeconJobResult, 10, 5)], 0);
  EXPECT_EQ(d.hDeconJobResult->green[Velmora_VIB_Index(d.hDeconJobResult, 29, 24)], 0);
  EXPECT_NE(d.hDeconJobResult->green[Velmora_VIB_Index(d.hDeconJobResult, 30, 24)], 0);
  // One parameter changed: computed again.
  d.deconIterations = 3;
  Run();
  EXPECT_NE(d.hDeconJobResult->red[Velmora_VIB_Index(d.hDeconJobResult, 12, 10)], 0);
  EXPECT_EQ(d.deconSnrSteps, 2);
  EXPECT_EQ(d.deconLastIterations, 3);
  // A cancelled run gives nothing and keeps the last values.
  d.deconIterations = 5;
  state->bCancelRequested = 1;
  Run();
  EXPECT_EQ(d.hDeconJobResult, nullptr);
  EXPECT_EQ(d.deconLastIterations, 3);
  state->bCancelRequested = 0;
  // A box without area: no output.
  SetBox(5, 5, 5, 20);
  Run();
  EXPECT_EQ(d.hDeconJobResult, nullptr);
}

TEST_F(DeconJob, OneIterationRunsNoSnrStep) {
  Setup(StarField(32, 32, {{16, 16}}, 1.5));
  d.deconIterations = 1;
  Run();
  EXPECT_EQ(d.deconSnrSteps, 0);
  Velmora_VIB* strong = Velmora_VIB_Clone(d.hDeconJobResult);
  d.deconSnrWeight = 0;  // other weight: same result, as the step never ran
  Run();
  for (int32_t i = 0; i < 32 * 32; ++i) ASSERT_EQ(strong->red[i], d.hDeconJobResult->red[i]);
  Velmora_VIB_Free(strong);
}

TEST_F(DeconJob, DeringingKeepsBrightPeaksFromDarkHalos) {
  // A fat, flat-topped star: deconvolution rings around it; de-ringing keeps
  // the pixels of its mask from ending darker than the linear data.
  Velmora_VIB* image = StarField(48, 48, {{24, 24}}, 4.0);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] = std::min(image->red[i], M / 2);
    }
  Setup(image);
  d.deconPsfModel = 9, d.deconPsfRadius = 2.0, d.deconIterations = 21;
  Run();
  Velmora_VIB* plain = Velmora_VIB_Clone(d.hDeconJobResult);
  d.deconDeringAmount = 100, d.deconDeringFuzz = 4.0;
  Run();
  ASSERT_NE(d.hDeconDeringMask, nullptr);
  int64_t darkerPlain = 0, darkerDering = 0;
  for (int32_t i = 0; i < 48 * 48; ++i) {
    darkerPlain += std::max<int64_t>(0, int64_t(state->hImage->red[i]) - plain->red[i]);
    darkerDering += std::max<int64_t>(0, int64_t(state->hImage->red[i]) - d.hDeconJobResult->red[i]);
  }
  EXPECT_LT(darkerDering, darkerPlain);
  Velmora_VIB_Free(plain);
}

}  // namespace

namespace {

// A noisy field with a fat, flat-topped star and two small ones.
Velmora_VIB* NoisyStars(int32_t w, int32_t h, uint32_t seed) {
  Velmora_VIB* image = StarField(w, h, {{10.2, 9.7}, {w - 11.5, 15.1}, {w / 2.0, h - 9.0}}, 1.6);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        planes[c][i] = std::min<Sample>(M, planes[c][i] / (c + 1) + Sample(double(seed >> 20) * double(M) / 80000.0));
      }
    }
  return image;
}

}  // namespace

// A chain of runs over the tool's settings (boxes, de-ringing, PSF models and
// sources, range modes, SNR weighting), each fingerprinted against the
// values the job gave before it was reorganised for speed and memory.
TEST_F(DeconJob, ResultsOfRunChainsStayTheSame) {
  Setup(NoisyStars(47, 37, 3));
  d.deconIterations = 3;
  // The current image differs from the linear data: a gamma of 0.5, so the
  // transfer and the ratio map do real work.
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(state->hImage); ++i)
    for (Sample* p : {state->hImage->red, state->hImage->green, state->hImage->blue})
      p[i] = Sample(std::sqrt(double(p[i]) / double(M)) * double(M));
  struct Step {
    const char* what;
    void (*change)(DeconJob&);
    uint64_t result, tracking;
  };
  const Step steps[] = {
      {"defaults", [](DeconJob&) {}, 0xc26d2363ab35cc18u, 0x17a37b1d06f4ae8eu},
      {"de-ringing", [](DeconJob& t) { t.d.deconDeringAmount = 50, t.d.deconDeringFuzz = 4.0; }, 0x10de2197e820ca5au,
       0x25ca57ed1a3abaa4u},
      {"partial box", [](DeconJob& t) { t.SetBox(40, 30, 8, 5); }, 0xd19c5c2f6eafbf8eu, 0x0000000000000000u},
      {"more iterations", [](DeconJob& t) { t.d.deconIterations = 4; }, 0x73b6505faa05b419u, 0x0000000000000000u},
      {"unchanged", [](DeconJob&) {}, 0x73b6505faa05b419u, 0x0000000000000000u},
      {"box past the edge", [](DeconJob& t) { t.SetBox(30, 20, 60, 50); }, 0x332db8cb60dba1fdu, 0x0000000000000000u},
      {"whole, de-ring 100", [](DeconJob& t) { t.SetBox(0, 0, 47, 37), t.d.deconDeringAmount = 100; },
       0x0953e7ec84f5868du, 0xd911c6b950d8b181u},
      {"Gaussian, scaled range", [](DeconJob& t) { t.d.deconPsfModel = 0, t.d.deconRangeMode = 1; },
       0x531438a874e5e756u, 0x0833b3aecccec780u},
      {"disc, SNR weight", [](DeconJob& t) { t.d.deconPsfModel = 1, t.d.deconSnrWeight = 0.75; }, 0xf67c366476df854fu,
       0x0e526bf7cd03656du},
      {"wide Moffat", [](DeconJob& t) { t.d.deconPsfModel = 9, t.d.deconPsfRadius = 2.5, t.d.deconRangeMode = 0; },
       0xa5bd262029987c14u, 0x395d8d85f105f172u},
      {"star", [](DeconJob& t) { t.d.deconPsfSource = 1, t.d.deconJobStarX = 10, t.d.deconJobStarY = 10; },
       0x26817ff09bead9f7u, 0x0aae1a5a93e0a6b4u},
      {"dynamic star", [](DeconJob& t) { t.d.deconPsfSource = 5, t.d.deconDeringFuzz = 2.0; }, 0x981e6d5e5d4e57aeu,
       0x9c0f4c5aed53646cu},
      {"no mask", [](DeconJob& t) { Velmora_VIB_Clear(t.state->hMask), t.d.deconIterations = 2; }, 0x7f859db634b40201u,
       0x1fc6f5a1e4415dd4u},
      {"grey", [](DeconJob& t) { t.d.bDeconGrey = 1, t.d.deconDeringAmount = 0; }, 0xa4c67aad723210efu,
       0x1fc6f5a1e4415dd4u},
  };
  for (const Step& s : steps) {
    s.change(*this);
    Run();
    if (sizeof(Sample) != 8) continue;  // the fingerprints were taken on the 64-bit build
    EXPECT_EQ(ImageHash(d.hDeconJobResult), s.result) << s.what;
    EXPECT_EQ(ImageHash(d.hDeconJobTracking), s.tracking) << s.what;
  }
}

// What a job asks of the free memory before it starts: the whole de-ringing
// mask only when it is rebuilt, the box's planes only when it is recomputed,
// and always the output; on a 24-megapixel image a whole-image run needs
// several gigabytes, a 1500 x 1000 preview box much less.
TEST(DeconMemory, JobBytesFollowWhatTheJobBuilds) {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  state->hImage = Velmora_VIB_NewNoAllocate(6000, 4000);  // header only: no planes
  const uint64_t s = sizeof(Sample), n = 6000ull * 4000ull, p = 1500ull * 1000ull;
  d.deconDeringAmount = 50, d.deconDeringFuzz = 4.0, d.deconIterations = 11;
  d.deconJobBox[2] = 6000, d.deconJobBox[3] = 4000, d.bDeconJobBoxChanged = 1;
  EXPECT_EQ(Velmora_Decon_JobBytes(state), s * 8 * n);  // the mask's and the box's planes alike
  d.deconLastDeringAmount = 50, d.deconLastDeringFuzz = 4.0;
  d.hDeconDeringMask = state->hImage;                   // (stands for a kept mask)
  EXPECT_EQ(Velmora_Decon_JobBytes(state), s * 8 * n);  // the box is recomputed
  d.deconLastSnrWeight = d.deconSnrWeight, d.deconLastIterations = d.deconIterations, d.bDeconJobBoxChanged = 0;
  EXPECT_EQ(Velmora_Decon_JobBytes(state), s * 7 * n);  // the whole box becomes the result
  d.hDeconDeringMask = nullptr;
  d.deconJobBox[0] = 2250, d.deconJobBox[1] = 1500, d.deconJobBox[2] = 3750, d.deconJobBox[3] = 2500;
  EXPECT_EQ(Velmora_Decon_JobBytes(state), s * 8 * n);  // the mask is rebuilt
  d.hDeconDeringMask = state->hImage;
  EXPECT_EQ(Velmora_Decon_JobBytes(state), s * (3 * n + 6 * p));  // the output
  d.hDeconDeringMask = nullptr;
  Velmora_VIB_Free(state->hImage);
  std::free(state);
}
