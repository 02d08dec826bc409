// The bitmap font file: the build's "font.fnt" (made by vmfont from DejaVu
// Sans) reads back with sound metrics, and hostile files read as empty.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resource_members.h"
#include "ui/text/font_file.h"

namespace {

bool Pixel(const TRELK_FontFile& f, const TRELK_FontGlyphRecord& g, int x, int design_row) {
  return TRELK_FontFile_CountSetPixels(&f, &g, design_row - g.top, x, 1) == 1;
}

class BuiltFont : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = velmora_test::ReadResourceMember("font.fnt");
    ASSERT_FALSE(bytes_.empty()) << "font.fnt missing from the build's resources";
    ASSERT_TRUE(TRELK_FontFile_Parse(bytes_.data(), uint32_t(bytes_.size()), &file_));
  }
  TRELK_FontGlyphRecord Glyph(uint32_t g) {
    TRELK_FontGlyphRecord r;
    EXPECT_TRUE(TRELK_FontFile_GetGlyph(&file_, g, &r)) << g;
    return r;
  }
  uint32_t GlyphOfCodePoint(uint16_t cp) {
    for (uint32_t i = 0; i < file_.pair_count; ++i)
      if (TRELK_FontFile_PairCodePoint(&file_, i) == cp) return TRELK_FontFile_PairGlyph(&file_, i);
    return cp;
  }
  std::vector<uint8_t> bytes_;
  TRELK_FontFile file_{};
};

TEST_F(BuiltFont, HeaderAndLatin1Coverage) {
  EXPECT_EQ(file_.design_size, 64);
  EXPECT_GE(file_.line_height, 64);
  EXPECT_LE(file_.line_height, 100);
  EXPECT_GE(file_.glyph_count, 256);
  EXPECT_LT(file_.pool_at, file_.size);
  for (uint32_t cp = 0; cp < 256; ++cp) {
    const TRELK_FontGlyphRecord g = Glyph(cp);
    const bool printable = (cp > 32 && cp < 127) || cp >= 161;
    if (printable) {
      EXPECT_GT(g.rows, 0) << cp;
      EXPECT_GE(g.width, 1) << cp;
    }
    EXPECT_LE(g.width, 127) << cp;
    EXPECT_LE(g.top + g.rows, file_.line_height) << "ink below the cell, glyph " << cp;
  }
  const TRELK_FontGlyphRecord space = Glyph(' ');
  EXPECT_EQ(space.rows, 0);
  EXPECT_GT(space.width, 5);
}

TEST_F(BuiltFont, BaselineAccentsAndDescenders) {
  const auto bottom = [&](char c) {
    const auto g = Glyph(uint8_t(c));
    return g.top + g.rows;
  };
  EXPECT_EQ(bottom('H'), bottom('x'));
  EXPECT_LE(std::abs(bottom('o') - bottom('x')), 1);
  for (char c : {'g', 'j', 'p', 'q', 'y'}) EXPECT_GT(bottom(c), bottom('x') + 8) << c;
  EXPECT_LT(Glyph(0xC9).top, Glyph('E').top);  // É sits above E
  EXPECT_LT(Glyph('x').top, bottom('x'));
  EXPECT_GT(Glyph('x').top, Glyph('H').top);
}

TEST_F(BuiltFont, AdvancesAreTightAndOrdered) {
  const auto w = [&](uint32_t g) { return int(Glyph(g).width); };
  EXPECT_LT(w('i'), w('n'));
  EXPECT_LT(w('n'), w('m'));
  EXPECT_LT(w('l'), w('W'));
  // Digits share one advance, as in the source font.
  for (char c = '1'; c <= '9'; ++c) EXPECT_EQ(w(uint8_t(c)), w('0')) << c;
  // The kit adds design size / 12 after each glyph: 'n' (0.634 em in the
  // source) is stored with that much taken off.
  EXPECT_NEAR(w('n'), 0.634 * 64 - 64 / 12, 1.5);
}

TEST_F(BuiltFont, GlyphShapes) {
  const TRELK_FontGlyphRecord o = Glyph('O');
  const int mid = o.top + o.rows / 2;
  int first = -1, last = -1;
  for (int x = 0; x < o.width; ++x)
    if (Pixel(file_, o, x, mid)) {
      if (first < 0) first = x;
      last = x;
    }
  ASSERT_GE(first, 0);
  EXPECT_FALSE(Pixel(file_, o, (first + last) / 2, mid)) << "O has a hole";
  EXPECT_GT(last - first, 30);
  // 'l' is one vertical stroke: the same run on every row.
  const TRELK_FontGlyphRecord l = Glyph('l');
  const uint32_t stroke = TRELK_FontFile_CountSetPixels(&file_, &l, l.rows / 2, 0, l.width);
  EXPECT_GE(stroke, 5u);
  for (int j = 1; j + 1 < l.rows; ++j) EXPECT_EQ(TRELK_FontFile_CountSetPixels(&file_, &l, j, 0, l.width), stroke) << j;
}

TEST_F(BuiltFont, PairsReachCharactersBeyondLatin1) {
  for (uint16_t cp : {0x20AC, 0x2026, 0x2013, 0x2212}) {
    const uint32_t g = GlyphOfCodePoint(cp);
    ASSERT_GE(g, 256u) << cp;
    ASSERT_LT(g, file_.glyph_count) << cp;
    EXPECT_GT(Glyph(g).rows, 0) << cp;
  }
}

// A two-glyph font written by hand: glyph 0 empty, glyph 1 a 3 x 2 picture.
std::vector<uint8_t> TinyFont() {
  std::vector<uint8_t> f = {'Z', 'K', 'F', 8, 10, 0, 0, 0, 2, 0, 0, 0};
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put32(20);  // record of glyph 0
  put32(28);  // record of glyph 1
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  f.insert(f.end(), {3, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0xFD, 0xFF});  // shifts 0, -3
  f.push_back(0x2D);                                              // bits 101 101
  return f;
}

TEST(FontFile, HandWrittenFontReadsBack) {
  const std::vector<uint8_t> bytes = TinyFont();
  TRELK_FontFile f;
  ASSERT_TRUE(TRELK_FontFile_Parse(bytes.data(), uint32_t(bytes.size()), &f));
  EXPECT_EQ(f.pool_at, bytes.size() - 1);
  TRELK_FontGlyphRecord g;
  ASSERT_TRUE(TRELK_FontFile_GetGlyph(&f, 1, &g));
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.rows, 2);
  EXPECT_EQ(g.top, 4);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(TRELK_FontFile_CountSetPixels(&f, &g, j, 0, 3), 2u);
    EXPECT_EQ(TRELK_FontFile_CountSetPixels(&f, &g, j, 1, 1), 0u);
  }
  EXPECT_EQ(TRELK_FontFile_CountSetPixels(&f, &g, 2, 0, 3), 0u) << "rows past the glyph are empty";
  EXPECT_EQ(TRELK_FontFile_CountSetPixels(&f, &g, 0, 2, 9), 1u) << "columns past the width are empty";
  EXPECT_FALSE(TRELK_FontFile_GetGlyph(&f, 2, &g));
}

TEST(FontFile, HostileFilesReadAsNoFontOrEmptyGlyphs) {
  TRELK_FontFile f;
  std::vector<uint8_t> bytes = TinyFont();
  bytes[0] = 'X';
  EXPECT_FALSE(TRELK_FontFile_Parse(bytes.data(), uint32_t(bytes.size()), &f));
  bytes = TinyFont();
  EXPECT_FALSE(TRELK_FontFile_Parse(bytes.data(), 11, &f)) << "short header";
  bytes[8] = 0xFF;  // 255 glyphs: the offset table runs past the end
  EXPECT_FALSE(TRELK_FontFile_Parse(bytes.data(), uint32_t(bytes.size()), &f));

  bytes = TinyFont();
  bytes[16] = 0xF0;  // glyph 1's record offset far outside
  ASSERT_TRUE(TRELK_FontFile_Parse(bytes.data(), uint32_t(bytes.size()), &f));
  TRELK_FontGlyphRecord g;
  EXPECT_FALSE(TRELK_FontFile_GetGlyph(&f, 1, &g));
  EXPECT_EQ(g.rows, 0);

  bytes = TinyFont();
  bytes[29] = 200;                     // rows beyond the file: only the shifts present count
  bytes[32] = 0x00, bytes[35] = 0x40;  // base far past the pool
  ASSERT_TRUE(TRELK_FontFile_Parse(bytes.data(), uint32_t(bytes.size()), &f));
  ASSERT_TRUE(TRELK_FontFile_GetGlyph(&f, 1, &g));
  EXPECT_LE(g.rows, 2);
  EXPECT_EQ(TRELK_FontFile_CountSetPixels(&f, &g, 0, 0, 3), 0u);
}

}  // namespace
