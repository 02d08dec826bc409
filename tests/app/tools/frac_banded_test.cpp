// Fractal flux: the banded preview against the whole-image one it replaced,
// bit for bit, over modes, controls, sizes, grey and colour images and
// worker counts.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app_fixture.h"
#include "image/core/workers.h"
#include "tools/frac/frac.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A textured field with coloured (or, for grey, equal-plane) stars and a few
// samples past the range at the edges; seed varies the pattern.
Velmora_VIB* FracBandedField(int32_t w, int32_t h, bool grey, uint32_t seed) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  const Sample m = img->maxValue;
  uint32_t r = seed * 2654435761u + 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      const size_t i = size_t(y) * size_t(img->stride) + size_t(x);
      // The shift leaves the top 10 bits, 0 to 1023, so the noise adds up to about a quarter of
      // the maximum. With the base and the ramp, the largest case (41 x 30) stays below the
      // maximum, so apart from the corner set below, ordinary texture is in range.
      Sample v = m / 6 + Sample(x * 7 + y * 3) * (m / 900) + Sample(r >> 22) * (m / 4000);
      // One pixel in 13 is a star, in slanting rows that the seed shifts sideways.
      const bool star = (x * 5 + y * 3 + int32_t(seed)) % 13 == 0;
      if (star) v = m - Sample(r % 97) * (m / 400);
      // Set after the star so that it wins over one. In the 1 x 1 case this out-of-range pixel is
      // the whole image.
      if (x == w - 1 && y == 0) v = m + 5;
      img->red[i] = v;
      img->green[i] = grey ? v : (star ? v - m / 15 : v - v / 12);
      img->blue[i] = grey ? v : v - v / 7;
    }
  return img;
}

// A mask that opens towards the right.
Velmora_Mask* FracBandedMask(const Velmora_VIB* image) {
  Velmora_Mask* mask = Velmora_VIB_CloneRGB(image);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * size_t(mask->stride) + size_t(x);
      // The product is formed in 64 bits because maxValue times x may not fit a narrower sample
      // type. The mask runs from 0 in the first column to (width - 1) / width of the maximum in
      // the last, so it is never fully open, and a 1 x 1 mask is closed.
      mask->red[i] = mask->green[i] = mask->blue[i] = Sample(int64_t(mask->maxValue) * x / image->width);
    }
  return mask;
}

// One set of preview controls together with the size and kind of the image they run on. The test
// copies the controls into the tool's state field by field, so a new member also needs a copy
// there.
struct FracBandedCase {
  int32_t width, height;
  bool grey;
  double smoothRadius, differenceSigma, filterSize, feather, negativeGain, positiveGain;
  int32_t strength, lumaMode;
  double lumaExponent;
};

// The main form's defaults first, then wider windows and blurs, no blur at
// all, luminance protection in each mode, and images down to one pixel.
const FracBandedCase kFracBandedCases[] = {
    {37, 23, false, 0.5, 0.5, 0.75, 0.5, 0, 50, 200, 0, 1},
    {37, 23, true, 0.5, 0.5, 0.75, 0.5, 0, 50, 200, 0, 1},
    {41, 30, false, 3, 1.5, 3, 2, 20, 40, 150, 1, 2},
    {29, 17, true, 4, 2.5, 5, 3, 35, 10, 300, 2, 3},
    {33, 19, false, 2, 0, 0, 0.5, 60, 60, 90, 3, 1},
    {24, 31, false, 0.5, 1, 2.5, 1.5, 5, 80, 250, 4, 2},
    {5, 3, false, 3, 1, 3, 2, 30, 30, 200, 1, 1},
    {1, 1, false, 0.5, 0.5, 0.75, 0.5, 0, 50, 200, 0, 1},
    {2, 7, true, 2, 1, 2, 1, 40, 40, 120, 0, 1},
};

// Owns what the tests put into the state apart from hImage, which each test frees itself. The
// pointers are cleared after freeing because the main test also calls TearDown between its cases,
// and the framework calls it once more at the end.
struct FracBanded : apptest::ShellTest {
  void TearDown() override {
    Velmora_VIB_Workers_OverrideCount(0);
    Velmora_OrbFrac_State& fr = state()->tools.OrbFrac;
    Velmora_VIB_Free(fr.hFracFlux);
    Velmora_VIB_Free(state()->hMask);
    Velmora_VIB_Free(state()->hImagePrevious);
    fr.hFracFlux = nullptr;
    state()->hMask = state()->hImagePrevious = nullptr;
  }
};

// Compares size, format and planes. It returns void because the ASSERT macros need that; a failed
// one leaves only this helper, and the calling test carries on and frees its images.
void FracBandedExpectSame(const Velmora_VIB* want, const Velmora_VIB* got, const char* what) {
  ASSERT_EQ(want == nullptr, got == nullptr) << what;
  if (!want) return;
  ASSERT_EQ(want->width, got->width) << what;
  ASSERT_EQ(want->height, got->height) << what;
  ASSERT_EQ(want->stride, got->stride) << what;
  EXPECT_EQ(want->maxValue, got->maxValue) << what;
  EXPECT_EQ(want->bitsPerChannel, got->bitsPerChannel) << what;
  // Counts whole strides, so any samples beyond the width of a row have to agree as well.
  const size_t n = size_t(want->stride) * size_t(want->height);
  const Sample* a[5] = {want->red, want->green, want->blue, want->alpha, want->lum};
  const Sample* b[5] = {got->red, got->green, got->blue, got->alpha, got->lum};
  for (int p = 0; p < 5; ++p) {
    // A plane may be absent, but then it has to be absent from both images.
    ASSERT_EQ(a[p] == nullptr, b[p] == nullptr) << what << " plane " << p;
    if (!a[p]) continue;
    // Counts all differences but reports one position: the post-increment in the loop is 0 only at
    // the first mismatch, so first is set there and kept afterwards. Counting first keeps a bad
    // plane from printing one failure per sample.
    size_t differ = 0, first = n;
    for (size_t i = 0; i < n; ++i)
      if (a[p][i] != b[p][i]) first = differ++ ? first : i;
    EXPECT_EQ(differ, 0u) << what << " plane " << p << " first at " << first;
  }
}

}  // namespace

TEST_F(FracBanded, PreviewMatchesTheWholeImagePreviewBitForBit) {
  Velmora_OrbFrac_State& fr = state()->tools.OrbFrac;
  Velmora_VIB* image = nullptr;
  uint32_t seed = 1;
  for (const FracBandedCase& c : kFracBandedCases) {
    // Frees the flux and mask of the case before, which are about to be replaced. The old image is
    // freed separately, since the fixture does not own it.
    TearDown();
    Velmora_VIB_Free(image);
    image = FracBandedField(c.width, c.height, c.grey, seed++);
    state()->hImage = image;
    // The flux need not be an extracted one: any plane of the image's size is
    // taken as one (its red plane is what the preview reads).
    fr.hFracFlux = FracBandedField(c.width, c.height, false, seed++ * 7);
    state()->hMask = FracBandedMask(image);
    fr.fracSmoothRadius = c.smoothRadius, fr.fracDifferenceSigma = c.differenceSigma;
    fr.fracFilterSize = c.filterSize, fr.fracMaskFeather = c.feather;
    fr.fracNegativeGain = c.negativeGain, fr.fracPositiveGain = c.positiveGain;
    fr.fracStrength = c.strength, fr.fracLumaMode = c.lumaMode, fr.fracLumaExponent = c.lumaExponent;
    for (int32_t mode = 0; mode <= 5; ++mode) {
      fr.fracMode = mode;
      // Mode 5 blends towards the previous image (else towards the image).
      if (mode == 5 && seed % 2 == 0) state()->hImagePrevious = FracBandedField(c.width, c.height, c.grey, seed + 11);
      // Eight workers are more than the rows of the smallest images, so the banded preview also
      // meets fewer rows than workers.
      for (int32_t workers : {1, 3, 8}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        char what[96];
        std::snprintf(what, sizeof what, "%dx%d %s mode %d, %d workers", c.width, c.height, c.grey ? "grey" : "RGB",
                      mode, workers);
        // Both previews read the same state under the same worker count, so a difference can only
        // come from the way they compute.
        Velmora_VIB* want = Velmora_Frac_PreviewPlain(state());
        Velmora_VIB* got = Velmora_Frac_Preview(state());
        // The comparison accepts two null images as equal; this assertion keeps a combination that
        // gives no preview from passing.
        ASSERT_NE(want, nullptr) << what;
        FracBandedExpectSame(want, got, what);
        Velmora_VIB_Free(want);
        Velmora_VIB_Free(got);
      }
    }
  }
  // Cleared before the image is freed, so that the state does not keep a dangling pointer into the
  // fixture's clean-up.
  state()->hImage = nullptr;
  Velmora_VIB_Free(image);
}

TEST_F(FracBanded, AlphaAndLuminancePlanesComeCappedAsBefore) {
  Velmora_OrbFrac_State& fr = state()->tools.OrbFrac;
  Velmora_VIB* image = FracBandedField(19, 13, false, 5);
  for (Sample** plane : {&image->alpha, &image->lum}) {
    *plane = Velmora_VIB_PlaneNew(image);
    // Shifting red down by a quarter of the range makes samples below maxValue / 4 negative, which
    // gives the capping of these two planes something to do.
    for (int32_t i = 0; i < image->stride * image->height; ++i) (*plane)[i] = image->red[i] - image->maxValue / 4;
  }
  state()->hImage = image;
  fr.hFracFlux = FracBandedField(19, 13, true, 9);
  state()->hMask = FracBandedMask(image);
  fr.fracSmoothRadius = fr.fracDifferenceSigma = fr.fracMaskFeather = 0.5;
  fr.fracFilterSize = 0.75, fr.fracStrength = 200, fr.fracLumaMode = 0, fr.fracLumaExponent = 1;
  fr.fracNegativeGain = 10, fr.fracPositiveGain = 50;
  // The controls stay fixed while the mode runs, so the extra planes pass through each mode's path
  // with the same image, flux and mask.
  for (int32_t mode = 0; mode <= 5; ++mode) {
    fr.fracMode = mode;
    Velmora_VIB* want = Velmora_Frac_PreviewPlain(state());
    Velmora_VIB* got = Velmora_Frac_Preview(state());
    FracBandedExpectSame(want, got, mode == 0 ? "mode 0" : "modes 1 to 5");
    Velmora_VIB_Free(want);
    Velmora_VIB_Free(got);
  }
  state()->hImage = nullptr;
  Velmora_VIB_Free(image);
}
