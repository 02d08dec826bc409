// The in-place mirrors against the copying ones (the reference), sample for
// sample over every plane and the samples past the width, for odd and even
// sizes, grey and colour images with and without alpha and luminance, and
// several worker counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "band_test_images.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/mirror.h"

using namespace bandtest;

namespace {

// One source image to build; grey means three equal colour planes with singlePlane set.
struct MirrorCase {
  int32_t width, height, padding;  // padding: samples past the width in each row
  bool grey, alpha, lum;
};

// Every plane in full (height x stride), the padding included.
std::vector<Sample> WholePlane(const Velmora_VIB* image, const Sample* plane) {
  // An absent plane becomes an empty vector, so two absent planes compare equal while one absent
  // and one present do not.
  if (!plane) return {};
  return std::vector<Sample>(plane, plane + Velmora_VIB_PlaneSamples(image));
}

// Builds the image by hand because the stride has to be wider than the width in some cases. The
// same case and seed give the same samples.
Velmora_VIB* MirrorSource(const MirrorCase& c, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(c.width, c.height);
  // Must be set before the planes are allocated and counted, as both go by the stride.
  image->stride = c.width + c.padding;
  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS;
  image->maxValue = VELMORA_VIB_WORKING_MAX;
  image->red = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  image->green = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  image->blue = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  if (c.alpha) image->alpha = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  if (c.lum) image->lum = Velmora_VIB_PlaneAlloc(image->stride, image->height);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  const size_t n = Velmora_VIB_PlaneSamples(image);
  // One generator state runs through all planes, so they differ from each other, and the padding
  // gets random samples too. A mirror that treats the padding differently therefore shows up.
  for (Sample* plane : {image->red, image->green, image->blue, image->alpha, image->lum}) {
    if (!plane) continue;
    for (size_t i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // Takes the upper bits, since the low bits of such a generator repeat quickly. The remainder
      // by kMax + 1 lets kMax itself occur.
      plane[i] = Sample((state >> 33) % uint64_t(kMax + 1));
    }
  }
  // Copied after the random fill and over the full stride, so the three planes agree in the
  // padding as well.
  if (c.grey) {
    image->singlePlane = 1;
    std::memcpy(image->green, image->red, n * sizeof(Sample));
    std::memcpy(image->blue, image->red, n * sizeof(Sample));
  }
  return image;
}

// The fatal checks return from this helper only, so the calling test still goes on to free its
// images. They guard the plane comparisons, which need equal sizes and strides.
void ExpectSameImage(const Velmora_VIB* a, const Velmora_VIB* b, const std::string& what) {
  ASSERT_EQ(a->width, b->width) << what;
  ASSERT_EQ(a->height, b->height) << what;
  ASSERT_EQ(a->stride, b->stride) << what;
  EXPECT_EQ(a->maxValue, b->maxValue) << what;
  EXPECT_EQ(WholePlane(a, a->red), WholePlane(b, b->red)) << what;
  EXPECT_EQ(WholePlane(a, a->green), WholePlane(b, b->green)) << what;
  EXPECT_EQ(WholePlane(a, a->blue), WholePlane(b, b->blue)) << what;
  EXPECT_EQ(WholePlane(a, a->alpha), WholePlane(b, b->alpha)) << what;
  EXPECT_EQ(WholePlane(a, a->lum), WholePlane(b, b->lum)) << what;
}

}  // namespace

TEST(MirrorInPlace, MatchesTheCopyingMirrorsBitForBit) {
  // Covers a single pixel, single columns and rows, odd sizes with a middle line that stays in
  // place, sizes around 256, and padded rows.
  static const MirrorCase kCases[] = {
      {1, 1, 0, false, false, false},    {1, 6, 0, true, false, false},      {7, 1, 0, false, true, false},
      {2, 2, 0, false, true, true},      {5, 3, 0, true, true, true},        {6, 4, 3, false, true, true},
      {33, 17, 1, false, false, true},   {8, 9, 0, true, false, false},      {257, 255, 0, false, true, true},
      {300, 301, 5, true, false, false}, {256, 256, 0, false, false, false},
  };
  for (int32_t workers : {1, 3, 8}) {
    WorkerCount scope(workers);
    for (const MirrorCase& c : kCases)
      for (bool horizontal : {true, false}) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + "+" +
                                 std::to_string(c.padding) + (c.grey ? " grey" : " rgb") + (c.alpha ? " alpha" : "") +
                                 (c.lum ? " lum" : "") + (horizontal ? " left-right" : " top-bottom") + ", " +
                                 std::to_string(workers) + " workers";
        // The seed depends on the size alone, 5 x 3 giving 158, so both directions and every
        // worker count start from the same samples.
        Velmora_VIB* source = MirrorSource(c, uint32_t(c.width * 31 + c.height));
        Velmora_VIB* reference = horizontal ? Velmora_VIB_MirrorHorizontal(source) : Velmora_VIB_MirrorVertical(source);
        // Works on a clone, because the untouched source is needed again for the check after the
        // second mirror.
        Velmora_VIB* inPlace = Velmora_VIB_Clone(source);
        if (horizontal) Velmora_VIB_MirrorHorizontalInPlace(inPlace);
        else Velmora_VIB_MirrorVerticalInPlace(inPlace);
        ExpectSameImage(inPlace, reference, what);
        // Its own inverse: twice gives the source back.
        if (horizontal) Velmora_VIB_MirrorHorizontalInPlace(inPlace);
        else Velmora_VIB_MirrorVerticalInPlace(inPlace);
        ExpectSameImage(inPlace, source, what + ", twice");
        Velmora_VIB_Free(inPlace);
        Velmora_VIB_Free(reference);
        Velmora_VIB_Free(source);
      }
  }
}

// Null and an image without planes must both pass through without a crash, and no plane may appear
// in the empty one.
TEST(MirrorInPlace, ImagesWithoutSamplesAreLeftAlone) {
  Velmora_VIB_MirrorHorizontalInPlace(nullptr);
  Velmora_VIB_MirrorVerticalInPlace(nullptr);
  Velmora_VIB* empty = Velmora_VIB_NewNoAllocate(0, 4);
  Velmora_VIB_MirrorHorizontalInPlace(empty);
  Velmora_VIB_MirrorVerticalInPlace(empty);
  EXPECT_EQ(empty->red, nullptr);
  Velmora_VIB_Free(empty);
}
