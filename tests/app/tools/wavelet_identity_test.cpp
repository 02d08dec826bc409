// The wavelet denoiser's expensive stage and preview give the same bits as
// they gave before their speed and memory work (wavelet_oracle.cpp): colour,
// grey and tracked-or-not images, walking-noise kernels on both convolution
// paths, random parameters and boxes, the image's edges included, each case
// at its own worker count; images tall enough for the whole-image colour to
// go strip by strip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/wavelet/wavelet.h"
#include "wavelet_oracle.h"

namespace {

struct IdentityRandom {
  uint64_t s;
  uint64_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 33;
  }
  int32_t Below(int32_t n) { return int32_t(Next() % uint64_t(n)); }
  double Unit() { return double(Next()) / double(1ull << 31); }
};

// A noisy colour field with a few bright blobs; grey when asked.
Velmora_VIB* IdentityField(int32_t w, int32_t h, uint64_t seed, bool grey) {
  IdentityRandom r{seed};
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const double max = double(img->maxValue);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      const double sky = 0.05 + 0.02 * double(x) / w;
      const double blob = 0.7 * ((x - 17) * (x - 17) + (y - 11) * (y - 11) < 9) + 0.4 * ((x + y) % 23 == 0);
      Velmora_VIB_Sample* planes[3] = {img->red, img->green, img->blue};
      for (int c = 0; c < 3; ++c) {
        const double v = sky + blob * (grey ? 1.0 : 0.6 + 0.2 * c) + 0.03 * r.Unit();
        planes[c][i] = Velmora_VIB_Sample(std::min(v, 1.0) * (max - 1));
      }
      if (grey) img->green[i] = img->blue[i] = img->red[i];
    }
  return img;
}

void ExpectPlanesEqual(const Velmora_VIB* img, const Velmora_VIB_Sample* a, const Velmora_VIB_Sample* b,
                       const char* what) {
  ASSERT_TRUE(a && b) << what;
  ASSERT_EQ(std::memcmp(a, b, Velmora_VIB_PlaneSamples(img) * sizeof(Velmora_VIB_Sample)), 0) << what;
}

TEST(WaveletIdentity, StageAndPreviewsMatchTheOracle) {
  const struct {
    int32_t w, h;
    bool grey;
    int tracked;  // 0: none, 1: another noisy field, 2: the image itself
    double grain, walk, angle;
    int32_t workers;
  } cases[] = {
      {53, 41, false, 1, 0.8, 0.5, 0, 1},    // no walking noise: the 5 x 5 kernel, direct sums
      {40, 57, false, 1, 1.7, 1.5, 30, 8},   // 9 x 9, direct sums
      {96, 72, true, 2, 0.5, 6.0, 125, 3},   // 19 x 19, through the FFT
      {37, 29, false, 0, 2.3, 2.2, 300, 5},  // no tracked data
      {13, 6, true, 0, 0.8, 0.5, 0, 2},      // rows shorter than two vector groups
      {80, 300, false, 1, 0.8, 0.5, 0, 4},   // tall enough for the colour in strips of rows
      {70, 261, true, 2, 1.2, 0.5, 0, 3},
  };
  IdentityRandom r{7};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " walk " << c.walk << ", " << c.workers << " workers");
    Velmora_VIB* image = IdentityField(c.w, c.h, 11 + uint64_t(c.w), c.grey);
    Velmora_VIB* other = IdentityField(c.w, c.h, 99, false);
    const Velmora_VIB* tracked = c.tracked == 0 ? nullptr : c.tracked == 1 ? other : image;
    {
      Workers scope(c.workers);
      Velmora_WaveletPrepared now, before;
      ASSERT_EQ(Velmora_Wavelet_Prepare(image, tracked, c.grain, c.walk, c.angle, &now, nullptr, nullptr, nullptr),
                VELMORA_WAVELET_READY);
      ASSERT_EQ(wavelet_oracle::Prepare(image, tracked, c.grain, c.walk, c.angle, &before, nullptr, nullptr, nullptr),
                VELMORA_WAVELET_READY);
      ExpectPlanesEqual(image, now.base->red, before.base->red, "base red");
      ExpectPlanesEqual(image, now.base->green, before.base->green, "base green");
      ExpectPlanesEqual(image, now.base->blue, before.base->blue, "base blue");
      for (int i = 0; i < 6; ++i) ExpectPlanesEqual(image, now.layers[i]->red, before.layers[i]->red, "layer");
      EXPECT_EQ(std::memcmp(now.percentile, before.percentile, sizeof now.percentile), 0);
      ASSERT_EQ(now.gain == nullptr, before.gain == nullptr);
      if (now.gain) ExpectPlanesEqual(image, now.gain, before.gain, "gain");
      EXPECT_EQ(now.grey, before.grey);

      for (int k = 0; k < 4; ++k) {
        Velmora_WaveletParams p{};
        for (double& s : p.scaleStrength) s = 2.56 * r.Below(101);
        p.scaleStrength[5] = 0;
        p.originalShare = 0.01 * r.Below(101);
        p.scaleSpread = 0.06 * r.Below(101);
        const double colour = k == 1 ? 0 : r.Below(101), noise = k == 2 ? 0 : r.Below(101);
        p.colourStrength = 0.01 * colour * colour;
        p.noiseLevel = 0.01 * noise * noise;
        p.grainSize = 0.05 * r.Below(60) + 0.5;
        p.grey = now.grey;
        // The whole image, boxes from random corners in either order, one
        // whose blurs stay inside the image and one on its edges.
        int32_t box[4] = {0, 0, c.w, c.h};
        if (k == 2) {
          box[0] = c.w / 3 + r.Below(4), box[1] = c.h / 3 + r.Below(4), box[2] = c.w / 2, box[3] = c.h / 2;
        } else if (k > 0) {
          box[0] = r.Below(c.w + 1), box[1] = r.Below(c.h + 1);
          box[2] = k == 3 ? c.w : r.Below(c.w + 1), box[3] = k == 3 ? 0 : r.Below(c.h + 1);
        }
        Velmora_VIB* a = Velmora_Wavelet_Preview(image, now, p, box, nullptr, nullptr);
        Velmora_VIB* b = wavelet_oracle::Preview(image, before, p, box, nullptr, nullptr, false);
        ASSERT_EQ(a == nullptr, b == nullptr) << "box " << box[0] << "," << box[1] << "," << box[2] << "," << box[3];
        if (a) {
          ExpectPlanesEqual(image, a->red, b->red, "preview red");
          ExpectPlanesEqual(image, a->green, b->green, "preview green");
          ExpectPlanesEqual(image, a->blue, b->blue, "preview blue");
        }
        Velmora_VIB_Free(a);
        Velmora_VIB_Free(b);
      }
      Velmora_Wavelet_FreePrepared(&now);
      wavelet_oracle::FreePrepared(&before);
    }
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(other);
  }
}

// The display copy on the workers (an image large enough for them) shades the
// same samples as before, dragging or not, the box in either order.
TEST(WaveletIdentity, DisplayCopyMatchesTheOracle) {
  Velmora_VIB* source = IdentityField(320, 240, 5, false);
  Velmora_VIB* now = Velmora_VIB_New(320, 240);
  Velmora_VIB* before = Velmora_VIB_New(320, 240);
  const int32_t boxes[][4] = {{0, 0, 320, 240}, {250, 200, 17, 3}, {5, 5, 5, 90}};
  for (const auto& box : boxes)
    for (bool dragging : {false, true}) {
      Velmora_Wavelet_DrawBox(now, source, box, dragging);
      wavelet_oracle::DrawBox(before, source, box, dragging);
      ExpectPlanesEqual(now, now->red, before->red, "red");
      ExpectPlanesEqual(now, now->green, before->green, "green");
      ExpectPlanesEqual(now, now->blue, before->blue, "blue");
    }
  Velmora_VIB_Free(source);
  Velmora_VIB_Free(now);
  Velmora_VIB_Free(before);
}

}  // namespace
