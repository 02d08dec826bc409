// Patch codes, their quarter turn, the two indexes and the match score.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/patch_codes.h"

using namespace bandtest;

namespace {

// Builds small images whose patch codes and scores can be worked out by hand, and holds the
// library's results against them or against a slow reference score. Bit numbers are looked up by
// offset, so those expectations follow the library's own offset table, while a few others fix bit
// numbers outright. Encoding comes first: it rewrites its input as luminance and returns code,
// maximum and minimum in red, green and blue, from which the location table and the partitions are
// then built.
int Bit(int dy, int dx) {
  for (int i = 0; i < kVelmora_PatchBits; ++i)
    if (kVelmora_PatchOffsets[i][0] == dy && kVelmora_PatchOffsets[i][1] == dx) return i;
  // Callers shift by the result, so they must ask for an offset that is in the table.
  return -1;
}

// The full sum of squared differences at a rotation, without the early exit.
int64_t FullScore(const Sample* a, const Sample* b, int32_t ia, int32_t ib, int32_t stride, int rotation) {
  int64_t sum = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const int dy = kVelmora_PatchOffsets[i][0], dx = kVelmora_PatchOffsets[i][1];
    // Row r tells where in b to find the partner of a's neighbour at (dy, dx): the place whose bit
    // r quarter turns carry onto (dy, dx). For r = 1 and (-2, -2) that is (-2, 2), just as bit 4
    // turns into bit 0.
    const int q[4][2] = {{dy, dx}, {dx, -dy}, {-dy, -dx}, {-dx, dy}};
    const int64_t d = a[ia + dy * stride + dx] - b[ib + q[rotation][0] * stride + q[rotation][1]];
    sum += d * d;
  }
  return sum;
}

}  // namespace

TEST(PatchCodes, QuarterTurn) {
  // Each bit moves from offset (dy, dx) to (-dx, dy).
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const int to = Bit(-kVelmora_PatchOffsets[i][1], kVelmora_PatchOffsets[i][0]);
    ASSERT_EQ(Velmora_PatchCode_Rotate(uint32_t(1) << i), uint32_t(1) << to) << i;
  }
  // The corners form one cycle, (-2, -2) to (2, -2) to (2, 2) to (-2, 2) and back, which pins bits
  // 0, 15, 19 and 4 without the lookup.
  EXPECT_EQ(Velmora_PatchCode_Rotate(1), 1u << 15);
  EXPECT_EQ(Velmora_PatchCode_Rotate(1u << 15), 1u << 19);
  EXPECT_EQ(Velmora_PatchCode_Rotate(1u << 19), 1u << 4);
  EXPECT_EQ(Velmora_PatchCode_Rotate(1u << 4), 1u);
  uint64_t state = 3;
  for (int k = 0; k < 1000; ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The mask limits the range correctly only while the code count is a power of two.
    const uint32_t code = uint32_t(state >> 40) & (kVelmora_PatchCodeCount - 1);
    uint32_t c = code;
    for (int r = 0; r < 4; ++r) c = Velmora_PatchCode_Rotate(c);
    ASSERT_EQ(c, code);
    // A turn only moves bits, so a code stays in the same bit-count partition however it is
    // turned.
    ASSERT_EQ(__builtin_popcount(Velmora_PatchCode_Rotate(code)), __builtin_popcount(code));
  }
}

TEST(PatchCodes, EncodingFlatAndSingleBrightPixel) {
  Velmora_VIB* flat = Constant(9, 9, 500);
  Velmora_VIB* flatCodes = Velmora_EncodePatches(flat);
  for (size_t i = 0; i < 81; ++i) ASSERT_EQ(flatCodes->red[i], 0);
  EXPECT_EQ(flatCodes->green[4 * 9 + 4], 500);
  EXPECT_EQ(flatCodes->blue[4 * 9 + 4], 500);
  Velmora_VIB_Free(flatCodes);
  Velmora_VIB_Free(flat);

  Velmora_VIB* star = MakeImage(9, 9, [](int32_t x, int32_t y, int) { return Sample(x == 4 && y == 4 ? 9000 : 100); });
  Velmora_VIB* codes = Velmora_EncodePatches(star);
  // The star is the centre of this patch and sets no bit of its own; the neighbours are equal to
  // one another.
  EXPECT_EQ(codes->red[4 * 9 + 4], 0);
  for (int32_t y = 2; y <= 6; ++y)
    for (int32_t x = 2; x <= 6; ++x) {
      if (x == 4 && y == 4) continue;
      // Seen from (x, y) the star lies at offset (4 - y, 4 - x): at x = 2, y = 3 that is (1, 2),
      // and this bit alone is set.
      ASSERT_EQ(codes->red[size_t(y * 9 + x)], Sample(1) << Bit(4 - y, 4 - x)) << x << "," << y;
      ASSERT_EQ(codes->green[size_t(y * 9 + x)], 9000);
      ASSERT_EQ(codes->blue[size_t(y * 9 + x)], 100);
    }
  // The frame stays 0.
  EXPECT_EQ(codes->red[1 * 9 + 4], 0);
  EXPECT_EQ(codes->green[1 * 9 + 4], 0);
  Velmora_VIB_Free(codes);

  // Only present neighbours count.
  uint32_t code;
  Sample hi, lo;
  // The mask leaves pixel (3, 3) one neighbour, first (2, 2) with 100 and then (4, 4) with 9000.
  // The star must not show in the first result although it touches the pixel.
  EXPECT_EQ(Velmora_EncodePatchSurroundingPixel(star->red, 3 * 9 + 3, 9, 1u << Bit(-1, -1), &code, &hi, &lo), 100);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Velmora_EncodePatchSurroundingPixel(star->red, 3 * 9 + 3, 9, 1u << Bit(1, 1), &code, &hi, &lo), 9000);
  EXPECT_EQ(code, 1u << Bit(1, 1));
  Velmora_VIB_Free(star);
}

TEST(PatchCodes, SmallImagesAndLuminance) {
  Velmora_VIB* five = MakeImage(5, 5, [](int32_t x, int32_t y, int c) { return Sample(x * 10 + y + c * 1000); });
  Velmora_VIB* codes = Velmora_EncodePatches(five);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x)
      if (x != 2 || y != 2) {
        // Green holds the maximum, so it tells an unvisited pixel from a visited one whose code
        // happens to be 0.
        ASSERT_EQ(codes->green[size_t(y * 5 + x)], 0);
      }
  EXPECT_NE(codes->green[12], 0);
  Velmora_VIB_Free(codes);
  Velmora_VIB_Free(five);

  Velmora_VIB* narrow = MakeImage(4, 8, [](int32_t x, int32_t y, int c) { return Sample(x + y * 4 + c * 100); });
  // Read before encoding, which overwrites the three planes with luminance even when the image is
  // too narrow for a single patch.
  const Sample r = narrow->red[5], g = narrow->green[5], b = narrow->blue[5];
  codes = Velmora_EncodePatches(narrow);
  for (size_t i = 0; i < 32; ++i) ASSERT_EQ(codes->red[i] | codes->green[i] | codes->blue[i], 0);
  const Sample l = Sample(0.587 * double(g) + 0.299 * double(r) + 0.114 * double(b));
  EXPECT_EQ(narrow->red[5], l);
  EXPECT_EQ(narrow->green[5], l);
  EXPECT_EQ(narrow->blue[5], l);
  Velmora_VIB_Free(codes);
  Velmora_VIB_Free(narrow);
}

TEST(PatchCodes, MatchScoreBounds) {
  uint64_t state = 21;
  // The state is captured by reference, so the second image continues the sequence and differs
  // from the first.
  const auto next = [&state](int32_t, int32_t, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return Sample((state >> 33) % 1000000);
  };
  Velmora_VIB* a = MakeImage(12, 12, next);
  Velmora_VIB* b = MakeImage(12, 12, next);
  // Both centres lie at least two pixels from every edge, so each turned 5 x 5 patch stays inside
  // its image.
  const int32_t ia = 5 * 12 + 6, ib = 6 * 12 + 5;
  EXPECT_EQ(Velmora_ComputeMatchPixel(a->red, a->red, ia, ia, 12, 12, INT64_MAX, 0), 0);
  EXPECT_EQ(Velmora_ComputeMatchPixel(a->red, a->red, ia, ia, 12, 12, INT64_MAX, 2),
            FullScore(a->red, a->red, ia, ia, 12, 2));
  for (int rot = 0; rot < 4; ++rot) {
    const int64_t full = FullScore(a->red, b->red, ia, ib, 12, rot);
    EXPECT_EQ(Velmora_ComputeMatchPixel(a->red, b->red, ia, ib, 12, 12, full, rot), full);
    // Below the full score the sum may stop at any term that passes the bound, so only the range
    // of the result is fixed, not its value.
    for (int64_t bound : {int64_t(0), full / 7, full / 2, full - 1}) {
      const int64_t got = Velmora_ComputeMatchPixel(a->red, b->red, ia, ib, 12, 12, bound, rot);
      ASSERT_GT(got, bound);
      ASSERT_LE(got, full);
    }
  }
  // Bound 0: the first nonzero term.
  Velmora_VIB* c = Constant(7, 7, 10);
  Velmora_VIB* d = Constant(7, 7, 10);
  d->red[2 * 7 + 1] = 13;  // offset (-1, -2) of the centre: bit 5
  d->red[5 * 7 + 5] = 20;  // offset (+2, +2): bit 19
  // Terms are added in bit order: 3 x 3 = 9 at bit 5 already passes bound 0, so bit 19 is not
  // reached. With bound 1000 it adds 10 x 10, giving 109.
  EXPECT_EQ(Velmora_ComputeMatchPixel(c->red, d->red, 24, 24, 7, 7, 0, 0), 9);
  EXPECT_EQ(Velmora_ComputeMatchPixel(c->red, d->red, 24, 24, 7, 7, 1000, 0), 109);
  // Extreme contrast saturates instead of wrapping.
  if (sizeof(Sample) == 8) {
    // The difference is near 2^62 and its square near 2^124, far beyond 64 bits. The shift is done
    // in int64_t because this branch is compiled for narrower samples too.
    d->red[1 * 7 + 1] = Sample(int64_t(1) << 62);
    EXPECT_EQ(Velmora_ComputeMatchPixel(c->red, d->red, 24, 24, 7, 7, INT64_MAX, 0), INT64_MAX);
  }
  for (Velmora_VIB* i : {a, b, c, d}) Velmora_VIB_Free(i);
}

TEST(PatchCodes, TableAndPartitions) {
  Velmora_VIB* levels[2] = {Random(9, 8, 1), Random(4, 9, 2)};
  Velmora_VIB* codes[2] = {Velmora_EncodePatches(levels[0]), Velmora_EncodePatches(levels[1])};
  Velmora_PatchLocation** table = Velmora_PatchTable_New();
  ASSERT_NE(table, nullptr);
  Velmora_PatchLocationChain chain{};
  EXPECT_EQ(Velmora_ExpressFractal_GenerateLUT(codes, levels, 2, table, &chain), 0);
  int count = 0;
  // The chain runs through the locations of every code, whereas next stays within the list of one
  // code.
  for (const Velmora_PatchLocation* l = chain.head; l; l = l->chain) ++count;
  EXPECT_EQ(count, 4 * 5 * 4);  // 5 x 4 interior pixels of level 0, none of level 1
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 2; x < 7; ++x) {
      uint32_t code = uint32_t(codes[0]->red[size_t(y * 9 + x)]);
      for (int r = 0; r < 4; ++r) {
        bool found = false;
        // A symmetric code puts several rotations of one pixel in the same list, so the rotation
        // has to be compared as well as the position.
        for (const Velmora_PatchLocation* l = table[code]; l; l = l->next)
          found |= l->x == x && l->y == y && l->level == 0 && l->rotation == r;
        ASSERT_TRUE(found) << x << "," << y << " r " << r;
        code = Velmora_PatchCode_Rotate(code);
      }
    }
  Velmora_PatchPartitions parts{};
  Velmora_PartitionIntoNumBitsChunks(codes, &parts, 2);
  int entries = 0;
  for (int p = 0; p < kVelmora_PatchPartitionCount; ++p)
    for (const Velmora_PatchChunkEntry* e = parts.heads[p]; e; e = e->next) {
      ++entries;
      ASSERT_EQ(__builtin_popcount(e->code), p);
      ASSERT_EQ(e->level, 0);
      ASSERT_EQ(Sample(e->code), codes[0]->red[e->index]);
      ASSERT_EQ(e->minimum, codes[0]->blue[e->index]);
      ASSERT_EQ(e->maximum, codes[0]->green[e->index]);
    }
  // Partitions hold each interior pixel once, unturned: 5 x 4 = 20 entries against 80 locations in
  // the table.
  EXPECT_EQ(entries, 20);
  Velmora_PatchPartitions_Free(&parts);
  // The locations belong to the chain and the table holds only list heads, so after this call the
  // heads must not be followed; the array itself is freed separately.
  Velmora_PatchLocationChain_Free(&chain);
  EXPECT_EQ(chain.head, nullptr);
  std::free(table);
  for (int k = 0; k < 2; ++k) {
    Velmora_VIB_Free(codes[k]);
    Velmora_VIB_Free(levels[k]);
  }
}
