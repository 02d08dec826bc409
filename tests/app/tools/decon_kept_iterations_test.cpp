// A preview after the de-ringing slider moved starts from the iterations the
// last preview kept: its result, box and tracking image are the same bits as
// a job that computes everything afresh at that amount.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A noisy field of a few stars; grey (R = G = B) or with its own colour per plane.
Velmora_VIB* KeptIterationsField(int32_t w, int32_t h, bool grey, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  const double stars[3][2] = {{w * 0.3, h * 0.4}, {w * 0.7, h * 0.25}, {w * 0.55, h * 0.8}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 0.03;
      for (const auto& s : stars) {
        const double dx = x - s[0], dy = y - s[1];
        v += 0.85 / (1.0 + (dx * dx + dy * dy) / 3.0);
      }
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double tint = grey ? 1.0 : 1.0 - 0.2 * c;
        const double n = double(seed >> 20) / 4096.0 * 0.02;
        planes[c][i] = Sample(std::min(v * tint + n, 0.99) * double(M));
      }
      if (grey) image->green[i] = image->blue[i] = image->red[i];
    }
  return image;
}

// A job state on its own copy of the image: linear data = the image, the
// current image its square root (the transfer does real work), full mask
// with a hole.
struct KeptIterationsJob {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;

  KeptIterationsJob(const Velmora_VIB* linear, const int32_t box[4]) {
    d.hDeconLinear = Velmora_VIB_Clone(linear);
    d.hDeconLinearChroma = Velmora_VIB_Clone(linear);
    state->hImage = Velmora_VIB_Clone(linear);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(linear); ++i)
      for (Sample* p : {state->hImage->red, state->hImage->green, state->hImage->blue})
        p[i] = Sample(std::sqrt(double(p[i]) / double(M)) * double(M));
    state->hMask = Velmora_VIB_New(linear->width, linear->height);
    for (int32_t y = 0; y < linear->height; ++y)
      for (int32_t x = 0; x < linear->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(linear, x, y);
        const Sample m = (x > 4 && x < 9 && y > 3 && y < 7) ? 0 : M;
        state->hMask->red[i] = state->hMask->green[i] = state->hMask->blue[i] = m;
      }
    std::memcpy(d.deconJobBox, box, sizeof d.deconJobBox);
    d.bDeconJobBoxChanged = 1;
    d.deconPsfRadius = 0.75, d.deconPsfModel = 4, d.deconIterations = 5;
    d.deconSnrWeight = 1.0, d.deconDeringFuzz = 2.0;
  }
  void Run(int32_t amount) {
    Velmora_VIB_Free(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobTracking);
    d.hDeconJobResult = d.hDeconJobTracking = nullptr;
    d.deconDeringAmount = amount;
    Application_Velmora_OrbDecon_ProcessThread(state);
  }
  ~KeptIterationsJob() {
    for (Velmora_VIB* image : {state->hImage, state->hMask, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                               d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(image);
    std::free(d.deconRatioMap);
    std::free(state);
  }
};

bool IdenticalSamples(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b) return a == b;
  if (a->width != b->width || a->height != b->height || a->maxValue != b->maxValue) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

TEST(DeconKeptIterations, AnotherAmountGivesTheBitsOfAFreshJob) {
  struct Case {
    const char* what;
    int32_t w, h;
    bool grey;
    int32_t box[4];
    int32_t workers;
  } cases[] = {
      {"whole, grey, 1 worker", 33, 27, true, {0, 0, 33, 27}, 1},
      {"inside, RGB, 3 workers", 41, 35, false, {30, 29, 7, 6}, 3},
      {"past the edge, RGB, 8 workers", 37, 31, false, {20, 15, 45, 40}, 8},
      {"corner, grey, 2 workers", 29, 23, true, {-4, -3, 12, 11}, 2},
  };
  const int32_t amounts[] = {50, 80, 0, 30};  // the first job computes everything
  for (const Case& c : cases) {
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_VIB* linear = KeptIterationsField(c.w, c.h, c.grey, uint32_t(c.w * 131 + c.h));
    KeptIterationsJob moved(linear, c.box);
    for (size_t k = 0; k < sizeof amounts / sizeof amounts[0]; ++k) {
      moved.Run(amounts[k]);
      KeptIterationsJob fresh(linear, c.box);
      fresh.Run(amounts[k]);
      ASSERT_NE(fresh.d.hDeconJobResult, nullptr) << c.what;
      EXPECT_TRUE(IdenticalSamples(moved.d.hDeconJobResult, fresh.d.hDeconJobResult))
          << c.what << ", amount " << amounts[k];
      EXPECT_TRUE(IdenticalSamples(moved.d.hDeconBoxCache, fresh.d.hDeconBoxCache))
          << c.what << ", amount " << amounts[k];
      EXPECT_TRUE(IdenticalSamples(moved.d.hDeconJobTracking, fresh.d.hDeconJobTracking))
          << c.what << ", amount " << amounts[k];
      EXPECT_EQ(moved.d.deconSnrSteps, fresh.d.deconSnrSteps) << c.what;
      // Kept from the first job on: the box and the settings did not change.
      ASSERT_NE(moved.d.hDeconIterated, nullptr) << c.what;
    }
    // Another setting than the amount: the iterations run again and keep
    // their own result.
    moved.d.deconIterations = 3;
    moved.Run(30);
    KeptIterationsJob fresh(linear, c.box);
    fresh.d.deconIterations = 3;
    fresh.Run(30);
    EXPECT_TRUE(IdenticalSamples(moved.d.hDeconJobResult, fresh.d.hDeconJobResult)) << c.what << ", 3 iterations";
    EXPECT_EQ(moved.d.deconIteratedIterations, 3);
    Velmora_VIB_Free(linear);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
