/*
 * Checks how selector settings become job parameters and how built models become a result and a
 * stretched preview. Settings go through Velmora_Wipe_Params, a clone of the source feeds the
 * model build, and the source itself then goes with the models and parameters into
 * Velmora_Wipe_MakeOutputs. The models are built once and shared by both values of the grey flag,
 * so that flag is the only input that changes between passes. Each set of outputs is freed before
 * the next pass.
 */
#include <gtest/gtest.h>

#include "tools/wipe/wipe.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A gradient with blue below red and green.
Velmora_VIB* Tinted(int32_t w, int32_t h) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      // For the 48-pixel width the last column reaches 0.1 + 0.4 * 47 / 48 = 0.492, and the
      // repeating term adds at most 0.08, so values stay under 0.58 of maxValue and blue at 3/4 is
      // clearly lower.
      const Sample v = Sample(double(im->maxValue) * (0.1 + 0.4 * x / w + 0.1 * ((x * 7 + y * 3) % 5) / 5));
      im->red[i] = im->green[i] = v;
      im->blue[i] = v * 3 / 4;
    }
  return im;
}

// The near-grey flag greys the RGB preview only: the result that Keep
// commits keeps its colour.
TEST(WipeOutputs, NearGreyGreysThePreviewNotTheResult) {
  Velmora_VIB* source = Tinted(48, 32);
  Velmora_WipeSettings settings{};
  settings.mapSize = 16, settings.window = 4, settings.edgeMode = 2;
  Velmora_Wipe_EdgeSettings(2, &settings.edgeShrink, &settings.edgeGrowth);
  const Velmora_WipeParams p = Velmora_Wipe_Params(settings, false);
  Velmora_WipeModels models;
  Velmora_VIB* work = Velmora_VIB_Clone(source);
  ASSERT_TRUE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr));
  Velmora_VIB_Free(work);
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "flag set" : "flag clear");
    Velmora_WipeOutputs out;
    ASSERT_TRUE(Velmora_Wipe_MakeOutputs(source, models, p, grey, &out));
    EXPECT_EQ(out.colourResult, nullptr);
    EXPECT_EQ(out.stretchedColour, nullptr);
    int32_t resultColoured = 0, previewColoured = 0;
    for (int32_t y = 0; y < source->height; ++y)
      for (int32_t x = 0; x < source->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(source, x, y);
        resultColoured += out.result->red[i] != out.result->blue[i];
        // One red-blue mismatch proves the result has colour, but a grey preview needs all three
        // planes equal, hence both comparisons.
        previewColoured +=
            out.stretched->red[i] != out.stretched->blue[i] || out.stretched->green[i] != out.stretched->blue[i];
        EXPECT_GE(out.stretched->red[i], 0);
        EXPECT_LT(out.stretched->red[i], out.stretched->maxValue);
      }
    EXPECT_GT(resultColoured, 0);
    if (grey) EXPECT_EQ(previewColoured, 0);
    else EXPECT_GT(previewColoured, 0);
    Velmora_Wipe_FreeOutputs(&out);
  }
  // No gradient model, no outputs.
  Velmora_WipeOutputs none;
  EXPECT_FALSE(Velmora_Wipe_MakeOutputs(source, Velmora_WipeModels{}, p, false, &none));
  EXPECT_EQ(none.result, nullptr);
  Velmora_Wipe_FreeModels(&models);
  Velmora_VIB_Free(source);
}

// Edge selector items and the settings the job receives from the controls.
TEST(WipeOutputs, EdgeItemsAndParams) {
  const struct {
    int32_t item;
    float shrink, growth;
  } cases[] = {{0, 1.0f, 1.0f}, {1, 0.0f, 0.0f}, {2, 0.5f, 0.0f}, {-1, 0.25f, 0.75f}, {3, 0.25f, 0.75f}};
  for (const auto& c : cases) {
    // Values that none of items 0 to 2 yields, so items -1 and 3 show that an unknown item leaves
    // both outputs as they were.
    float shrink = 0.25f, growth = 0.75f;
    Velmora_Wipe_EdgeSettings(c.item, &shrink, &growth);
    EXPECT_FLOAT_EQ(shrink, c.shrink) << c.item;
    EXPECT_FLOAT_EQ(growth, c.growth) << c.item;
  }
  Velmora_WipeSettings s{};
  s.mapSize = 512, s.window = 0, s.bandingMode = -1, s.vignettingMode = 2, s.radius = 3, s.edgeBand = 33;
  const Velmora_WipeParams p = Velmora_Wipe_Params(s, true);
  EXPECT_EQ(p.mapSize, 512);
  EXPECT_EQ(p.window, 1);       // never 0
  EXPECT_EQ(p.bandingMode, 0);  // a missing selector is off
  EXPECT_EQ(p.vignettingMode, 2);
  EXPECT_EQ(p.radius, 3.0);
  EXPECT_EQ(p.edgeBand, 33);
  EXPECT_TRUE(p.compose);
}

}  // namespace
