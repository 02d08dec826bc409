// The second denoiser's image work: the gain law, the box, the preview
// shading and the support map at its widest scale.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app_fixture.h"
#include "image/tone/tone.h"
#include "tool_test_support.h"
#include "tools/denoise2/denoise2.h"

namespace {

typedef Velmora_VIB_Sample Sample;

double QOf(int32_t lvs1) {
  const double blend = (100.0 - lvs1) * (100.0 - lvs1) * 0.01;
  return (blend * 0.01) * (blend * 0.01) * 100;
}

}  // namespace

TEST(Denoise2Law, SRGBModulationAndBlend) {
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(0), 0);
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(0.002f), 12.92f * 0.002f);
  EXPECT_FLOAT_EQ(Velmora_Denoise2_SRGB(-0.5f), 12.92f * -0.5f);
  EXPECT_NEAR(Velmora_Denoise2_SRGB(1), 1.0f, 1e-6);
  // Gain 1 (no more contrast than the linear data): weight 0, the luminance stays.
  EXPECT_FLOAT_EQ(Velmora_Denoise2_Modulation(1, 0, 0), 0);
  EXPECT_EQ(Velmora_Denoise2_Blend(1000, 5000, Velmora_Denoise2_Modulation(1, 0, 0), QOf(0)), 1000);
  // Full support at a pixel: ln 0, no smoothing there.
  EXPECT_EQ(Velmora_Denoise2_Blend(1000, 5000, Velmora_Denoise2_Modulation(8, M, M), QOf(0)), 1000);
  // Half support halves the gain before the logarithm.
  EXPECT_FLOAT_EQ(Velmora_Denoise2_Modulation(8, M / 2, M),
                  Velmora_Denoise2_SRGB(std::log((1 - float(M / 2) / M) * 8)));
  EXPECT_DOUBLE_EQ(QOf(100), 0);
  EXPECT_DOUBLE_EQ(QOf(0), 100);
  EXPECT_NEAR(QOf(58), std::pow(42.0, 4) / 1e6, 1e-9);
  struct Case {
    Sample Y, Yd;
    float m;
    double Q;
    Sample out;
  } cases[] = {
      {1000, 5000, 50, 0, 1000},     // LvS1 at 100: Q = 0, nothing denoised
      {1000, 5000, 200, 100, 5000},  // weight at or above Q: the denoised luminance
      {1000, 5000, 25, 100, 2000},   // a quarter of the way
      {1000, 5000, 0, 100, 1000},   {1000, 5000, -3, 100, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(Velmora_Denoise2_Blend(c.Y, c.Yd, c.m, c.Q), c.out) << c.m << " " << c.Q;
}

TEST(Denoise2Box, EitherDragDirectionAndShading) {
  struct Case {
    int32_t corners[4];
    int32_t x0, y0, w, h;
  } cases[] = {{{2, 3, 10, 8}, 2, 3, 8, 5},
               {{10, 8, 2, 3}, 2, 3, 8, 5},
               {{5, 5, 5, 5}, 5, 5, 0, 0},
               {{0, 0, 16, 12}, 0, 0, 16, 12}};
  for (const Case& c : cases) {
    int32_t x0, y0, w, h;
    Velmora_Denoise2_Box(c.corners, &x0, &y0, &w, &h);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(y0, c.y0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  Velmora_VIB* image = Velmora_VIB_NewNoClear(16, 12);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) image->red[i] = image->green[i] = image->blue[i] = 400;
  const int32_t box[4] = {10, 8, 2, 3};
  Velmora_VIB* dark = Velmora_VIB_Clone(image);
  Velmora_Denoise2_Shade(dark, box, false);
  Velmora_VIB* tint = Velmora_VIB_Clone(image);
  Velmora_Denoise2_Shade(tint, box, true);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const bool closed = x >= 2 && x <= 10 && y >= 3 && y <= 8;  // the darkening leaves the closed box
      const bool open = x >= 2 && x < 10 && y >= 3 && y < 8;      // the tint fills the open one
      EXPECT_EQ(dark->red[i], closed ? 400 : 300) << x << "," << y;
      EXPECT_EQ(dark->green[i], closed ? 400 : 300);
      EXPECT_EQ(tint->green[i], open ? (3 * 400 + M) / 4 : 400) << x << "," << y;
      EXPECT_EQ(tint->red[i], 400);
    }
  for (Velmora_VIB* v : {image, dark, tint}) Velmora_VIB_Free(v);
}

TEST(Denoise2Support, WidestScaleFinishesNormalisedAndCancels) {
  // Base 5: blurs up to sigma 5^6 = 15625, far wider than the image.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(64, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] =
          ((x - 20) * (x - 20) + (y - 30) * (y - 30) < 30) ? M - 1 : M / 50;
    }
  for (double base : {1.6, 5.0}) {
    Velmora_VIB* map =
        Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB_Clone(image), image, nullptr, 3, base);
    ASSERT_NE(map, nullptr);
    Sample lo = M, hi = 0;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(map); ++i) {
      lo = std::min(lo, map->red[i]);
      hi = std::max(hi, map->red[i]);
      ASSERT_EQ(map->red[i], map->green[i]);
    }
    EXPECT_EQ(lo, 0) << base;
    EXPECT_GE(hi, M - 1) << base;
    // The disc stands out of the flat field.
    EXPECT_GT(map->red[Velmora_VIB_Index(map, 20, 30)], map->red[Velmora_VIB_Index(map, 60, 5)]) << base;
    Velmora_VIB_Free(map);
  }
  Velmora_State state{};
  state.bCancelRequested = 1;
  Velmora_VIB* cancelled =
      Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB_Clone(image), image, &state, 3, 2);
  ASSERT_NE(cancelled, nullptr);  // returned, not normalised
  Velmora_VIB_Free(cancelled);
  Velmora_VIB_Free(image);
}

namespace {

// A small noisy star field: a pseudo-random background with a few stars.
Velmora_VIB* NoisyField(int32_t w, int32_t h, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (Sample* p : planes) {
        seed = seed * 1664525u + 1013904223u;
        const double star = std::exp(-((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2)) / 6.0) +
                            0.5 * std::exp(-((x - 2 * w / 3) * (x - 2 * w / 3) + (y - h / 4) * (y - h / 4)) / 3.0);
        p[i] = Sample(double(M) * (0.05 + 0.9 * star) + double(seed >> 20) * double(M) / 40000.0);
      }
    }
  return image;
}

}  // namespace

// The job's outputs and kept maps over a chain of runs (first run, slider
// changes that reuse the caches, a new box, a box reaching past the image,
// the plain mode, a mono image), fingerprinted against the values the job
// gave before it was reorganised for speed and memory.
TEST(Denoise2Job, ResultsOfRunChainsStayTheSame) {
  struct Step {
    const char* what;
    void (*change)(Velmora_Denoise2Params&);
    uint64_t output[2], support[2];  // colour, mono
  };
  const Step steps[] = {
      {"first run",
       [](Velmora_Denoise2Params&) {},
       {0x1077adebc6295474u, 0x2510614e18b82fb4u},
       {0xca7de43d6ac73784u, 0x917f787fc4b658e4u}},
      {"luma smoothing",
       [](Velmora_Denoise2Params& p) { p.lumaSmoothing = 3.0; },
       {0x1c9082c7bb47c6d6u, 0x1b201ebc556cf6dau},
       {0xca7de43d6ac73784u, 0x917f787fc4b658e4u}},
      {"blend amount",
       [](Velmora_Denoise2Params& p) { p.blendAmount = 20.0; },
       {0xf3c56170274c2828u, 0x388f147d61beb256u},
       {0xca7de43d6ac73784u, 0x917f787fc4b658e4u}},
      {"chroma smoothing",
       [](Velmora_Denoise2Params& p) { p.chromaSmoothing = 1.25; },
       {0x3ced96876c109cd4u, 0x388f147d61beb256u},
       {0xca7de43d6ac73784u, 0x917f787fc4b658e4u}},
      {"support gamma",
       [](Velmora_Denoise2Params& p) { p.supportGamma = 1.5; },
       {0x0848eb00c6e2289eu, 0x3ffaaf9036b67313u},
       {0x32d553f50e9d9209u, 0x59109b6921d82c1cu}},
      {"grow passes and base",
       [](Velmora_Denoise2Params& p) { p.supportGrowPasses = 1, p.supportScaleBase = 1.7; },
       {0xe909bcac87988729u, 0xcd3c8b3700ac8013u},
       {0x8a07381f9adcbabeu, 0x1314d12dbc392d9fu}},
      {"box",
       [](Velmora_Denoise2Params& p) {
         p.jobBox[0] = 40, p.jobBox[1] = 30, p.jobBox[2] = 9, p.jobBox[3] = 4, p.bJobBoxChanged = 1;
       },
       {0x2e9682184aad3253u, 0x8eb45a143b2668a5u},
       {0xba7d5ba5daca8678u, 0xbc2339212bc6a336u}},
      {"box past the image",
       [](Velmora_Denoise2Params& p) {
         p.jobBox[0] = 30, p.jobBox[1] = 20, p.jobBox[2] = 70, p.jobBox[3] = 55, p.bJobBoxChanged = 1;
       },
       {0xf02d491ee1d229a4u, 0x50f5211e025c7578u},
       {0x45014062634e8df1u, 0x6c7c47e3198e28e3u}},
      {"plain mode",
       [](Velmora_Denoise2Params& p) { p.denoiseMode = 0; },
       {0xb28ee2cb3db00b74u, 0xe94d79616da943e3u},
       {0x45014062634e8df1u, 0x6c7c47e3198e28e3u}},
      {"no chroma smoothing",
       [](Velmora_Denoise2Params& p) { p.chromaSmoothing = 0.5, p.denoiseMode = 1; },
       {0xf02d491ee1d229a4u, 0x50f5211e025c7578u},
       {0x45014062634e8df1u, 0x6c7c47e3198e28e3u}},
  };
  for (int mono = 0; mono < 2; ++mono) {
    Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
    Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
    state->bMono = uint8_t(mono);
    d.hDenoiseLinearRef = NoisyField(57, 43, 7u + uint32_t(mono));
    state->hImage = Velmora_VIB_Clone(d.hDenoiseLinearRef);
    Velmora_VIB_GammaCorrect_RGB(state->hImage, 0.4);
    Velmora_Denoise2Params& p = d.params;
    p.jobBox[2] = 57, p.jobBox[3] = 43, p.bJobBoxChanged = 1;
    p.blendAmount = 42.0 * 42.0 * 0.01, p.supportScaleBase = 2.0, p.lumaSmoothing = 0.75, p.supportGamma = 2.2;
    p.chromaSmoothing = 0.75, p.supportGrowPasses = 3, p.denoiseMode = 1;
    for (const Step& s : steps) {
      s.change(p);
      Application_Velmora_OrbDenoise2_ProcessThread(state);
      d.lastRun = p;
      p.bJobBoxChanged = 0;
      if (sizeof(Sample) != 8) continue;  // the fingerprints were taken on the 64-bit build
      EXPECT_EQ(ImageHash(d.hDenoiseJobOutput), s.output[mono]) << s.what << ", mono " << mono;
      ASSERT_NE(d.hDenoiseSupportMap, nullptr) << s.what;
      const Velmora_VIB support = Velmora_Denoise2_SupportAsRGB(d.hDenoiseSupportMap);
      EXPECT_EQ(ImageHash(&support), s.support[mono]) << s.what << ", mono " << mono;
    }
    for (Velmora_VIB* v :
         {state->hImage, d.hDenoiseLinearRef, d.hDenoiseJobOutput, d.hDenoiseChromaRef, d.hDenoiseSupportMap})
      Velmora_VIB_Free(v);
    std::free(d.pDenoiseGainMap);
    std::free(d.pDenoiseModulation);
    std::free(state);
  }
}

// What a run asks of the free memory before it starts: the whole-image gain
// map on the first run, then the box's planes (and a copy of the image when
// the box does not cover it).
TEST(Denoise2Memory, JobBytesFollowWhatTheJobBuilds) {
  Velmora_State state{};
  Velmora_OrbDenoise2_State& d = state.tools.OrbDenoise2;
  state.hImage = Velmora_VIB_NewNoAllocate(6000, 4000);  // header only: no planes
  const uint64_t s = sizeof(Sample), n = 6000ull * 4000ull, p = 600ull * 400ull;
  d.params.jobBox[2] = 6000, d.params.jobBox[3] = 4000;
  EXPECT_EQ(Velmora_Denoise2_JobBytes(&state), 14 * s * n + 4 * n);
  d.params.jobBox[0] = 100, d.params.jobBox[1] = 100, d.params.jobBox[2] = 700, d.params.jobBox[3] = 500;
  EXPECT_EQ(Velmora_Denoise2_JobBytes(&state), 4 * s * n + 4 * n);  // the gain map outweighs the box
  float gain = 1;
  d.pDenoiseGainMap = &gain;  // (stands for a kept map)
  EXPECT_EQ(Velmora_Denoise2_JobBytes(&state), 14 * s * p + 4 * p + 3 * s * n);
  d.pDenoiseGainMap = nullptr;
  Velmora_VIB_Free(state.hImage);
}
