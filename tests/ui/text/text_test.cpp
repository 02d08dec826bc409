// Text measurement, wrapping, decoding and glyph rendering on hand-written
// fonts, where every width is known exactly.
#include <gtest/gtest.h>

#include <cstring>

#include "host/mem.h"
#include "kit_harness.h"
#include "test_font.h"
#include "ui/text/font.h"

using velmora_test::MakeFont;
using velmora_test::TestGlyph;

namespace {

// Design size 12 (spacing -1), line height 12; letters 6 wide, 'B' 8 wide,
// space 4 wide, '-' 3 wide; digits 6 wide.
std::vector<uint8_t> LetterFont(std::vector<std::pair<uint16_t, uint16_t>> pairs = {}) {
  // Glyph numbers equal ASCII codes. Entries below 33 other than the space keep zero width and no
  // rows.
  std::vector<TestGlyph> g(128);
  for (int c = 33; c < 128; ++c) g[c] = {6, 8, 2};
  g['B'] = {8, 8, 2};
  // A width without rows: the space advances the pen but has no ink.
  g[' '] = {4, 0, 0};
  g['-'] = {3, 1, 6};
  return MakeFont(12, 12, g, pairs);
}

// Holds one font on a 64 x 48 screen. Load replaces the default point size of 512 by 1024, at
// which one design unit is one pixel, so widths in 1/1024 pixel are simply the design width *
// 1024.
class TextTest : public ::testing::Test {
 protected:
  void Load(const std::vector<uint8_t>& bytes) {
    font_ = TRELK_Font_ConstructFromBytes(kit_.root(), bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(font_, nullptr);
    font_->properties.point_size = 1024;
  }
  void SetUp() override { Load(LetterFont()); }
  void TearDown() override { TRELK_Font_Destruct(kit_.root(), font_); }
  int32_t Width(const char* t, int flag) {
    return TRELK_Font_GetStringWidth(kit_.root(), font_, t, int32_t(std::strlen(t)), flag);
  }
  int32_t Wrap(const char* t, int32_t max, uint8_t* forced = nullptr) {
    return TRELK_Font_GetWordWrap(kit_.root(), font_, t, int32_t(std::strlen(t)), max, forced, nullptr);
  }
  KitHarness kit_{64, 48};
  TRELK_Font* font_ = nullptr;
};

TEST_F(TextTest, LoadSetsTheDocumentedProperties) {
  // The pointer and the size come from two separate but equal vectors, and both temporaries live
  // until the call returns.
  TRELK_Font* f = TRELK_Font_ConstructFromBytes(kit_.root(), LetterFont().data(), uint32_t(LetterFont().size()));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->properties.point_size, 512);
  EXPECT_EQ(f->properties.letter_spacing, -1);
  EXPECT_EQ(f->properties.vertical_scale, 1024);
  EXPECT_EQ(f->properties.contrast, 256);
  // Line height 12 at point size 512 is 6144, or 6 pixels in 1/1024 units.
  EXPECT_EQ(TRELK_Font_GetHeight(f), 12 * 512);
  TRELK_Font_Destruct(kit_.root(), f);
  std::vector<uint8_t> bad = LetterFont();
  bad[0] = 'X';
  EXPECT_EQ(TRELK_Font_ConstructFromBytes(kit_.root(), bad.data(), uint32_t(bad.size())), nullptr);
}

// The letter spacing of -1 gives an adj of -1024, so subtracting it widens each gap by a pixel.
// 'A' is 6 * 1024 = 6144 and 'B' 8 * 1024 = 8192, which makes 15361 for "AB" without the flag.
TEST_F(TextTest, StringWidthsFollowTheSpacingRule) {
  // advance(A) - adj + advance(B) + 1, and - adj for the last with the flag.
  EXPECT_EQ(Width("AB", 0), 6144 + 1024 + 8192 + 1);
  // With the flag the last letter gets a full 1024 in place of the 1, giving 16384.
  EXPECT_EQ(Width("AB", 1), 6144 + 1024 + 8192 + 1024);
  EXPECT_EQ(Width("", 0), 0);
  EXPECT_EQ(TRELK_Font_GetStringWidth(kit_.root(), font_, nullptr, 4, 0), 0);
  // The length argument limits the text: only 'A' is measured.
  EXPECT_EQ(TRELK_Font_GetStringWidth(kit_.root(), font_, "AB", 1, 0), 6144 + 1);
  // Point size 0: every file glyph of non-zero width advances one pixel.
  font_->properties.point_size = 0;
  EXPECT_EQ(TRELK_Font_GetGlyphWidth(kit_.root(), font_, 'A'), 1024);
  EXPECT_EQ(TRELK_Font_GetGlyphWidth(kit_.root(), font_, 'B'), 1024);
  // Narrow: three quarters of the point size.
  font_->properties.point_size = 1024;
  font_->properties.style = TRELK_STYLE_NARROW;
  // Three quarters of the 8 pixels of 'B' are 6.
  EXPECT_EQ(TRELK_Font_GetGlyphWidth(kit_.root(), font_, 'B'), 6 * 1024);
}

TEST_F(TextTest, WordWrapTable) {
  // The limits follow from the width rule above. "ab c" takes 25601 and "ab cd" 32769, so 27000
  // forces a return to the space. "ab" takes 13313 and "abc" 20481, so 20000 cuts after two
  // letters. "ab-cd" takes 31745, over 30000, and goes back to the hyphen. "a-12" takes 24577 and
  // "a-123" 31745, so four bytes stay.
  const struct {
    const char* text;
    int32_t max;
    int32_t bytes;
    uint8_t forced;
  } cases[] = {
      {"ab cd", 27000, 3, 0},    // the space stays on the first line
      {"abcdef", 20000, 2, 1},   // one long word: the characters that fit
      {"ab-cd", 30000, 3, 0},    // a hyphen before a letter breaks
      {"a-12345", 30000, 4, 1},  // a minus before a digit does not break: forced
      {"ab\ncd", 100000, 3, 0},  // hard break
      {"ab", 100000, 2, 0},      // everything fits
  };
  for (const auto& c : cases) {
    // Starts at 9, which no case expects, so a call that leaves it unwritten fails the check.
    uint8_t forced = 9;
    EXPECT_EQ(Wrap(c.text, c.max, &forced), c.bytes) << c.text;
    EXPECT_EQ(forced, c.forced) << c.text;
  }
  // Null text gives 0 even with a length of 4, and both output pointers may be null.
  EXPECT_EQ(TRELK_Font_GetWordWrap(kit_.root(), font_, nullptr, 4, 100, nullptr, nullptr), 0);
  const auto first = [&](const char* t) {
    return TRELK_Font_GetFirstWordWrap(kit_.root(), font_, t, int32_t(std::strlen(t)));
  };
  EXPECT_EQ(first("ab-cd"), 3);
  // The hyphen stands before a digit, so it does not break and the whole text is one word.
  EXPECT_EQ(first("1-23"), 4);
  EXPECT_EQ(first("ab/cd"), 3);
  // The space counts as part of the word before it, hence 4.
  EXPECT_EQ(first("abc def"), 4);
  EXPECT_EQ(first(""), 0);
}

TEST_F(TextTest, Utf8DecodingAndCaselessOperations) {
  uint32_t cp = 0, len = 0;
  // Two bytes: the low bits 3 and 0x29 join as 3 * 64 + 41 = 233.
  TRELK_Font_GetUnicodeCharUTF8("\xC3\xA9", &cp, &len);
  EXPECT_EQ(cp, 233u);
  EXPECT_EQ(len, 2u);
  // A continuation byte with no lead byte is taken alone, and 0xA9 without its top bit is 41.
  TRELK_Font_GetUnicodeCharUTF8("\xA9", &cp, &len);
  EXPECT_EQ(cp, 41u);
  EXPECT_EQ(len, 1u);
  TRELK_Font_GetUnicodeCharUTF8("\xE2\x82\xAC", &cp, &len);
  EXPECT_EQ(cp, 0x20ACu);
  TRELK_Font_GetUnicodeCharUTF8("\xE2", &cp, &len);  // cut short by the NUL
  EXPECT_EQ(len, 1u);
  // Counts characters, not bytes: 'a', the two-byte letter, 'z' and the cut-off lead byte, which
  // counts as one.
  EXPECT_EQ(TRELK_Font_String_Length(font_, "a\xC3\xA9z\xE2"), 4u);
  EXPECT_EQ(TRELK_Font_String_CaselessCompare(font_, "abc", "ABC"), 0);
  // A text that is a prefix of the other sorts before it.
  EXPECT_EQ(TRELK_Font_String_CaselessCompare(font_, "abc", "abcd"), -1);
  EXPECT_EQ(TRELK_Font_String_CaselessCompare(font_, "abc", "abd"), -1);
  const char* text = "Velmora";
  // The result points into the searched text, at the 'm'.
  EXPECT_EQ(TRELK_Font_String_CaselessStr(font_, text, "MORA"), text + 3);
  EXPECT_EQ(TRELK_Font_String_CaselessStr(font_, text, "velmora"), text);
  EXPECT_EQ(TRELK_Font_String_CaselessStr(font_, text, "x"), nullptr);
}

TEST_F(TextTest, CodePointMapping) {
  // 200 maps to itself although this font has only 128 glyphs: the mapping does not check the
  // glyph count.
  EXPECT_EQ(TRELK_Font_UnicodeToGlyphIndex(font_, 200), 200);
  // A code point with no mapping falls back to glyph 32, the space.
  EXPECT_EQ(TRELK_Font_UnicodeToGlyphIndex(font_, 300), 32);
  TRELK_Font_MapUnicodeToGlyph(font_, 300, 65);
  EXPECT_EQ(TRELK_Font_UnicodeToGlyphIndex(font_, 300), 65);
  // Load overwrites font_ and TearDown destroys only the last one, so the first font has to go
  // here.
  TRELK_Font_Destruct(kit_.root(), font_);
  Load(LetterFont({{66, 0x20AC}}));
  TRELK_Font_MapUnicodeToGlyph(font_, 0x20AC, 67);
  EXPECT_EQ(TRELK_Font_UnicodeToGlyphIndex(font_, 0x20AC), 66) << "the file's pair comes first";
}

TEST_F(TextTest, GlyphRenderingSizes) {
  TRELK_GlyphEntry* e = TRELK_Font_RenderGlyph(kit_.root(), font_, 'A');
  ASSERT_NE(e, nullptr);
  // The 18 is the glyph's 6 pixels at three sub-pixels each.
  EXPECT_EQ(e->row_length, 28);  // n = 18 + 9 = 27 sub-pixels, plus one
  EXPECT_GT(e->bitmap_size, 0);
  uint8_t top = 0;
  for (int32_t k = 0; k < e->bitmap_size; ++k) top = std::max(top, TRELK_GlyphEntry_Bitmap(e)[k]);
  EXPECT_EQ(top, 255) << "normalised";
  // The rendered entry belongs to the caller, who frees it.
  HOST_Mem_Free(e);
  e = TRELK_Font_RenderGlyph(kit_.root(), font_, ' ');
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bitmap_size, 0);
  HOST_Mem_Free(e);
  EXPECT_EQ(TRELK_Font_RenderGlyph(kit_.root(), font_, 500), nullptr);
  // Hard-coded square at a cell of 12 pixels.
  int handled = 0;
  // Cleared so that the null check below proves this call set it, not the freed entry from before.
  e = nullptr;
  EXPECT_EQ(TRELK_Font_HardcodedGlyphs(kit_.root(), font_, 0, &e, 1, &handled), 12 * 1024);
  EXPECT_EQ(handled, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rows, 12);
  // 12 pixels at three sub-pixels each, without the extra columns of a file glyph.
  EXPECT_EQ(e->row_length, 36);
  HOST_Mem_Free(e);
}

TEST_F(TextTest, DrawingPlacesGlyphsAndClipsToTheCanvas) {
  TRELK_Root* root = kit_.root();
  kit_.Fill(0x00FFFFFF);
  TRELK_Object* canvas = TRELK_Canvas_New(root, nullptr);
  uint32_t black = 0;
  font_->properties.target = canvas;
  font_->properties.colour = &black;
  // Pen at 1.5 pixels: the square's left pixel is column 1.
  EXPECT_EQ(TRELK_Font_DrawGlyph(root, font_, 0, 1536, 0), 12 * 1024);
  EXPECT_EQ(kit_.Pixel(0, 3), 0x00FFFFFFu);
  EXPECT_NE(kit_.Pixel(1, 3), 0x00FFFFFFu);
  // The square is 12 pixels wide and covers columns 1 to 12, so column 13 stays white.
  EXPECT_EQ(kit_.Pixel(13, 3), 0x00FFFFFFu);
  // Drawing past every edge stays inside the frame buffer (checked by ASan).
  const int32_t end = TRELK_Font_DrawString(root, font_, "ABC", 3, 60 * 1024, 44 * 1024, 0);
  // The returned pen position leaves out the extra 1 that the width rule adds: 61440 + 22528 =
  // 83968, or 82 pixels, well past the 64-pixel screen.
  EXPECT_EQ(end, 60 * 1024 + Width("ABC", 0) - 1);
  TRELK_Font_DrawString(root, font_, "ABC", 3, -20 * 1024, -10 * 1024, 0);
  // Point size 0 draws nothing.
  kit_.Fill(0x00FFFFFF);
  font_->properties.point_size = 0;
  TRELK_Font_DrawString(root, font_, "ABC", 3, 0, 0, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(kit_.Pixel(x, y), 0x00FFFFFFu);
  {
    TRELK_Event d = TRELK_Event_Make(canvas, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(root, canvas, &d);
  }
}

// Ten pushes save 100 to 108 and drop the tenth, 109, because the stack is full.
TEST_F(TextTest, PropertyStackIsNineDeep) {
  for (int i = 0; i < 10; ++i) {
    font_->properties.point_size = 100 + i;
    TRELK_Font_PushProperties(font_);
  }
  // A value that was never pushed, so the pop has to be what brings 108 back.
  font_->properties.point_size = 0;
  TRELK_Font_PopProperties(font_);
  EXPECT_EQ(font_->properties.point_size, 108);
  // Only eight entries are left for these twelve pops; the extra ones change nothing, and the
  // oldest value, 100, stays.
  for (int i = 0; i < 12; ++i) TRELK_Font_PopProperties(font_);
  EXPECT_EQ(font_->properties.point_size, 100);
}

}  // namespace
