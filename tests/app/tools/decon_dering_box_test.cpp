// The de-ringing mask of a preview box against the spread of the whole mask
// (the way every box was served before), and the job on a box with the mask
// built for the box against the job on the same box after a whole-image run
// (which keeps the spread whole mask): the same bits, on grey and colour
// inputs of odd sizes, boxes inside, on and past the borders, and several
// worker counts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/colour/channel_inherit.h"
#include "image/core/workers.h"
#include "image/geometry/crop_bin.h"
#include "image/masks/mask_builders.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Stars on a noisy background; grey: R = G = B.
Velmora_VIB* DeringBoxField(int32_t w, int32_t h, bool grey, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  const double stars[3][2] = {{w * 0.3, h * 0.35}, {w * 0.7, h * 0.6}, {w - 3.5, 2.5}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 0.03;
      for (const auto& s : stars) {
        const double d2 = (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
        v += (d2 < 9 ? 0.5 : 0.9) * std::exp2(-d2 / 4.0);
      }
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(seed >> 20) / 4096.0 * 0.05;
        planes[c][i] = Sample(std::min(0.99, v / (grey ? 1 : c + 1) + noise) * double(M));
      }
      if (grey) image->green[i] = image->blue[i] = image->red[i];
    }
  return image;
}

// A job state on the image: linear data the image itself, the current image
// a gamma of it, full user mask, de-ringing on.
struct DeringBoxJob {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;

  DeringBoxJob(const Velmora_VIB* image, double fuzz) {
    state->hImage = Velmora_VIB_Clone(image);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(state->hImage); ++i)
      for (Sample* p : {state->hImage->red, state->hImage->green, state->hImage->blue})
        p[i] = Sample(std::sqrt(double(p[i]) / double(M)) * double(M));
    d.hDeconLinear = Velmora_VIB_Clone(image);
    d.hDeconLinearChroma = Velmora_VIB_Clone(image);
    state->hMask = Velmora_VIB_New(image->width, image->height);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(state->hMask); ++i)
      state->hMask->red[i] = state->hMask->green[i] = state->hMask->blue[i] = M;
    d.deconPsfRadius = 0.75, d.deconIterations = 3, d.deconSnrWeight = 1.0, d.deconPsfModel = 4;
    d.deconDeringAmount = 50, d.deconDeringFuzz = fuzz;
  }
  void Run(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    d.deconJobBox[0] = x0, d.deconJobBox[1] = y0, d.deconJobBox[2] = x1, d.deconJobBox[3] = y1;
    d.bDeconJobBoxChanged = 1;
    Velmora_VIB_Free(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobTracking);
    Application_Velmora_OrbDecon_ProcessThread(state);
  }
  ~DeringBoxJob() {
    for (Velmora_VIB* image : {state->hImage, state->hMask, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                               d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(image);
    std::free(d.deconRatioMap);
    std::free(state);
  }
};

bool SameImage(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height || a->maxValue != b->maxValue) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

struct DeringBoxCase {
  int32_t w, h;
  bool grey;
  double fuzz;
  int32_t workers;
};
const DeringBoxCase kDeringBoxCases[] = {
    {47, 37, false, 4.0, 1}, {47, 37, true, 4.0, 3},  {31, 53, false, 2.0, 8},
    {64, 21, true, 7.0, 2},  {47, 37, false, 0.0, 5},
};

// Boxes of a w x h image: inside, on each border, past the corners, wholly
// outside, one pixel, the whole image.
std::vector<std::array<int32_t, 4>> DeringBoxes(int32_t w, int32_t h) {
  return {{5, 4, 20, 15},        {0, 3, 9, h - 2}, {w - 7, 0, w, 11},
          {2, h - 6, w - 3, h},  {-5, -4, 8, 6},   {w - 6, h - 5, w + 9, h + 7},
          {w + 2, 3, w + 9, 10}, {11, 12, 12, 13}, {0, 0, w, h},
          {-3, -3, w + 3, h + 3}};
}

TEST(DeconDeringBox, BoxMaskIsTheCropOfTheSpreadWholeMask) {
  for (const DeringBoxCase& c : kDeringBoxCases) {
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_VIB* image = DeringBoxField(c.w, c.h, c.grey, 7);
    DeringBoxJob job(image, c.fuzz);
    job.Run(3, 3, 9, 9);  // a box: the mask is kept before its spread
    ASSERT_NE(job.d.hDeconDeringMask, nullptr);
    ASSERT_EQ(job.d.bDeconDeringUnspread, 1);
    const Velmora_VIB* unspread = job.d.hDeconDeringMask;
    // The reference: the whole mask spread, as the whole-image job does.
    Velmora_VIB* whole = Velmora_VIB_NewNoClear(unspread->width, unspread->height);
    whole->bitsPerChannel = unspread->bitsPerChannel, whole->maxValue = unspread->maxValue;
    for (int32_t y = 0; y < whole->height; ++y)
      std::memcpy(whole->red + Velmora_VIB_Index(whole, 0, y), unspread->red + Velmora_VIB_Index(unspread, 0, y),
                  size_t(whole->width) * sizeof(Sample));
    Sample* spread = Velmora_VIB_MaskShrinkAndFeatherBounds(whole, int(c.fuzz));
    Velmora_VIB_PlaneFree(whole->red);
    whole->red = spread;
    Velmora_VIB_Channel_RedToAll(whole);
    for (const auto& b : DeringBoxes(c.w, c.h)) {
      const int32_t bw = b[2] - b[0], bh = b[3] - b[1];
      Velmora_VIB* expected = Velmora_VIB_Crop(whole, b[0], b[1], bw, bh);
      Velmora_VIB* got = Velmora_Decon_DeringBoxMask(unspread, b[0], b[1], bw, bh, int(c.fuzz));
      EXPECT_TRUE(SameImage(expected, got))
          << c.w << "x" << c.h << " fuzz " << c.fuzz << " workers " << c.workers << " box " << b[0] << "," << b[1];
      Velmora_VIB_Free(expected);
      Velmora_VIB_Free(got);
    }
    Velmora_VIB_Free(whole);
    Velmora_VIB_Free(image);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

TEST(DeconDeringBox, BoxJobMatchesTheJobAfterAWholeImageRun) {
  for (const DeringBoxCase& c : kDeringBoxCases) {
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_VIB* image = DeringBoxField(c.w, c.h, c.grey, 11);
    DeringBoxJob fresh(image, c.fuzz), after(image, c.fuzz);
    after.Run(0, 0, c.w, c.h);  // keeps the spread whole mask
    ASSERT_EQ(after.d.bDeconDeringUnspread, 0);
    for (const auto& b : DeringBoxes(c.w, c.h)) {
      if (b[0] == 0 && b[1] == 0 && b[2] == c.w && b[3] == c.h) continue;  // the run above
      fresh.d.deconLastDeringAmount = 0;                                   // rebuilt for the box
      fresh.Run(b[0], b[1], b[2], b[3]);
      after.Run(b[0], b[1], b[2], b[3]);
      ASSERT_EQ(fresh.d.bDeconDeringUnspread, 1);
      EXPECT_TRUE(SameImage(fresh.d.hDeconJobResult, after.d.hDeconJobResult))
          << c.w << "x" << c.h << " fuzz " << c.fuzz << " workers " << c.workers << " box " << b[0] << "," << b[1];
    }
    // Back to the whole image from the kept box form: spread in place, the
    // same result and tracking image as the first whole-image run.
    after.Run(0, 0, c.w, c.h);
    fresh.Run(0, 0, c.w, c.h);
    EXPECT_EQ(fresh.d.bDeconDeringUnspread, 0);
    EXPECT_TRUE(SameImage(fresh.d.hDeconJobResult, after.d.hDeconJobResult));
    EXPECT_TRUE(SameImage(fresh.d.hDeconJobTracking, after.d.hDeconJobTracking));
    Velmora_VIB_Free(image);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

// Another amount or fuzz on a box reuses the equalised peaks the kept mask
// holds: the same results as a job that starts at those settings.
TEST(DeconDeringBox, NewAmountOnABoxMatchesAFreshJob) {
  struct {
    int32_t amount;
    double fuzz;
    bool whole;
  } steps[] = {{100, 4.0, false}, {25, 2.0, false}, {60, 2.0, true}, {80, 3.0, false}};
  for (int32_t workers : {1, 4}) {
    Velmora_VIB_Workers_OverrideCount(workers);
    Velmora_VIB* image = DeringBoxField(45, 39, false, 13);
    DeringBoxJob chain(image, 4.0);
    chain.Run(4, 5, 30, 33);
    for (const auto& s : steps) {
      const int32_t x1 = s.whole ? 45 : 30, y1 = s.whole ? 39 : 33, x0 = s.whole ? 0 : 4, y0 = s.whole ? 0 : 5;
      chain.d.deconDeringAmount = s.amount, chain.d.deconDeringFuzz = s.fuzz;
      chain.Run(x0, y0, x1, y1);
      DeringBoxJob fresh(image, s.fuzz);
      fresh.d.deconDeringAmount = s.amount;
      fresh.Run(x0, y0, x1, y1);
      EXPECT_TRUE(SameImage(chain.d.hDeconJobResult, fresh.d.hDeconJobResult))
          << "amount " << s.amount << " workers " << workers;
    }
    Velmora_VIB_Free(image);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
