// Image record life cycle: constructors, clones, planes, depth, inspection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/vib.h"

namespace {

// Follows an image record from construction to release: which planes each constructor and clone
// provides, what depth they claim, and who owns the memory. The tests build small images, fill
// planes with known values through FillPlane, call one operation and read the planes and header
// fields back. The five planes are reached by name or through the enumerating calls, whose slots
// run red, green, blue, alpha, lum. Alpha and lum are optional and null until attached. An image
// is released with Velmora_VIB_Free, and a clone needs its own call.
constexpr Velmora_VIB_Sample kWorkingMax = VELMORA_VIB_WORKING_MAX;

// Writes a ramp, base + index, so a sample copied to the wrong place shows up as well as a wrong
// value.
void FillPlane(const Velmora_VIB* image, Velmora_VIB_Sample* plane, Velmora_VIB_Sample base) {
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) plane[i] = base + Velmora_VIB_Sample(i);
}

bool PlaneIs(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, Velmora_VIB_Sample value) {
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i)
    if (plane[i] != value) return false;
  return true;
}

}  // namespace

TEST(VibRecord, SampleIsTheMachineWord) {
  EXPECT_EQ(sizeof(Velmora_VIB_Sample), sizeof(void*));
  // That is 2^30 - 1 where the word has 64 bits and 2^15 - 1 where it has 32, so a working value
  // leaves headroom in the sample on both.
  EXPECT_EQ(kWorkingMax, sizeof(void*) == 8 ? 1073741823 : 32767);
}

TEST(VibRecord, ConstructorHeaders) {
  struct Case {
    const char* name;
    Velmora_VIB* (*make)(int32_t, int32_t);
    int bits;
    // Whether the three colour planes exist, and below, whether they must read as zero. For the
    // NoClear constructors the contents are not checked, since nothing is promised about them.
    bool planes;
    bool cleared;
  };
  const Case cases[] = {
      {"NewNoClear", Velmora_VIB_NewNoClear, VELMORA_VIB_WORKING_BITS, true, false},
      {"New", Velmora_VIB_New, VELMORA_VIB_WORKING_BITS, true, true},
      {"NewRGBNoClear", Velmora_VIB_NewRGBNoClear, 16, true, false},
      {"NewRGB", Velmora_VIB_NewRGB, 16, true, true},
      {"NewNoAllocate", Velmora_VIB_NewNoAllocate, 16, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unequal sides, so that swapped width and height would be caught.
    Velmora_VIB* image = c.make(7, 3);
    EXPECT_EQ(image->width, 7);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->stride, 7);
    EXPECT_EQ(image->bitsPerChannel, c.bits);
    // The largest value follows from the depth: 16 bits give 65535.
    EXPECT_EQ(image->maxValue, (Velmora_VIB_Sample(1) << c.bits) - 1);
    EXPECT_EQ(image->red != nullptr, c.planes);
    EXPECT_EQ(image->green != nullptr, c.planes);
    EXPECT_EQ(image->blue != nullptr, c.planes);
    EXPECT_EQ(image->alpha, nullptr);
    EXPECT_EQ(image->lum, nullptr);
    EXPECT_EQ(image->metadata, nullptr);
    EXPECT_EQ(image->metadataLength, 0u);
    if (c.cleared) {
      EXPECT_TRUE(PlaneIs(image, image->red, 0));
      EXPECT_TRUE(PlaneIs(image, image->green, 0));
      EXPECT_TRUE(PlaneIs(image, image->blue, 0));
    }
    Velmora_VIB_Free(image);
  }
}

// EXPECT_EXIT runs its statement in a child process, so neither the exit nor the changed PATH
// reaches the other tests. The comma operator sets PATH before the constructor runs.
TEST(VibRecord, FailedAllocationEndsWithOutOfMemory) {
  // 65536 x 65536 samples do not fit the 32-bit plane index. An empty PATH keeps
  // the message box program from starting; the text also goes to the error stream.
  EXPECT_EXIT((setenv("PATH", "", 1), Velmora_VIB_New(65536, 65536)), testing::ExitedWithCode(1), "^Out of memory\n");
  // A negative side must end the same way as one too large, also without clearing.
  EXPECT_EXIT((setenv("PATH", "", 1), Velmora_VIB_NewNoClear(-1, 4)), testing::ExitedWithCode(1), "^Out of memory\n");
}

TEST(VibRecord, ClearMakesBlackAndOpaque) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(4, 2);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  // Start every plane off both 0 and the maximum at its first sample, so the checks below depend
  // on what Clear writes.
  for (Velmora_VIB_Sample* p : {image->red, image->green, image->blue, image->alpha, image->lum})
    FillPlane(image, p, 5);
  Velmora_VIB_Clear(image);
  EXPECT_TRUE(PlaneIs(image, image->red, 0));
  EXPECT_TRUE(PlaneIs(image, image->blue, 0));
  EXPECT_TRUE(PlaneIs(image, image->lum, 0));
  // Alpha is the exception in Clear: it goes to the maximum, which is opaque, while the others go
  // to 0. ClearAlpha then does the opposite and makes the image fully transparent.
  EXPECT_TRUE(PlaneIs(image, image->alpha, kWorkingMax));
  Velmora_VIB_ClearAlpha(image);
  EXPECT_TRUE(PlaneIs(image, image->alpha, 0));
  Velmora_VIB_Free(image);
}

TEST(VibRecord, AttachResetsToOpaqueAndDetachEmptiesTheSlot) {
  Velmora_VIB* image = Velmora_VIB_New(3, 3);
  Velmora_VIB_AttachAlphaChannel(image);
  image->alpha[4] = 0;  // partly transparent
  // Attaching over an existing alpha plane does not keep its contents: the 0 at sample 4 must be
  // gone.
  Velmora_VIB_AttachAlphaChannel(image);
  EXPECT_TRUE(PlaneIs(image, image->alpha, kWorkingMax));
  Velmora_VIB_AttachLumChannel(image);
  EXPECT_TRUE(PlaneIs(image, image->lum, kWorkingMax));
  Velmora_VIB_DetachAndDestroyAlphaChannel(image);
  Velmora_VIB_DetachAndDestroyLumChannel(image);
  EXPECT_EQ(image->alpha, nullptr);
  EXPECT_EQ(image->lum, nullptr);
  Velmora_VIB_DetachAndDestroyAlphaChannel(image);  // absent plane: ignored
  // Null images are accepted by these calls. There is nothing to compare afterwards; coming
  // through without a crash is the check.
  Velmora_VIB_AttachAlphaChannel(nullptr);
  Velmora_VIB_DetachAndDestroyLumChannel(nullptr);
  Velmora_VIB_SetBitsPerChannel(nullptr, 8);
  Velmora_VIB_Free(nullptr);
  Velmora_VIB_Free(image);
}

TEST(VibRecord, CloneCopiesEveryPlaneAndTheBlobIndependently) {
  Velmora_VIB* src = Velmora_VIB_NewNoClear(5, 4);
  Velmora_VIB_AttachAlphaChannel(src);
  Velmora_VIB_AttachLumChannel(src);
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(src, planes);
  // Slot i holds 100 * i to 100 * i + 19, ranges that do not overlap, so a plane copied into the
  // wrong slot cannot pass.
  for (int i = 0; i < 5; ++i) FillPlane(src, planes[i], 100 * i);
  // The zero inside the blob shows that its length counts, not a terminator.
  const uint8_t blob[] = {1, 2, 3, 0, 9};
  ASSERT_TRUE(Velmora_VIB_SetMetadata(src, blob, sizeof blob));
  src->singlePlane = 1;

  Velmora_VIB* copy = Velmora_VIB_Clone(src);
  Velmora_VIB_Sample* copies[5];
  Velmora_VIB_EnumerateChannels(copy, copies);
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(copies[i], nullptr);
    // Equal contents are not enough: each plane must have memory of its own.
    EXPECT_NE(copies[i], planes[i]);
    EXPECT_EQ(std::memcmp(copies[i], planes[i], 20 * sizeof(Velmora_VIB_Sample)), 0) << "slot " << i;
  }
  EXPECT_EQ(copy->singlePlane, 1);
  ASSERT_EQ(copy->metadataLength, sizeof blob);
  EXPECT_NE(copy->metadata, src->metadata);
  EXPECT_EQ(std::memcmp(copy->metadata, blob, sizeof blob), 0);

  // Writing to the copy leaves the source alone; freeing either keeps the other whole.
  for (int i = 0; i < 5; ++i) copies[i][7] = -1;
  copy->metadata[0] = 77;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(planes[i][7], 100 * i + 7);
  EXPECT_EQ(src->metadata[0], 1);
  // The source goes first and only the copy is read after it; the pointers in planes are dangling
  // from here on.
  Velmora_VIB_Free(src);
  EXPECT_EQ(copy->metadata[4], 9);
  // The last sample of the lum slot, 400 + 19, still as it was copied.
  EXPECT_EQ(copies[4][19], 400 + 19);
  Velmora_VIB_Free(copy);
}

TEST(VibRecord, CloneVariants) {
  Velmora_VIB* src = Velmora_VIB_NewNoClear(3, 2);
  FillPlane(src, src->red, 1);
  FillPlane(src, src->green, 2);
  FillPlane(src, src->blue, 3);
  Velmora_VIB_AttachAlphaChannel(src);
  Velmora_VIB_AttachLumChannel(src);
  const char blob[] = "tag";
  // Three bytes, without the string's terminator.
  Velmora_VIB_SetMetadata(src, blob, 3);

  // Keeps the metadata but not the picture: the colour planes are new and zero, and alpha and lum
  // are not carried over.
  Velmora_VIB* noCopy = Velmora_VIB_CloneNoCopy(src);
  EXPECT_TRUE(PlaneIs(noCopy, noCopy->red, 0));
  EXPECT_TRUE(PlaneIs(noCopy, noCopy->blue, 0));
  EXPECT_EQ(noCopy->alpha, nullptr);
  EXPECT_EQ(noCopy->lum, nullptr);
  EXPECT_EQ(noCopy->metadataLength, 3u);

  // Copies the colour planes and the metadata, and drops alpha and lum although the source has
  // both.
  Velmora_VIB* rgb = Velmora_VIB_CloneRGB(src);
  EXPECT_EQ(rgb->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  EXPECT_EQ(rgb->maxValue, kWorkingMax);
  EXPECT_EQ(rgb->green[5], 2 + 5);
  EXPECT_EQ(rgb->alpha, nullptr);
  EXPECT_EQ(rgb->lum, nullptr);
  ASSERT_EQ(rgb->metadataLength, 3u);
  EXPECT_EQ(std::memcmp(rgb->metadata, "tag", 3), 0);

  // Takes size, depth and metadata but no planes, so its plane pointers must not be read until
  // some are supplied.
  Velmora_VIB* header = Velmora_VIB_CloneHeaderOnly(src);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->width, 3);
  EXPECT_EQ(header->stride, 3);
  EXPECT_EQ(header->maxValue, kWorkingMax);
  EXPECT_EQ(header->red, nullptr);
  EXPECT_EQ(header->alpha, nullptr);
  EXPECT_EQ(header->metadataLength, 3u);

  // Null with length 0 removes the blob, and a clone made afterwards has none either.
  Velmora_VIB_SetMetadata(src, nullptr, 0);
  Velmora_VIB* bare = Velmora_VIB_Clone(src);
  EXPECT_EQ(bare->metadata, nullptr);
  EXPECT_EQ(bare->metadataLength, 0u);

  for (Velmora_VIB* v : {src, noCopy, rgb, header, bare}) Velmora_VIB_Free(v);
}

TEST(VibRecord, DepthConversion) {
  struct Case {
    int from, to;
    Velmora_VIB_Sample in, out;
  };
  // Going up, the new low bits are filled with ones, so full scale stays full scale: 8 to 9 bits
  // takes 255 to 511, but also 0 to 1. Going down is an arithmetic shift that rounds toward minus
  // infinity: -3 from 16 to 15 bits gives -2. Equal depths change nothing.
  const Case cases[] = {
      {16, 30, 0, 16383},     {16, 30, 65535, 1073741823},
      {30, 16, 16383, 0},     {30, 16, 1073741823, 65535},
      {8, 9, 0, 1},           {8, 9, 255, 511},
      {9, 8, 3, 1},           {9, 8, -1, -1},
      {16, 15, -3, -2},       {16, 16, 1234, 1234},
      {16, 15, 65535, 32767}, {15, 16, 32767, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " of " << c.in);
    Velmora_VIB* image = Velmora_VIB_NewRGBNoClear(2, 1);
    Velmora_VIB_AttachAlphaChannel(image);
    Velmora_VIB_AttachLumChannel(image);
    // The conversion takes its starting depth from this field, so setting it by hand is enough to
    // pose as an image of any depth.
    image->bitsPerChannel = uint16_t(c.from);
    Velmora_VIB_Sample* planes[5];
    Velmora_VIB_EnumerateChannels(image, planes);
    for (Velmora_VIB_Sample* p : planes) p[0] = p[1] = c.in;
    Velmora_VIB_SetBitsPerChannel(image, c.to);
    for (Velmora_VIB_Sample* p : planes) {
      EXPECT_EQ(p[0], c.out);
      EXPECT_EQ(p[1], c.out);
    }
    EXPECT_EQ(image->bitsPerChannel, c.to);
    EXPECT_EQ(image->maxValue, (Velmora_VIB_Sample(1) << c.to) - 1);
    Velmora_VIB_Free(image);
  }
}

TEST(VibRecord, DepthClaimsWiderThanTheWordStayDefined) {
  // A loader may set a file's depth before converting; a hostile one may claim
  // more bits than a sample holds.
  Velmora_VIB* image = Velmora_VIB_NewRGBNoClear(2, 1);
  image->red[0] = image->green[0] = image->blue[0] = 12345;
  image->red[1] = image->green[1] = image->blue[1] = -7;
  image->bitsPerChannel = 200;
  // From 200 to 15 bits would be a shift by 185, more than the word has. The result is what
  // remains once all value bits are shifted out: 0 for 12345, and the sign, -1, for -7.
  Velmora_VIB_SetBitsPerChannel(image, 15);
  EXPECT_EQ(image->red[0], 0);
  EXPECT_EQ(image->red[1], -1);
  EXPECT_EQ(image->maxValue, 32767);
  image->bitsPerChannel = 1;
  // Upward by 99 bits, only the filled-in ones are left, so samples and maxValue both read -1.
  Velmora_VIB_SetBitsPerChannel(image, 100);
  EXPECT_EQ(image->green[0], -1);
  EXPECT_EQ(image->maxValue, -1);
  Velmora_VIB_Free(image);
}

TEST(VibRecord, TruncateTouchesColourOnly) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(4, 1);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  // One value below the range, one at each end and one above it.
  const Velmora_VIB_Sample in[4] = {-5, 0, kWorkingMax, kWorkingMax + 9};
  for (int i = 0; i < 4; ++i)
    image->red[i] = image->green[i] = image->blue[i] = image->alpha[i] = image->lum[i] = in[i];
  Velmora_VIB_Truncate(image, 0, kWorkingMax);
  const Velmora_VIB_Sample want[4] = {0, 0, kWorkingMax, kWorkingMax};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(image->red[i], want[i]);
    EXPECT_EQ(image->blue[i], want[i]);
    // Alpha and lum keep even their out-of-range values.
    EXPECT_EQ(image->alpha[i], in[i]);
    EXPECT_EQ(image->lum[i], in[i]);
  }
  // low > high: everything above high becomes high, the rest low.
  Velmora_VIB_Truncate(image, 10, 5);
  // The first call left 0 here, which is not above 5 and is below 10, so it becomes 10. The last
  // sample is above 5 and becomes 5, and is not raised to 10 afterwards.
  EXPECT_EQ(image->green[0], 10);
  EXPECT_EQ(image->green[3], 5);
  Velmora_VIB_Free(image);
}

TEST(VibRecord, BlackAndWhiteTests) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(3, 2);
  image->bitsPerChannel = 30;  // the tolerance follows the bits field
  // One eight-bit step at 30 bits, 1 << (30 - 8). Channels less than this apart pass the eight-bit
  // test; a difference of exactly one step, in either direction, fails it.
  const Velmora_VIB_Sample step = Velmora_VIB_Sample(1) << 22;
  struct Case {
    Velmora_VIB_Sample redOffset;
    bool exact, eightBit;
  };
  const Case cases[] = {
      {0, true, true}, {1, false, true}, {step - 1, false, true}, {step, false, false}, {-step, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redOffset);
    for (int i = 0; i < 6; ++i) {
      image->green[i] = image->blue[i] = 1000 * i;
      // Only red in pixel 4 is moved, so a single pixel must decide the answer for the whole
      // image.
      image->red[i] = image->green[i] + (i == 4 ? c.redOffset : 0);
    }
    EXPECT_EQ(Velmora_VIB_IsBlackAndWhite(image), c.exact);
    EXPECT_EQ(Velmora_VIB_IsBlackAndWhite8Bit(image), c.eightBit);
  }
  Velmora_VIB_Free(image);
}

TEST(VibRecord, EnumerateSourceAndDestinationPairsSlots) {
  Velmora_VIB* a = Velmora_VIB_New(2, 2);
  Velmora_VIB* b = Velmora_VIB_New(2, 2);
  Velmora_VIB_AttachLumChannel(b);
  Velmora_VIB_Sample *sp[5], *dp[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(a, b, sp, dp);
  EXPECT_EQ(sp[0], a->red);
  EXPECT_EQ(dp[2], b->blue);
  // A missing plane leaves null in its slot and the others do not move up: b has lum but no alpha,
  // so its lum stays in slot 4 and slot 3 is null. Code that walks the pairs must check both
  // sides.
  EXPECT_EQ(sp[4], nullptr);
  EXPECT_EQ(dp[4], b->lum);
  EXPECT_EQ(dp[3], nullptr);
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(b);
}
