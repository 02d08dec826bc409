// A preview's output is the current image with the deconvolved box pasted
// over it (a clone of the image and a paste of the box, made here as the
// reference), also where the job builds it in whole-image planes it takes
// from the freed-plane store after the de-ringing mask: planes of 4 MiB and
// more, boxes inside the image and past its edge, with and without an alpha
// plane, colour and grey results, several worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A faint noisy sky with a few bright stars, a little different per plane.
Velmora_VIB* PreviewOutputField(int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  uint32_t seed = 7;
  const int32_t stars[3][2] = {{w / 2 + 10, h / 2 - 5}, {w - 20, h - 15}, {w / 3, h / 4}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      double v = 0.04;
      for (const auto& s : stars) {
        const double dx = x - s[0], dy = y - s[1];
        v += 0.8 / (1.0 + (dx * dx + dy * dy) / 2.0);
      }
      Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        planes[c][i] = Sample(std::min(v * (1.0 - 0.1 * c) + double(seed >> 20) / 4096.0 * 0.03, 0.99) * double(M));
      }
    }
  return image;
}

TEST(DeconPreviewOutput, IsTheImageWithTheBoxPastedOverIt) {
  struct Case {
    const char* what;
    int32_t box[4];
    bool grey, alpha;
    int32_t workers;
  } cases[] = {
      {"inside, colour, 1 worker", {500, 400, 541, 431}, false, false, 1},
      {"past the edge, grey, alpha, 3 workers", {1010, 1000, 1045, 1030}, true, true, 3},
      {"inside, colour, alpha, 8 workers", {37, 611, 90, 650}, false, true, 8},
  };
  // 1031 x 1021 samples: planes of more than 4 MiB also with 32-bit samples.
  Velmora_VIB* field = PreviewOutputField(1031, 1021);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
    Velmora_OrbDecon_State& d = state->tools.OrbDecon;
    d.hDeconLinear = Velmora_VIB_Clone(field);
    state->hImage = Velmora_VIB_Clone(field);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(field); ++i) state->hImage->green[i] /= 2;
    if (c.alpha) {
      Velmora_VIB_AttachAlphaChannel(state->hImage);
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(field); ++i) state->hImage->alpha[i] = Sample(i % 977);
    }
    state->hMask = Velmora_VIB_New(field->width, field->height);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(field); ++i)
      state->hMask->red[i] = state->hMask->green[i] = state->hMask->blue[i] = M;
    for (int k = 0; k < 4; ++k) d.deconJobBox[k] = c.box[k];
    d.bDeconJobBoxChanged = 1;
    d.deconPsfRadius = 0.75, d.deconPsfModel = 4, d.deconIterations = 3, d.deconSnrWeight = 1.0;
    d.deconDeringAmount = 50, d.deconDeringFuzz = 2.0, d.bDeconGrey = c.grey;
    Application_Velmora_OrbDecon_ProcessThread(state);
    ASSERT_NE(d.hDeconJobResult, nullptr);
    ASSERT_NE(d.hDeconBoxCache, nullptr);
    EXPECT_EQ(d.hDeconJobTracking, nullptr);

    Velmora_VIB* want = Velmora_VIB_Clone(state->hImage);
    Velmora_VIB_Paste(want, d.hDeconBoxCache, std::min(c.box[0], c.box[2]), std::min(c.box[1], c.box[3]));
    if (c.grey) Velmora_VIB_DesaturateAverage(want);
    const Velmora_VIB* got = d.hDeconJobResult;
    ASSERT_EQ(got->stride, want->stride);
    EXPECT_TRUE(SamePlanesOverTheImage(got, want));  // the alpha plane too
    EXPECT_EQ(got->alpha != nullptr, c.alpha);
    Velmora_VIB_Free(want);

    for (Velmora_VIB* image : {state->hImage, state->hMask, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                               d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(image);
    std::free(d.deconRatioMap);
    std::free(state);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(field);
}

}  // namespace
