// A run whose plane is refused at any point (an allocation that fails
// although the memory check let it start) gives up: it hands nothing out,
// says so for its completion, leaves the image as it was, and the next run
// makes the output of a run that had every plane, from whatever caches the
// given-up run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A faint sky with two stars, a little different per plane.
Velmora_VIB* GiveUpField(int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  const int32_t stars[2][2] = {{w / 2, h / 2}, {w / 5, h / 3}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      double v = 0.05 + 0.01 * double((x * 7 + y * 13) % 5);
      for (const auto& s : stars) {
        const double dx = x - s[0], dy = y - s[1];
        v += 0.8 / (1.0 + (dx * dx + dy * dy) / 2.0);
      }
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) planes[c][i] = Sample(std::min(v * (1.0 - 0.1 * c), 0.99) * double(M));
    }
  return image;
}

uint64_t RGBHash(const Velmora_VIB* image) {
  return PlaneHash(image, image->red, PlaneHash(image, image->green, PlaneHash(image, image->blue)));
}

struct DeconRun {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  DeconRun(const Velmora_VIB* field, const int32_t box[4]) {
    d.hDeconLinear = Velmora_VIB_Clone(field);
    state->hImage = Velmora_VIB_Clone(field);
    for (int k = 0; k < 4; ++k) d.deconJobBox[k] = box[k];
    d.deconPsfRadius = 0.75, d.deconPsfModel = 4, d.deconIterations = 3, d.deconSnrWeight = 1.0;
    d.deconDeringAmount = 50, d.deconDeringFuzz = 2.0;
  }
  ~DeconRun() {
    for (Velmora_VIB* image : {state->hImage, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                               d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(image);
    std::free(d.deconRatioMap);
    std::free(state);
  }
  // A run from scratch: every cache dropped, the settings new.
  void Fresh() {
    for (Velmora_VIB** cache : {&d.hDeconBoxCache, &d.hDeconDeringMask, &d.hDeconIterated}) {
      Velmora_VIB_Free(*cache);
      *cache = nullptr;
    }
    d.bDeconJobBoxChanged = 1;
    Application_Velmora_OrbDecon_ProcessThread(state);
  }
  // What the return handler takes: the output's hash, 0 for none.
  uint64_t TakeOutput() {
    const uint64_t hash = d.hDeconJobResult ? PlaneHash(d.hDeconJobResult, d.hDeconJobResult->red,
                                                        PlaneHash(d.hDeconJobResult, d.hDeconJobResult->blue))
                                            : 0;
    for (Velmora_VIB** image : {&d.hDeconJobResult, &d.hDeconJobTracking}) {
      Velmora_VIB_Free(*image);
      *image = nullptr;
    }
    return hash;
  }
};

TEST(DeconGiveUp, APlaneRefusedAnywhereInARunGivesItUp) {
  const Workers workers(3);
  Velmora_VIB* field = GiveUpField(96, 72);
  const uint64_t imageHash = RGBHash(field);
  const struct {
    const char* what;
    int32_t box[4];
  } cases[] = {{"whole image", {0, 0, 96, 72}}, {"preview box", {20, 10, 61, 47}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeconRun run(field, c.box);
    run.Fresh();
    const uint64_t want = run.TakeOutput();
    ASSERT_NE(want, 0u);
    auto givenUp = [&] {
      // A refusal the run can do without ends it as usual; any other gives it up.
      if (run.state->bJobOutOfMemory) {
        EXPECT_EQ(run.d.hDeconJobResult, nullptr);
        EXPECT_EQ(run.d.hDeconJobTracking, nullptr);
        EXPECT_TRUE(run.state->bCancelRequested && run.state->bCancelSeen);
      }
      run.TakeOutput();
      run.state->bJobOutOfMemory = 0, run.state->bCancelRequested = 0, run.state->bCancelSeen = 0;
      ASSERT_EQ(RGBHash(run.state->hImage), imageHash);
      // The next run, with the settings and caches the given-up one left.
      Application_Velmora_OrbDecon_ProcessThread(run.state);
      ASSERT_EQ(run.state->bJobOutOfMemory, 0);
      ASSERT_EQ(run.TakeOutput(), want);
    };
    ExpectEachRefusedPlaneGivesUp([&] { run.Fresh(); }, givenUp, 10);
  }
  Velmora_VIB_Free(field);
}

}  // namespace
