// The detail difference and the grey tests a band of rows per worker against
// the serial loops they replaced: the same planes, the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tool_test_support.h"
#include "tools/wipe/wipe_sources.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Reference answer: slot 3 minus slot 2 over the area both images cover, without clamping. A 7x5
// and a 6x8 image give 6x5.
Velmora_VIB* SerialDetailDifference(const Velmora_VIB* slot3, const Velmora_VIB* slot2) {
  const int32_t w = std::min(slot3->width, slot2->width), h = std::min(slot3->height, slot2->height);
  Velmora_VIB* d = Velmora_VIB_New(w, h);
  // Alpha and lum exist in the output only when both inputs have them; the loop below skips a
  // plane that is absent from any of the three images.
  if (slot3->alpha && slot2->alpha) Velmora_VIB_AttachAlphaChannel(d);
  if (slot3->lum && slot2->lum) Velmora_VIB_AttachLumChannel(d);
  Sample *a[5], *b[5], *o[5];
  Velmora_VIB_EnumerateChannels(slot3, a);
  Velmora_VIB_EnumerateChannels(slot2, b);
  Velmora_VIB_EnumerateChannels(d, o);
  for (int c = 0; c < 5; ++c) {
    if (!a[c] || !b[c] || !o[c]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        o[c][Velmora_VIB_Index(d, x, y)] = a[c][Velmora_VIB_Index(slot3, x, y)] - b[c][Velmora_VIB_Index(slot2, x, y)];
  }
  return d;
}

// Reference answer: the image counts as grey while every pair of colour samples in each pixel
// differs by less than the tolerance.
bool SerialNearGrey(const Velmora_VIB* image) {
  const int bits = image->bitsPerChannel;
  // One step of an 8-bit scale at the image's own depth: 16 bits give 1 << 8 = 256, so a
  // difference of 255 passes and 256 fails. At 8 bits or fewer the tolerance is 1, which demands
  // equal samples.
  const Sample tol = bits > 8 ? Sample(1) << (bits - 8) : 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const Sample r = image->red[i], g = image->green[i], b = image->blue[i];
      const Sample d1 = r > g ? r - g : g - r, d2 = g > b ? g - b : b - g, d3 = r > b ? r - b : b - r;
      if (d1 >= tol || d2 >= tol || d3 >= tol) return false;
    }
  return true;
}

// Samples below 2^bits, the three planes alike when grey; alpha and lum on request.
Velmora_VIB* SourceImage(int32_t w, int32_t h, int32_t stride, int bits, uint64_t seed, bool grey, bool extra) {
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(w, h);
  // Stride and depth are set before the sample count is taken and the planes are allocated, since
  // both calls read the image's layout.
  image->stride = stride;
  image->bitsPerChannel = uint16_t(bits);
  image->maxValue = Velmora_VIB_MaxForBits(bits);
  const size_t n = Velmora_VIB_PlaneSamples(image);
  uint64_t s = seed * 0x9E3779B97F4A7C15u + 3;
  std::initializer_list<Velmora_VIB_Sample**> planes = {&image->red, &image->green, &image->blue, &image->alpha,
                                                        &image->lum};
  int k = 0;
  for (Velmora_VIB_Sample** p : planes) {
    // Stops after red, green and blue, so alpha and lum stay unallocated unless they were asked
    // for.
    if (k++ >= 3 && !extra) break;
    *p = Velmora_VIB_PlaneNew(image);
    for (size_t i = 0; i < n; ++i) {
      // The same seed repeats the same samples on each run. The low bits of such a generator have
      // short periods, so the sample is taken from bit 30 upwards.
      s = s * 6364136223846793005u + 1442695040888963407u;
      (*p)[i] = Sample((s >> 30) % uint64_t(image->maxValue + 1));
    }
  }
  if (grey) {
    std::memcpy(image->green, image->red, n * sizeof(Sample));
    std::memcpy(image->blue, image->red, n * sizeof(Sample));
  }
  return image;
}

// Compares layout first: the byte-wise plane comparison below is valid only when both images have
// the same size and stride.
bool SameDetailImage(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (a->width != b->width || a->height != b->height || a->stride != b->stride || a->maxValue != b->maxValue ||
      a->bitsPerChannel != b->bitsPerChannel)
    return false;
  Sample *pa[5], *pb[5];
  Velmora_VIB_EnumerateChannels(a, pa);
  Velmora_VIB_EnumerateChannels(b, pb);
  const size_t bytes = Velmora_VIB_PlaneSamples(a) * sizeof(Sample);
  for (int c = 0; c < 5; ++c) {
    // The negations reduce the pointers to present or absent, so a plane found in just one image
    // is a mismatch.
    if (!pa[c] != !pb[c]) return false;
    if (pa[c] && std::memcmp(pa[c], pb[c], bytes) != 0) return false;
  }
  return true;
}

}  // namespace

TEST(WipeSourcesBanded, DetailDifferenceMatchesTheSerialLoop) {
  struct Case {
    int32_t w3, h3, stride3, w2, h2, stride2;
    bool extra3, extra2;
  };
  // Covers equal and unequal sizes, padded strides, and extra planes in both, one or neither
  // image. The fourth case overlaps in 290x250 and has alpha and lum in slot 3 alone, so its
  // difference has colour planes only.
  const Case cases[] = {
      {3, 2, 3, 3, 2, 3, false, false},
      {7, 5, 9, 6, 8, 6, true, true},
      {301, 250, 301, 301, 250, 301, false, false},
      {301, 250, 305, 290, 260, 290, true, false},
      {257, 300, 257, 260, 299, 263, true, true},
  };
  for (const Case& c : cases)
    for (bool grey : {true, false})
      for (int32_t workers : {1, 2, 3, 7}) {
        Workers hold(workers);
        // Different seeds keep the two inputs from being identical, which would make the
        // differences all zero.
        Velmora_VIB* slot3 = SourceImage(c.w3, c.h3, c.stride3, VELMORA_VIB_WORKING_BITS, 1, grey, c.extra3);
        Velmora_VIB* slot2 = SourceImage(c.w2, c.h2, c.stride2, VELMORA_VIB_WORKING_BITS, 2, grey, c.extra2);
        Velmora_VIB* fast = Velmora_Wipe_DetailDifference(slot3, slot2);
        Velmora_VIB* serial = SerialDetailDifference(slot3, slot2);
        ASSERT_NE(fast, nullptr);
        EXPECT_TRUE(SameDetailImage(fast, serial)) << c.w3 << "x" << c.h3 << " grey " << grey << " workers " << workers;
        // In place on slot 3 (of slot 2's size): the same planes and samples.
        Velmora_VIB* inPlace =
            SourceImage(c.w2, c.h2, std::max(c.stride3, c.w2), VELMORA_VIB_WORKING_BITS, 1, grey, c.extra3);
        // Computed before the in-place call, which overwrites the slot 3 samples this reference is
        // made from.
        Velmora_VIB* whole = Velmora_Wipe_DetailDifference(inPlace, slot2);
        ASSERT_TRUE(Velmora_Wipe_DetailDifferenceInPlace(inPlace, slot2));
        Sample *pi[5], *pw[5];
        Velmora_VIB_EnumerateChannels(inPlace, pi);
        Velmora_VIB_EnumerateChannels(whole, pw);
        for (int k = 0; k < 5; ++k) {
          // Where slot 2 has no alpha or lum, the in-place call must also leave slot 3 without
          // them, as the separate result has none.
          ASSERT_EQ(!pi[k], !pw[k]) << "plane " << k;
          for (int32_t y = 0; pi[k] && y < c.h2; ++y)
            for (int32_t x = 0; x < c.w2; ++x)
              ASSERT_EQ(pi[k][Velmora_VIB_Index(inPlace, x, y)], pw[k][Velmora_VIB_Index(whole, x, y)]);
        }
        // The in-place form must refuse images of different sizes, although the allocating form
        // accepts them and uses the overlap.
        if (c.w3 != c.w2 || c.h3 != c.h2) {
          EXPECT_FALSE(Velmora_Wipe_DetailDifferenceInPlace(slot3, slot2));
        }
        for (Velmora_VIB* v : {slot3, slot2, fast, serial, inPlace, whole}) Velmora_VIB_Free(v);
      }
}

// Grey images with one pixel off by the tolerance or just under it, at the
// first and last pixel of the first, a middle and the last row.
TEST(WipeSourcesBanded, GreyTestsMatchTheSerialLoop) {
  struct Case {
    int32_t w, h, stride;
    int bits;
  };
  const Case cases[] = {{3, 2, 3, VELMORA_VIB_WORKING_BITS},
                        {1025, 1031, 1025, VELMORA_VIB_WORKING_BITS},
                        {1030, 1024, 1033, 16},
                        {1024, 1025, 1024, 8}};
  for (const Case& c : cases) {
    Velmora_VIB* image = SourceImage(c.w, c.h, c.stride, c.bits, 5, true, false);
    const Sample tol = c.bits > 8 ? Sample(1) << (c.bits - 8) : 1;
    // Integer division puts the middle row at 343 for 1031 rows; with 2 rows it falls on row 0,
    // which is then tested twice.
    const int32_t rows[] = {0, c.h / 3, c.h - 1};
    for (int32_t workers : {1, 3, 7}) {
      Workers hold(workers);
      // The untouched image must pass all three tests first, so that a later failure can come only
      // from the altered pixel.
      EXPECT_TRUE(Velmora_Wipe_NearGrey(image));
      EXPECT_TRUE(Velmora_VIB_IsBlackAndWhite8Bit(image));
      EXPECT_TRUE(Velmora_VIB_IsBlackAndWhite(image));
      for (int32_t y : rows)
        for (int32_t x : {0, c.w - 1})
          for (Sample off : {tol - 1, tol, Sample(1)}) {
            // A reference into the green plane: assigning to it alters the image the tests read.
            Sample& g = image->green[Velmora_VIB_Index(image, x, y)];
            const Sample kept = g;
            // Moves down when there is room and up otherwise, so the sample never goes below 0:
            // with off 256, a kept value of 100 becomes 356.
            g = kept >= off ? kept - off : kept + off;
            const bool expected = SerialNearGrey(image);
            EXPECT_EQ(Velmora_Wipe_NearGrey(image), expected) << x << "," << y << " off " << off;
            EXPECT_EQ(Velmora_VIB_IsBlackAndWhite8Bit(image), expected) << x << "," << y << " off " << off;
            // The exact test has no tolerance, so a difference of 1 fails it. At 8 bits tol - 1 is
            // 0, the pixel is unchanged and the image must still pass.
            EXPECT_EQ(Velmora_VIB_IsBlackAndWhite(image), off == 0) << x << "," << y;
            // Restores the pixel so that each round starts from a fully grey image; otherwise
            // earlier offsets would decide later answers.
            g = kept;
          }
    }
    Velmora_VIB_Free(image);
  }
}
