#include <gtest/gtest.h>

#include <cmath>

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
