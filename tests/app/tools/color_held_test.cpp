// What the colour tool holds between runs: the base as its frame alone and
// the luminance reference as one plane give the job the results of the full
// images, on the band workers' rows and step by step, for colour and grey
// images of odd sizes; images those forms would change are left whole.
#include <gtest/gtest.h>

#include <vector>

#include "image/colour/desaturate.h"
#include "tool_test_support.h"
#include "tools/color/color.h"

namespace color_held_test {

typedef Velmora_VIB_Sample Sample;

struct HeldRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  Sample Below(Sample top) { return Sample(((uint64_t(Next()) << 31) ^ Next()) % uint64_t(top)); }
};

// Dim pixels, stars and a few clipped ones (grey: the same in every plane);
// `pad` spare samples per row, filled too.
Velmora_VIB* HeldField(int32_t w, int32_t h, uint64_t seed, bool grey, int32_t pad = 0) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w + pad, h);
  img->width = w;
  HeldRng rng{seed};
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    const uint32_t kind = rng.Next() % 41;
    for (Sample* p : {img->red, img->green, img->blue}) {
      p[i] = kind == 0 ? M - 1 - rng.Below(3) : kind < 3 ? rng.Below(M) : rng.Below(M / 6);
      if (grey) img->green[i] = img->blue[i] = img->red[i];
    }
  }
  return img;
}

struct HeldCase {
  int32_t style, composite, matrix, saturation, greenRemoval, repair;
  bool tracking, bayer, grey, partialMask;
  double highlight, shadow, feather;
};

Velmora_VIB* RunHeld(const HeldCase& c, const Velmora_VIB* base, const Velmora_VIB* source, const Velmora_VIB* image,
                     const Velmora_VIB* mask, const Velmora_VIB* lumaRef, const double* ratios, double curves[3][256]) {
  Velmora_ColorJob job{};
  job.base = base, job.source = source, job.image = image, job.mask = mask, job.lumaRef = lumaRef;
  job.ratioMap = ratios;
  job.multipliers[0] = 1.1, job.multipliers[1] = 0.8, job.multipliers[2] = 1.2;
  job.highlightPower = c.highlight, job.shadowPower = c.shadow, job.feather = c.feather;
  job.saturation = c.saturation, job.greenRemoval = c.greenRemoval, job.style = c.style;
  job.compositeMode = c.composite, job.matrixIndex = c.matrix, job.repairRadius = c.repair;
  job.tracking = c.tracking, job.bayer = c.bayer;
  return Velmora_Color_RunJob(job, curves);
}

TEST(ColorHeldPlanes, FrameOnlyBaseAndOnePlaneReferenceGiveTheFullResults) {
  const HeldCase cases[] = {
      {0, 0, 0, 200, 0, 0, true, false, false, false, 9.9, 2.0, 0.5},
      {0, 0, 279, 150, 0, 0, true, true, false, false, 9.9, 2.0, 0.5},
      {1, 1, 0, 80, 30, 0, true, false, true, true, 10.0, 10.0, 3.0},
      {2, 2, 5, 100, 0, 2, true, false, false, false, 4.0, 7.0, 0.5},
      {3, 3, 0, 220, 100, 0, true, false, true, true, 1.0, 1.0, 2.0},
      {1, 4, 279, 60, 0, 3, true, true, false, true, 9.9, 2.0, 0.5},
      {0, 0, 0, 100, 50, 1, false, false, true, true, 0.0, 3.0, 0.8},
  };
  const int32_t W = 43, H = 29;
  for (const HeldCase& c : cases) {
    const int index = int(&c - cases);
    Velmora_VIB* image = HeldField(W, H, 31 + uint64_t(index), c.grey);
    Velmora_VIB* source = HeldField(W, H, 41 + uint64_t(index), c.grey);
    Velmora_VIB* base = HeldField(W, H, 51 + uint64_t(index), c.grey);
    Velmora_VIB* lumaRef = Velmora_VIB_Clone(image);
    Velmora_VIB_DesaturatePerceivedSRGBLuminance(lumaRef);
    Velmora_VIB* frame = Velmora_VIB_Clone(base);
    Application_Velmora_OrbColor_FrameOnly(frame);
    ASSERT_TRUE(!frame->red && !frame->green && !frame->blue) << index;
    Velmora_VIB* oneLuma = Velmora_VIB_Clone(lumaRef);
    Application_Velmora_OrbColor_ShareGreyPlanes(oneLuma);
    ASSERT_TRUE(oneLuma->green == oneLuma->red && oneLuma->blue == oneLuma->red) << index;
    Velmora_VIB* mask = Velmora_VIB_New(W, H);
    HeldRng rng{61};
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
      mask->red[i] = mask->green[i] = mask->blue[i] = c.partialMask ? rng.Below(M) : M;
    // A mask whose rows lie apart from the image's takes the job step by step.
    Velmora_VIB* apart = HeldField(W, H, 1, false, 3);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t i = Velmora_VIB_Index(mask, x, y), j = Velmora_VIB_Index(apart, x, y);
        apart->red[j] = mask->red[i], apart->green[j] = mask->green[i], apart->blue[j] = mask->blue[i];
      }
    std::vector<double> ratios(Velmora_VIB_PlaneSamples(image));
    for (double& r : ratios) r = 0.5 + double(rng.Next() % 1000) / 800.0;
    for (const Velmora_VIB* m : {static_cast<const Velmora_VIB*>(mask), static_cast<const Velmora_VIB*>(apart)})
      for (int32_t workers : {1, 3, 4}) {
        Workers hold(workers);
        double fullCurves[3][256] = {}, heldCurves[3][256] = {};
        Velmora_VIB* full = RunHeld(c, base, source, image, m, lumaRef, ratios.data(), fullCurves);
        Velmora_VIB* held = RunHeld(c, frame, source, image, m, oneLuma, ratios.data(), heldCurves);
        ASSERT_TRUE(full && held) << "case " << index;
        EXPECT_EQ(ImageHash(full), ImageHash(held)) << "case " << index << " workers " << workers;
        for (int ch = 0; ch < 3; ++ch)
          for (int k = 0; k < 256; ++k) ASSERT_EQ(fullCurves[ch][k], heldCurves[ch][k]) << "case " << index;
        Velmora_VIB_Free(full);
        Velmora_VIB_Free(held);
      }
    Application_Velmora_OrbColor_FreeGrey(&oneLuma);
    EXPECT_EQ(oneLuma, nullptr);
    for (Velmora_VIB* v : {image, source, base, lumaRef, frame, mask, apart}) Velmora_VIB_Free(v);
  }
}

TEST(ColorHeldPlanes, ImagesTheHeldFormsWouldChangeStayWhole) {
  // Samples past the width: the job copies the base's there, and a grey
  // image's differ from plane to plane.
  Velmora_VIB* padded = HeldField(9, 7, 3, true, 2);
  padded->green[9] += 1;
  const uint64_t hash = ImageHash(padded);
  Application_Velmora_OrbColor_FrameOnly(padded);
  Application_Velmora_OrbColor_ShareGreyPlanes(padded);
  ASSERT_TRUE(padded->red && padded->green && padded->blue);
  EXPECT_NE(padded->green, padded->red);
  EXPECT_EQ(ImageHash(padded), hash);
  Velmora_VIB_Free(padded);
  // A colour image is not grey; a base without colour planes needs a source.
  Velmora_VIB* colour = HeldField(9, 7, 4, false);
  Application_Velmora_OrbColor_ShareGreyPlanes(colour);
  EXPECT_NE(colour->green, colour->red);
  Velmora_VIB* frame = Velmora_VIB_Clone(colour);
  Application_Velmora_OrbColor_FrameOnly(frame);
  Velmora_ColorJob job{};
  job.base = frame, job.image = colour, job.style = -1, job.saturation = 100, job.compositeMode = -1;
  EXPECT_EQ(Velmora_Color_RunJob(job, nullptr), nullptr);
  job.source = colour;
  Velmora_VIB* out = Velmora_Color_RunJob(job, nullptr);
  EXPECT_NE(out, nullptr);
  for (Velmora_VIB* v : {out, frame, colour}) Velmora_VIB_Free(v);
}

}  // namespace color_held_test
