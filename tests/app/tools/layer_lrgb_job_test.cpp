#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "app_fixture.h"
#include "tool_test_support.h"
#include "tools/layer/layer.h"
#include "tools/lrgb/lrgb.h"

namespace {

typedef Velmora_VIB_Sample Sample;

Velmora_VIB* FlatLrgb(int w, int h, Sample v) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = im->green[i] = im->blue[i] = v;
    }
  return im;
}

struct LayerLRGBJob : apptest::ShellTest {};

}  // namespace

// The layer job reads its settings and the State mask from the State block and
// leaves its result pending; a cancelled run leaves none.
TEST_F(LayerLRGBJob, LayerJobLeavesThePendingResult) {
  Velmora_OrbLayer_State& layer = state()->tools.OrbLayer;
  layer.hLayerBackground = FlatLrgb(8, 6, M / 4);
  layer.hLayerForeground = FlatLrgb(8, 6, M / 2);
  layer.layerPasteMode = 4;  // add
  layer.layerRangeMode = 0;
  layer.layerStrength = 50;
  layer.layerAmount = 0.5;
  state()->hMask = FlatLrgb(8, 6, 0);
  state()->hMask->red[0] = state()->hMask->green[0] = state()->hMask->blue[0] = M;  // one pixel selected
  Application_Velmora_OrbLayer_ProcessThread(state());
  ASSERT_NE(layer.hLayerPending, nullptr);
  EXPECT_EQ(layer.hLayerPending->red[0], (50 * (M / 4 + M / 2) + 50 * (M / 4)) / 100);
  EXPECT_EQ(layer.hLayerPending->red[9], M / 4);  // outside the mask: the background
  state()->bCancelRequested = 1;
  Application_Velmora_OrbLayer_ProcessThread(state());
  EXPECT_EQ(layer.hLayerPending, nullptr);
  state()->bCancelRequested = 0;
  Velmora_VIB_Free(layer.hLayerForeground);
  layer.hLayerForeground = nullptr;  // no foreground: nothing
  Application_Velmora_OrbLayer_ProcessThread(state());
  EXPECT_EQ(layer.hLayerPending, nullptr);
  Velmora_VIB_Free(layer.hLayerBackground);
  Velmora_VIB_Free(state()->hMask);
  state()->hMask = nullptr;
}

// A completed LRGB run replaces the outputs; a cancelled one keeps the previous.
TEST_F(LayerLRGBJob, LRGBJobReplacesOutputsOnlyWhenComplete) {
  Velmora_OrbLRGB_State& lrgb = state()->tools.OrbLRGB;
  lrgb.hLRGBLuminance = FlatLrgb(6, 4, M / 2);
  lrgb.lrgbMode = 3;
  lrgb.lrgbExposure[0] = 60;
  Application_Velmora_OrbLRGB_ProcessThread(state());
  ASSERT_NE(lrgb.hLRGBLuminanceResult, nullptr);
  ASSERT_NE(lrgb.hLRGBPendingPreview, nullptr);
  EXPECT_EQ(lrgb.hLRGBLuminanceResult->green[5], Sample(double(M / 2) * std::sqrt(60.0) * (1.0 / 7)));
  Velmora_VIB* kept = lrgb.hLRGBLuminanceResult;
  state()->bCancelRequested = 1;
  Application_Velmora_OrbLRGB_ProcessThread(state());
  EXPECT_EQ(lrgb.hLRGBLuminanceResult, kept);
  state()->bCancelRequested = 0;
  for (Velmora_VIB** im :
       {&lrgb.hLRGBLuminance, &lrgb.hLRGBComposite, &lrgb.hLRGBLuminanceResult, &lrgb.hLRGBPendingPreview}) {
    Velmora_VIB_Free(*im);
    *im = nullptr;
  }
}

// Grey frames, as the loader keeps them (one plane), compose exactly as the
// same frames with three equal planes, as they were kept before: every mode,
// both synthesis settings and several sets of frames, 16-bit frames brought to
// the working depth, and an alpha plane on the reference.
TEST(LRGBGreyFrames, ComposeAsThreeEqualPlanes) {
  uint64_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return Sample(seed >> 49);  // 15 bits: a 16-bit file's samples fit both builds
  };
  const auto make = [&](bool grey) {
    Velmora_VIB* f = Velmora_VIB_NewRGB(7, 5);  // 16 bits, as a loaded file
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(f); ++i) f->red[i] = f->green[i] = f->blue[i] = next();
    if (grey) {
      for (Sample** p : {&f->green, &f->blue}) {
        Velmora_VIB_PlaneFree(*p);
        *p = nullptr;
      }
    }
    return f;
  };
  // Frames loaded (bits: L, R, G, B) and the synthesis setting.
  const std::pair<unsigned, int32_t> cases[] = {{0xF, 0}, {0xF, 1}, {0x2, 0}, {0xC, 0}, {0x6, 1}};
  for (const auto& [set, synthesis] : cases)
    for (int32_t mode = 0; mode <= 9; ++mode) {
      Velmora_VIB* three[4] = {};
      Velmora_VIB* grey[4] = {};
      for (int k = 0; k < 4; ++k)
        if (set & (1u << k)) {
          const uint64_t start = seed;
          three[k] = make(false);
          seed = start;  // the same samples again
          grey[k] = make(true);
          if (k == 0) {
            Velmora_VIB_AttachAlphaChannel(three[k]);
            Velmora_VIB_AttachAlphaChannel(grey[k]);
          }
        }
      const Velmora_LRGBParams p{synthesis, mode, 30, 60, 45, 20};
      Velmora_LRGBResult a{}, b{};
      ASSERT_TRUE(
          Application_Velmora_OrbLRGB_Compose({three[0], three[1], three[2], three[3]}, p, nullptr, nullptr, &a));
      ASSERT_TRUE(Application_Velmora_OrbLRGB_Compose({grey[0], grey[1], grey[2], grey[3]}, p, nullptr, nullptr, &b));
      const Velmora_VIB* pairs[3][2] = {{a.composite, b.composite}, {a.luminance, b.luminance}, {a.preview, b.preview}};
      for (const auto& pair : pairs) {
        const size_t n = Velmora_VIB_PlaneSamples(pair[0]);
        ASSERT_EQ(n, Velmora_VIB_PlaneSamples(pair[1]));
        EXPECT_EQ(pair[0]->maxValue, pair[1]->maxValue);
        for (int c = 0; c < 4; ++c) {
          const Sample* x = c == 0 ? pair[0]->red : c == 1 ? pair[0]->green : c == 2 ? pair[0]->blue : pair[0]->alpha;
          const Sample* y = c == 0 ? pair[1]->red : c == 1 ? pair[1]->green : c == 2 ? pair[1]->blue : pair[1]->alpha;
          ASSERT_EQ(x == nullptr, y == nullptr);
          for (size_t i = 0; x && i < n; ++i) ASSERT_EQ(x[i], y[i]) << set << " " << synthesis << " " << mode;
        }
      }
      for (Velmora_VIB* v : {a.composite, a.luminance, a.preview, b.composite, b.luminance, b.preview})
        Velmora_VIB_Free(v);
      for (int k = 0; k < 4; ++k) {
        Velmora_VIB_Free(three[k]);
        Velmora_VIB_Free(grey[k]);
      }
    }
}
