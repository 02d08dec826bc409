// Star repair's job on a state block (run on the test's thread) and the
// parameters its selectors give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/state/state.h"
#include "host/kernel.h"
#include "tool_test_support.h"
#include "tools/round/round.h"

namespace {

// Zeroed memory gives the job null images and cleared flags to start from. The block owns whatever
// sits in the three slots at the end, including a result the job stored, and the mutex must be
// initialised before the job runs.
struct RoundStateBlock {
  Velmora_State* s = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  RoundStateBlock() { HOST_Kernel_Mutex_Init(); }
  ~RoundStateBlock() {
    Velmora_VIB_Free(s->hImage);
    Velmora_VIB_Free(s->hMask);
    Velmora_VIB_Free(s->tools.OrbRound.hRoundRunResult);
    std::free(s);
  }
};

// A 60 x 40 field with two elongated stars, and its star mask (or none).
void Fill(Velmora_State* s, bool stars) {
  s->hImage = Velmora_VIB_New(60, 40);
  s->hMask = Velmora_VIB_New(60, 40);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      double v = 0;
      const double centres[2][2] = {{18, 20}, {42, 18}};
      for (const auto& c : centres) {
        // The stars are Gaussians with a sigma of 3 pixels across and 1.4 down. Their peak is
        // about 0.65 of M with the sky, leaving headroom for the repair.
        const double dx = (x - c[0]) / 3.0, dy = (y - c[1]) / 1.4;
        v += 0.6 * std::exp(-0.5 * (dx * dx + dy * dy));
      }
      const uint32_t i = Velmora_VIB_Index(s->hImage, x, y);
      s->hImage->red[i] = s->hImage->green[i] = s->hImage->blue[i] = Velmora_VIB_Sample((0.05 + v) * double(M));
      // Without stars only the mask is empty; the image still shows both, so that case proves the
      // job finds its stars through the mask.
      s->hMask->red[i] = s->hMask->green[i] = s->hMask->blue[i] = stars && v > 0.01 ? M : 0;
    }
}

// Sets directly what the selectors would supply; 32 directions and scale 4 match selector item 1.
void SetRoundMode(Velmora_State* s, int32_t mode) {
  Velmora_OrbRound_State& rn = s->tools.OrbRound;
  rn.roundJobGrowth = 1;
  rn.roundJobDirections = 32;
  rn.roundJobScale = 4;
  rn.roundJobMode = mode;
}

}  // namespace

TEST(Round, SelectorItemsGiveDirectionsAndScale) {
  // The warp keeps 64 radii: no item may ask for more.
  const struct {
    // Both values double per item, but directions stop at 64 while the scale goes on to 32. An
    // index past either end takes the nearest item.
    int32_t index, directions, scale;
  } cases[] = {{0, 16, 2}, {1, 32, 4}, {2, 64, 8}, {3, 64, 16}, {4, 64, 32}, {9, 64, 32}, {-1, 16, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(Application_Velmora_OrbRound_Directions(c.index), c.directions) << c.index;
    EXPECT_EQ(Application_Velmora_OrbRound_Scale(c.index), c.scale) << c.index;
  }
}

TEST(Round, JobStoresARepairOnlyWhenItFoundStarsAndWasNotCancelled) {
  const struct {
    const char* what;
    bool stars, cancel;
    int32_t mode;
    bool result;
  } cases[] = {
      {"stars, core fit", true, false, 0, true},
      {"stars, debloom", true, false, 3, true},
      {"empty mask", false, false, 1, false},
      {"cancelled", true, true, 0, false},
  };
  for (const auto& c : cases) {
    RoundStateBlock b;
    Fill(b.s, c.stars);
    SetRoundMode(b.s, c.mode);
    // The 4 pixel width tells the outcomes apart: 4 means the slot was left alone, null that the
    // old result was dropped, 60 that a repair was stored.
    b.s->tools.OrbRound.hRoundRunResult = Velmora_VIB_New(4, 4);  // left over from an earlier run
    b.s->bCancelRequested = c.cancel ? 1 : 0;
    Application_Velmora_OrbRound_MainThread(b.s);
    Velmora_VIB* r = b.s->tools.OrbRound.hRoundRunResult;
    EXPECT_EQ(b.s->progressText, nullptr) << c.what;
    if (c.cancel) {
      EXPECT_TRUE(b.s->bCancelSeen) << c.what;
      ASSERT_NE(r, nullptr) << c.what;
      EXPECT_EQ(r->width, 4) << c.what << ": a cancelled run leaves the slot as it was";
      continue;
    }
    if (!c.result) {
      EXPECT_EQ(r, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.what;
    ASSERT_EQ(r->width, 60) << c.what;
    // The stars changed, the sky far from them did not, nothing reaches the maximum.
    int changed = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const uint32_t i = Velmora_VIB_Index(r, x, y);
        changed += r->red[i] != b.s->hImage->red[i];
        EXPECT_LT(r->red[i], M);
      }
    EXPECT_GT(changed, 10) << c.what;
    // This pixel is 18 rows from the nearer star, almost 13 sigmas, so it must stay exactly equal.
    EXPECT_EQ(r->red[Velmora_VIB_Index(r, 30, 38)], b.s->hImage->red[Velmora_VIB_Index(r, 30, 38)]) << c.what;
  }
}
