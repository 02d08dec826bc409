// The JPEG decoder's pixel stages: the vector colour conversion against the
// 32-bit formula, the flat shortcut against the full inverse DCT, and the
// vector inverse DCT against the plain one (both leave the block all 0). The
// stages that pick their body through the instruction-set switch run at every
// level up to the one in force (the format tests run once, at the widest).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "formats/jpeg_idct_vector.h"
#include "formats/jpeg_pixels.h"
#include "formats/jpeg_upsample_vector.h"
#include "image/simd_levels.h"

namespace {

uint8_t Clip(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The conversion as written in 32-bit arithmetic.
void ReferenceRgb(int y, int cb, int cr, uint8_t out[3]) {
  const int32_t Y = y << 8, Cb = cb - 128, Cr = cr - 128;
  out[0] = Clip((Y + 359 * Cr + 128) >> 8);
  out[1] = Clip((Y - 88 * Cb - 183 * Cr + 128) >> 8);
  out[2] = Clip((Y + 454 * Cb + 128) >> 8);
}

}  // namespace

TEST(JpegPixels, ColourConversionMatchesTheFormulaForEveryChroma) {
  // Every Cb and Cr with luminances at and near the ends and the middle; rows
  // of 256 pixels and of odd lengths (the vector path's remainder).
  const int lumas[] = {0, 1, 2, 77, 127, 128, 129, 200, 253, 254, 255};
  std::vector<uint8_t> y(256), cb(256), cr(256), vec(3 * 256), scalar(3 * 256);
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    SCOPED_TRACE(Velmora_Simd_LevelName(level));
    for (int luma : lumas) {
      for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 256; ++i) {
          y[i] = (uint8_t)(luma ^ (i & 1));  // neighbours differ
          cb[i] = (uint8_t)i;
          cr[i] = (uint8_t)r;
        }
        for (int width : {256, 255, 17, 15, 1}) {
          njYCbCrRow(y.data(), cb.data(), cr.data(), vec.data(), width);
          njYCbCrRowScalar(y.data(), cb.data(), cr.data(), scalar.data(), width);
          for (int i = 0; i < width; ++i) {
            uint8_t want[3];
            ReferenceRgb(y[i], cb[i], cr[i], want);
            ASSERT_EQ(std::memcmp(&vec[3 * i], want, 3), 0) << "Y " << (int)y[i] << " Cb " << i << " Cr " << r;
            ASSERT_EQ(std::memcmp(&scalar[3 * i], want, 3), 0) << "Y " << (int)y[i] << " Cb " << i << " Cr " << r;
          }
        }
      }
    }
  }
}

TEST(JpegPixels, FlatBlocksEqualTheFullTransform) {
  // Including DC values far outside what an 8-bit image produces (hostile
  // files), where the 32-bit shift of the row pass wraps.
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -(1 << 28) - 3, -1000000, INT32_MAX, (1 << 28) + 5, 1000000};
  for (int32_t v = -20000; v <= 20000; v += 7) values.push_back(v);
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    SCOPED_TRACE(Velmora_Simd_LevelName(level));
    for (int32_t dc : values) {
      int32_t block[64] = {};
      block[0] = dc;
      uint8_t full[8 * 10], flat[8 * 10];
      std::memset(full, 0xAA, sizeof full);
      std::memset(flat, 0xAA, sizeof flat);
      njIDCTBlock(block, full, 10);
      njIDCTFlat(dc, flat, 10);
      ASSERT_EQ(std::memcmp(full, flat, sizeof full), 0) << dc;
      ASSERT_EQ(std::count(block, block + 64, 0), 64) << dc;  // left ready for the next unit
    }
  }
}

TEST(JpegPixels, VectorTransformEqualsThePlainOne) {
  const njIDCTBlockFn vectorBlock = njIDCTBlockVector();
  if (!vectorBlock) GTEST_SKIP() << "no vector transform on this processor";
  // Blocks of random coefficients at magnitudes an 8-bit image gives, at and
  // around the limits where the vector lanes hand over to the plain passes,
  // and at the extremes a hostile file reaches through the dequantiser (15-bit
  // values times 255, any DC); sparse blocks take the plain shortcuts.
  std::mt19937 rng(7);
  const int32_t spans[] = {1, 40, 300, 1100, 2727, 2728, 3000, 6000, 30000, 32767 * 255};
  auto draw = [&](int32_t span) { return (int32_t)(rng() % (2 * (uint32_t)span + 1)) - span; };
  for (int32_t span : spans) {
    for (int round = 0; round < 3000; ++round) {
      int32_t block[64], copy[64];
      const int form = round % 4;
      for (int k = 0; k < 64; ++k) {
        block[k] = draw(span);
        if (form == 1 && k % 8 != 0) block[k] = 0;              // rows with DC alone
        if (form == 2 && (k & 7) != (round & 7)) block[k] = 0;  // one column
      }
      if (form == 3) {
        // The DC anywhere in 32 bits, the AC small: row results beyond the
        // column pass's lanes, or wrapped DC shifts.
        block[0] = (int32_t)rng();
        for (int k = 1; k < 64; ++k) block[k] = draw(span < 1100 ? span : 1100);
      }
      std::memcpy(copy, block, sizeof block);
      uint8_t vec[8 * 11], plain[8 * 11];
      std::memset(vec, 0xAA, sizeof vec);
      std::memset(plain, 0xAA, sizeof plain);
      vectorBlock(block, vec, 11);
      njIDCTBlockScalar(copy, plain, 11);
      ASSERT_EQ(std::memcmp(vec, plain, sizeof vec), 0) << "span " << span << " round " << round;
      ASSERT_EQ(std::count(block, block + 64, 0), 64) << "span " << span << " round " << round;
    }
  }
  // Every coefficient at one of its extremes.
  for (int32_t v : {INT32_MIN, INT32_MAX, -2728, 2727, -21820, 21819}) {
    for (int pattern = 0; pattern < 64; ++pattern) {
      int32_t block[64], copy[64];
      for (int k = 0; k < 64; ++k) block[k] = ((k * 7 + pattern) & 3) == 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
      std::memcpy(copy, block, sizeof block);
      uint8_t vec[64], plain[64];
      vectorBlock(block, vec, 8);
      njIDCTBlockScalar(copy, plain, 8);
      ASSERT_EQ(std::memcmp(vec, plain, sizeof vec), 0) << v << " pattern " << pattern;
    }
  }
}

TEST(JpegPixels, PairedTransformEqualsThePlainOne) {
  // Two data units at once (one in each half of the wide lanes where the
  // processor has them): each of random magnitude, so that either one alone,
  // both or neither go beyond the lanes' limits. At every level: the wide
  // lanes, a vector transform per unit, the plain one.
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    SCOPED_TRACE(Velmora_Simd_LevelName(level));
    std::mt19937 rng(9);
    const int32_t spans[] = {40, 1100, 2727, 3000, 30000, 32767 * 255};
    auto draw = [&](int32_t span) { return (int32_t)(rng() % (2 * (uint32_t)span + 1)) - span; };
    for (int round = 0; round < 20000; ++round) {
      int32_t a[64], b[64], copyA[64], copyB[64];
      const int32_t spanA = spans[rng() % 6], spanB = spans[rng() % 6];
      for (int k = 0; k < 64; ++k) {
        a[k] = draw(spanA);
        b[k] = draw(spanB);
      }
      if (round % 5 == 0) a[0] = (int32_t)rng();  // row results beyond the column lanes
      std::memcpy(copyA, a, sizeof a);
      std::memcpy(copyB, b, sizeof b);
      uint8_t pairA[8 * 9], pairB[8 * 13], plainA[8 * 9], plainB[8 * 13];
      std::memset(pairA, 0xAA, sizeof pairA);
      std::memset(pairB, 0xAA, sizeof pairB);
      std::memset(plainA, 0xAA, sizeof plainA);
      std::memset(plainB, 0xAA, sizeof plainB);
      njIDCTBlockPair(a, pairA, 9, b, pairB, 13);
      njIDCTBlockScalar(copyA, plainA, 9);
      njIDCTBlockScalar(copyB, plainB, 13);
      ASSERT_EQ(std::memcmp(pairA, plainA, sizeof pairA), 0) << "round " << round;
      ASSERT_EQ(std::memcmp(pairB, plainB, sizeof pairB), 0) << "round " << round;
      ASSERT_EQ(std::count(a, a + 64, 0) + std::count(b, b + 64, 0), 128) << "round " << round;
    }
  }
}

namespace {

struct JpegPlane {
  const uint8_t* pixels;
  int32_t stride;
};

const uint8_t* PlaneRow(void* context, int32_t y) {
  const JpegPlane* p = static_cast<const JpegPlane*>(context);
  return p->pixels + (size_t)y * (size_t)p->stride;
}

}  // namespace

TEST(JpegPixels, RowByRowDoublingEqualsThePlaneDoubling) {
  // Random planes, including the smallest sizes the doubling takes and
  // rows with gaps: each row doubled horizontally on its own, then each
  // output row of the vertical doubling on its own, against the doubling of
  // the whole plane one way and then the other.
  const int sizes[][2] = {{3, 3}, {4, 3}, {3, 7}, {5, 6}, {17, 4}, {64, 33}, {101, 50}};
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    SCOPED_TRACE(Velmora_Simd_LevelName(level));
    std::mt19937 rng(11);
    for (const auto& size : sizes) {
      const int32_t w = size[0], h = size[1], stride = w + 5;
      std::vector<uint8_t> in((size_t)stride * h);
      for (uint8_t& v : in) v = (uint8_t)(rng() % 3 ? rng() : (rng() & 1) * 255);  // extremes clip
      uint8_t* wide = njUpsampleH(in.data(), w, h, stride);
      ASSERT_NE(wide, nullptr);
      uint8_t* full = njUpsampleV(wide, 2 * w, h, 2 * w);
      ASSERT_NE(full, nullptr);
      std::vector<uint8_t> rows((size_t)2 * w * h), scratch((size_t)2 * w), out((size_t)2 * w);
      for (int32_t y = 0; y < h; ++y) {
        njUpsampleHRow(in.data() + (size_t)y * stride, rows.data() + (size_t)y * 2 * w, w,
                       y & 1 ? scratch.data() : nullptr);
        ASSERT_EQ(std::memcmp(rows.data() + (size_t)y * 2 * w, wide + (size_t)y * 2 * w, (size_t)2 * w), 0)
            << w << "x" << h << " row " << y;
      }
      JpegPlane plane{rows.data(), 2 * w};
      for (int32_t y = 0; y < 2 * h; ++y) {
        const int32_t part = y % 3 == 0 ? 2 * w : 2 * w - 1;  // a row's first bytes only
        njUpsampleVRow(y, h, PlaneRow, &plane, out.data(), part);
        ASSERT_EQ(std::memcmp(out.data(), full + (size_t)y * 2 * w, (size_t)part), 0) << w << "x" << h << " row " << y;
      }
      std::free(wide);
      std::free(full);
    }
  }
}

TEST(JpegPixels, DoublingKeepsItsBytes) {
  // Random planes with many values at the ends (where the taps clip), at
  // widths around the vector paths' steps, doubled both ways: the bytes,
  // recorded once, must not change, at any level.
  struct Case {
    int32_t width, height;
    uint64_t hash;
  };
  const Case cases[] = {{3, 3, 10737740568787845238ull},   {7, 5, 16573021787250697925ull},
                        {16, 4, 2420047278027058400ull},   {19, 9, 14683812930466500781ull},
                        {35, 6, 8113911374212778688ull},   {64, 8, 1426653367657381092ull},
                        {101, 13, 5910436062645143966ull}, {250, 7, 490786771455228462ull}};
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    for (const Case& c : cases) {
      std::mt19937 rng((uint32_t)(c.width * 100 + c.height));
      const int32_t stride = c.width + 3;
      std::vector<uint8_t> in((size_t)stride * c.height);
      for (uint8_t& v : in) v = (uint8_t)(rng() % 3 ? rng() : (rng() & 1) * 255);
      uint8_t* wide = njUpsampleH(in.data(), c.width, c.height, stride);
      ASSERT_NE(wide, nullptr);
      uint8_t* full = njUpsampleV(wide, 2 * c.width, c.height, 2 * c.width);
      ASSERT_NE(full, nullptr);
      uint64_t h = 14695981039346656037ull;
      for (size_t i = 0; i < (size_t)4 * c.width * c.height; ++i) h = (h ^ full[i]) * 1099511628211ull;
      for (size_t i = 0; i < (size_t)2 * c.width * c.height; ++i) h = (h ^ wide[i]) * 1099511628211ull;
      EXPECT_EQ(h, c.hash) << c.width << "x" << c.height << " at " << Velmora_Simd_LevelName(level);
      std::free(wide);
      std::free(full);
    }
  }
}

namespace {

uint8_t Tapped(int32_t sum) {
  const int32_t v = (sum + 64) >> 7;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

TEST(JpegPixels, VectorDoublingEqualsTheFormulaForTapsThatFit) {
  if (!njUpsampleVectorAvailable()) GTEST_SKIP() << "no vector doubling on this processor";
  // The doubling's own taps and taps at each limit of the 16-bit window, on
  // bytes with many 0 and 255 (the extreme sums).
  const int32_t taps[][4] = {{-9, 111, 29, -3}, {-3, 29, 111, -9},  {-24, 104, 120, 0},
                             {0, 127, -8, 96},  {127, -1, -16, 97}, {-12, -11, 127, -1}};
  std::mt19937 rng(5);
  for (const auto& t : taps) {
    ASSERT_TRUE(njUpsampleTapsFit(t[0], t[1], t[2], t[3]));
    const int32_t w = 133;
    std::vector<uint8_t> rows[4], out(w), wide(2 * w + 8);
    for (auto& r : rows) {
      r.resize(w + 3);
      for (uint8_t& v : r) v = (uint8_t)(rng() % 3 ? (rng() & 1) * 255 : rng());
    }
    const int32_t done = njUpsampleVVector(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), t[0], t[1],
                                           t[2], t[3], out.data(), w);
    ASSERT_EQ(done, 128);
    for (int32_t x = 0; x < done; ++x)
      ASSERT_EQ(out[x], Tapped(t[0] * rows[0][x] + t[1] * rows[1][x] + t[2] * rows[2][x] + t[3] * rows[3][x])) << x;
    const uint8_t* in = rows[0].data();
    ASSERT_EQ(njUpsampleHVector(in, wide.data(), w, t[0], t[1], t[2], t[3]), 128);
    for (int32_t x = 0; x < 128; ++x) {
      ASSERT_EQ(wide[2 * x + 3], Tapped(t[0] * in[x] + t[1] * in[x + 1] + t[2] * in[x + 2] + t[3] * in[x + 3])) << x;
      ASSERT_EQ(wide[2 * x + 4], Tapped(t[3] * in[x] + t[2] * in[x + 1] + t[1] * in[x + 2] + t[0] * in[x + 3])) << x;
    }
  }
  EXPECT_FALSE(njUpsampleTapsFit(139, -11, 0, 0));  // the end rows' taps take the plain loop
  EXPECT_FALSE(njUpsampleTapsFit(-25, 100, 100, 0));
  EXPECT_FALSE(njUpsampleTapsFit(0, 128, 0, 0));
  EXPECT_FALSE(njUpsampleTapsFit(120, 10, 100, 0));
}
