// Drawing primitives and canvases, checked pixel by pixel.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "test_handlers.h"

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;

// Not black, so that drawing in black still counts as a change.
constexpr uint32_t kBackground = 0x00102030;

class KitGfx : public ::testing::Test {
 protected:
  // With 5 padding pixels a row is 69 pixels long, so code that steps by the width of 64 lands on
  // the wrong pixels. The member has to stay above root, whose initialiser reads it.
  KitHarness kit{64, 48, 5};
  TRELK_Root* root = kit.root();

  void SetUp() override { kit.Fill(kBackground); }

  // The pixels that differ from the background.
  Points Changed() const {
    // Drawing in the background colour itself goes unnoticed, so tests that use this choose other
    // colours.
    Points points;
    for (int32_t y = 0; y < kit.video().height; ++y)
      for (int32_t x = 0; x < kit.video().width; ++x)
        if (kit.Pixel(x, y) != kBackground) points.insert({x, y});
    return points;
  }
  // Padding pixels after each row must never be written.
  void ExpectPaddingUntouched() const {
    // Valid only if the last fill used kBackground, because the fill sets the padding along with
    // the screen.
    for (int32_t y = 0; y < kit.video().height; ++y)
      for (int32_t x = kit.video().width; x < kit.video().pixels_per_row; ++x)
        ASSERT_EQ(kit.video().pixels[size_t(y) * kit.video().pixels_per_row + x], kBackground) << x << "," << y;
  }
};

TEST(KitColours, ExpansionReductionAndBlend) {
  // Each field moves to the top of its byte and the low bits stay 0, so full red is 0xF8 and full
  // green 0xFC. In 0x1FFFF the bit above the sixteen colour bits is ignored.
  struct {
    uint32_t colour, pixel;
  } expand[] = {{0xFFFF, 0x00F8FCF8}, {0xF800, 0x00F80000}, {0x07E0, 0x0000FC00}, {0x001F, 0x000000F8},
                {0x0000, 0},          {0x7BEF, 0x00787C78}, {0x1FFFF, 0x00F8FCF8}};
  for (auto c : expand) EXPECT_EQ(TRELK_Gfx_Expand(c.colour), c.pixel) << std::hex << c.colour;
  EXPECT_EQ(TRELK_Gfx_Reduce(0x00FFFFFF), 0xFFFFu);
  EXPECT_EQ(TRELK_Gfx_Reduce(0x00F8FCF8), 0xFFFFu);
  EXPECT_EQ(TRELK_Gfx_Reduce(0x00070307), 0u);  // low bits are dropped
  EXPECT_EQ(TRELK_Gfx_Reduce(0x00123456), ((0x12u >> 3) << 11) | ((0x34u >> 2) << 5) | (0x56u >> 3));
  // Only this direction is lossless; reducing a pixel first drops its low bits for good.
  for (uint32_t v : {0u, 0x1234u, 0xFFFFu, 0x8410u}) EXPECT_EQ(TRELK_Gfx_Reduce(TRELK_Gfx_Expand(v)), v);
  EXPECT_EQ(TRELK_Gfx_Blend(0xFFFF, 0x0000), 0x7BEFu);
  EXPECT_EQ(TRELK_Gfx_Blend(0xF800, 0x07E0), 0x7BE0u);
  // Green is 17 in this colour. Halving both sides before adding would give 16, so the blend has
  // to keep the shared low bit.
  EXPECT_EQ(TRELK_Gfx_Blend(0x1234, 0x1234), 0x1234u);
  EXPECT_EQ(TRELK_Gfx_RGB2Pixel(255, 255, 255), 0xFFFFu);
  // 8, 4, 8 are the smallest components that survive the reduction, each leaving a 1 in its field.
  EXPECT_EQ(TRELK_Gfx_RGB2Pixel(8, 4, 8), 0x0821u);
}

TEST_F(KitGfx, FrameBufferLinesStopShortOfTheEndPoint) {
  // The end point is left out, so a line of length zero paints nothing. In the steep case from (4,
  // 4) to (2, 0) the exact x at row 3 is 3.5 and the expected pixel is 3: halves go towards the
  // end point.
  struct Case {
    int32_t x0, y0, x1, y1;
    Points expected;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}}},           {5, 5, 5, 5, {}},
      {10, 2, 6, 2, {{10, 2}, {9, 2}, {8, 2}, {7, 2}}}, {3, 3, 3, 6, {{3, 3}, {3, 4}, {3, 5}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},           {4, 4, 2, 0, {{4, 4}, {3, 3}, {3, 2}, {2, 1}}},
  };
  for (const Case& c : cases) {
    kit.Fill(kBackground);
    TRELK_Gfx_DrawLine(root, c.x0, c.y0, c.x1, c.y1, 0xF800);
    EXPECT_EQ(Changed(), c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    // Changed() only tells that a pixel differs, so the colour needs its own check.
    for (auto [x, y] : c.expected) EXPECT_EQ(kit.Pixel(x, y), 0x00F80000u);
  }
}

TEST_F(KitGfx, BlendedLinesAndOutlines) {
  kit.Fill(0);
  TRELK_Gfx_DrawLineBlend(root, 0, 0, 4, 0, 0xFFFF);
  EXPECT_EQ(kit.Pixel565(0, 0), 0x7BEFu);
  EXPECT_EQ(kit.Pixel565(3, 0), 0x7BEFu);
  EXPECT_EQ(kit.Pixel565(4, 0), 0u);

  kit.Fill(0);
  // The right and bottom limits are exclusive: the outline spans columns 10 to 13 and rows 10 to
  // 12.
  TRELK_Gfx_DrawRectangle(root, 10, 10, 14, 13, 0x07E0);
  Points outline;
  for (int32_t x = 10; x < 14; ++x) outline.insert({x, 10}), outline.insert({x, 12});
  outline.insert({10, 11});
  outline.insert({13, 11});
  Points got;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      if (kit.Pixel(x, y)) got.insert({x, y});
  EXPECT_EQ(got, outline);

  // Blended outline: the two corners that two lines share are blended twice.
  kit.Fill(0);
  TRELK_Gfx_DrawRectangleBlend(root, 10, 10, 14, 13, 0xFFFF);
  // The second blend averages white with 0x7BEF: red (31 + 15) / 2 = 23 and green (63 + 31) / 2 =
  // 47, which gives 0xBDF7.
  uint32_t once = 0x7BEF, twice = TRELK_Gfx_Blend(0xFFFF, 0x7BEF);
  EXPECT_EQ(kit.Pixel565(10, 10), twice);
  EXPECT_EQ(kit.Pixel565(10, 12), twice);
  EXPECT_EQ(kit.Pixel565(11, 10), once);
  EXPECT_EQ(kit.Pixel565(13, 10), once);
  EXPECT_EQ(kit.Pixel565(13, 12), once);
  EXPECT_EQ(kit.Pixel565(11, 11), 0u);

  kit.Fill(0);
  // The fill blends each pixel once, over columns 2 to 4 and rows 2 to 3.
  TRELK_Gfx_DrawRectangleFilledBlend(root, 2, 2, 5, 4, 0xFFFF);
  EXPECT_EQ(kit.Pixel565(2, 2), once);
  EXPECT_EQ(kit.Pixel565(4, 3), once);
  EXPECT_EQ(kit.Pixel(5, 3), 0u);
  EXPECT_EQ(kit.Pixel(4, 4), 0u);
  kit.Fill(0);
  TRELK_Gfx_DrawRectangleFilledBlend(root, 2, 4, 5, 4, 0xFFFF);  // y0 >= y1: nothing
  EXPECT_EQ(kit.Pixel(2, 4), 0u);
}

TEST_F(KitGfx, PrimitivesSkipPixelsOffTheScreen) {
  // A primitive clipped at the row length instead of the screen width would paint columns 64 to
  // 68, which is what the padding check at the end looks for.
  TRELK_Gfx_DrawLine(root, -10, 5, 100, 5, 0xFFFF);
  TRELK_Gfx_DrawRectangle(root, -5, -5, 70, 60, 0xFFFF);
  TRELK_Gfx_DrawFilledRectangle(root, 60, 40, 20, 20, 3, 0xF800, 0x001F, TRELK_FILL_SOLID, 15);
  TRELK_Gfx_DrawFilledRectangle(root, -8, -8, 100, 100, 0, 0x1234, 0x1234, TRELK_FILL_SOLID, 0);
  TRELK_Gfx_DrawFilledRectangle(root, -8, -8, 100, 100, 0, 0x1234, 0xFFFF, TRELK_FILL_GRADIENT, 0);
  TRELK_Gfx_DrawFilledRectangle(root, -8, -8, 100, 100, 4, 0x1234, 0xFFFF, TRELK_FILL_GLOSS, 15);
  TRELK_Gfx_DrawRectangleFilledBlend(root, -8, -8, 100, 100, 0xFFFF);
  ExpectPaddingUntouched();
}

TEST_F(KitGfx, SolidRectangleWithAndWithoutBorder) {
  // Unlike the outline calls, this one takes a width and a height after the corner. With both
  // colours equal the border cannot be told from the fill.
  TRELK_Gfx_DrawFilledRectangle(root, 5, 6, 4, 3, 0, 0xF800, 0xF800, TRELK_FILL_SOLID, 0);
  Points filled;
  for (int32_t y = 6; y < 9; ++y)
    for (int32_t x = 5; x < 9; ++x) filled.insert({x, y});
  EXPECT_EQ(Changed(), filled);

  kit.Fill(kBackground);
  // A different second colour gives a border one pixel wide, drawn inside the rectangle, so the
  // outer size stays 5 x 4.
  TRELK_Gfx_DrawFilledRectangle(root, 5, 6, 5, 4, 0, 0xF800, 0x001F, TRELK_FILL_SOLID, 0);
  for (int32_t y = 6; y < 10; ++y)
    for (int32_t x = 5; x < 10; ++x) {
      bool edge = y == 6 || y == 9 || x == 5 || x == 9;
      EXPECT_EQ(kit.Pixel565(x, y), edge ? 0x001Fu : 0xF800u) << x << "," << y;
    }
}

TEST_F(KitGfx, SolidFillsCoverExactlyTheirClippedRows) {
  // Every start column and width around the eight-pixel steps of a row fill,
  // and rectangles that leave the screen on either side or both.
  struct Case {
    int32_t x, w;
  };
  // These include a rectangle wholly off the left side, {-20, 5}, and one that starts just past
  // the right edge, {64, 4}; both must leave the screen alone. {60, 9} ends exactly where the
  // padding does.
  std::vector<Case> cases = {{-8, 100}, {-3, 12}, {-20, 5}, {60, 9}, {55, 40}, {64, 4}, {0, 64}, {1, 63}};
  for (int32_t x = 0; x < 10; ++x)
    for (int32_t w : {0, 1, 7, 8, 9, 15, 16, 17, 25, 33}) cases.push_back({x, w});
  const uint32_t colour = 0xF81F, pixel = TRELK_Gfx_Expand(colour);
  for (const Case& c : cases) {
    kit.Fill(kBackground);
    TRELK_Gfx_DrawFilledRectangle(root, c.x, 3, c.w, 2, 0, colour, colour, TRELK_FILL_SOLID, 0);
    for (int32_t y = 0; y < kit.video().height; ++y)
      for (int32_t x = 0; x < kit.video().width; ++x) {
        // The loops visit screen pixels only, so the clipping needs no term of its own: x = -3
        // with width 12 leaves columns 0 to 8.
        const bool inside = y >= 3 && y < 5 && x >= c.x && x < c.x + c.w;
        ASSERT_EQ(kit.Pixel(x, y), inside ? pixel : kBackground) << c.x << "+" << c.w << " at " << x << "," << y;
      }
    ExpectPaddingUntouched();
  }
}

TEST_F(KitGfx, CurvedCornerInsets) {
  // Radius 3 on a 10 x 10 rectangle: rows 0, 1, 2 inset by 2, 1, 0 at each curved corner.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, 10, 3, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, TRELK_CORNER_TOPLEFT);
  std::vector<int32_t> first;
  for (int32_t y = 0; y < 10; ++y) {
    int32_t x = 0;
    while (x < 10 && kit.Pixel(x, y) == kBackground) ++x;
    first.push_back(x);
  }
  EXPECT_EQ(first, (std::vector<int32_t>{2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(kit.Pixel(9, 0), 0x00F8FCF8u);  // top-right not curved

  kit.Fill(kBackground);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, 10, 3, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, 15);
  std::vector<int32_t> widths;
  for (int32_t y = 0; y < 10; ++y) {
    int32_t n = 0;
    // Two columns beyond the rectangle are counted too, so a row that runs over its right end
    // gives too large a width. With all four corners curved, row 0 is 10 - 2 x 2 = 6 wide.
    for (int32_t x = 0; x < 12; ++x) n += kit.Pixel(x, y) != kBackground;
    widths.push_back(n);
  }
  EXPECT_EQ(widths, (std::vector<int32_t>{6, 8, 10, 10, 10, 10, 10, 10, 8, 6}));

  // Radius 2: row 0 inset 1, row 1 not at all; radius 1: row 0 by 1.
  for (auto [r, expected] : {std::pair<int32_t, int32_t>{2, 1}, {1, 1}}) {
    kit.Fill(kBackground);
    TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, 10, r, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, TRELK_CORNER_TOPLEFT);
    // Column expected - 1 is the last one left out and column expected the first one painted,
    // which pins the inset exactly.
    EXPECT_EQ(kit.Pixel(expected - 1, 0), kBackground);
    EXPECT_NE(kit.Pixel(expected, 0), kBackground);
    EXPECT_NE(kit.Pixel(0, 1), kBackground);
  }
}

TEST_F(KitGfx, ShortRectanglesKeepSquareCorners) {
  // At heights of 1 to 3 the radius of 5 and the corner flags have no effect, and the full 10 x h
  // pixels are painted.
  for (int32_t h : {1, 2, 3}) {
    kit.Fill(kBackground);
    TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, h, 5, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, 15);
    EXPECT_EQ(Changed().size(), size_t(10 * h)) << h;
  }
  kit.Fill(kBackground);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, 0, 0, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, 0);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 0, 10, 2, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, 15);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 10, 0, 0, 0, 0xFFFF, TRELK_FILL_GRADIENT, 0);
  EXPECT_TRUE(Changed().empty());
}

TEST_F(KitGfx, SquareGradientHasFullPrecision) {
  // With square corners the rows keep 8-bit components instead of passing through 5-6-5: 217 and
  // 220 in the last row would otherwise be rounded down to 216 and 220.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 3, 8, 0, 0x0000, 0xFFFF, TRELK_FILL_GRADIENT, 0);
  EXPECT_EQ(kit.Pixel(0, 0), 0u);
  EXPECT_EQ(kit.Pixel(2, 7), (217u << 16) | (220u << 8) | 217u);
  // Row i: (component << 15) + i x step, shifted back.
  for (int32_t i = 0; i < 8; ++i) {
    // The step divides by the height, not by the height less one, so the last row stops short of
    // the end colour: 7 x 31 = 217 in red, not 248.
    uint32_t r = uint32_t((i * ((248 << 15) / 8)) >> 15), g = uint32_t((i * ((252 << 15) / 8)) >> 15);
    EXPECT_EQ(kit.Pixel(1, i), (r << 16) | (g << 8) | r) << i;
  }
  EXPECT_EQ(kit.Pixel(3, 0), kBackground);
}

TEST_F(KitGfx, CurvedGradientAndBevel) {
  // Curved corners take another path, whose rows are made of 5-6-5 colours, so the expected values
  // below are field values rather than 8-bit components.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 8, 8, 2, 0xFFFF, 0x0000, TRELK_FILL_GRADIENT, 15);
  EXPECT_EQ(kit.Pixel565(3, 0), 0xFFFFu);
  EXPECT_EQ(kit.Pixel(0, 0), kBackground);
  // Row 7: red (248 << 12) - 7 x (248 << 12) / 8, >> 15 -> 3; green (252 << 13) ... -> 7.
  EXPECT_EQ(kit.Pixel565(3, 7), (3u << 11) | (7u << 5) | 3u);

  kit.Fill(kBackground);
  uint32_t c = 0x8410;  // 128, 128, 128
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 6, 1, 0, c, c, TRELK_FILL_BEVEL, 0);
  // V is the colour itself, 16, 32, 16 in its fields. W and X halve it in two ways that agree
  // here, 8, 16, 8, so both end columns come out as 12, 24, 12, darker than the middle.
  int32_t R = 128 << 12, G = 128 << 13, B = 128 << 12;
  uint32_t V = (uint32_t(R >> 15) << 11) | (uint32_t(G >> 15) << 5) | uint32_t(B >> 15);
  uint32_t W = (uint32_t(R >> 16) << 11) | (uint32_t(G >> 16) << 5) | uint32_t(B >> 16);
  uint32_t X = (uint32_t(((R >> 1) + 15) >> 15) << 11) | (uint32_t(((G >> 1) + 31) >> 15) << 5) |
               uint32_t(((B >> 1) + 15) >> 15);
  EXPECT_EQ(kit.Pixel565(0, 0), TRELK_Gfx_Blend(V, W));
  EXPECT_EQ(kit.Pixel565(1, 0), V);
  EXPECT_EQ(kit.Pixel565(4, 0), V);
  EXPECT_EQ(kit.Pixel565(5, 0), TRELK_Gfx_Blend(V, X));
  EXPECT_EQ(kit.Pixel(6, 0), kBackground);
}

TEST_F(KitGfx, GlossTouchesOnlyTheUpperRows) {
  kit.Fill(0);
  // The gloss begins at row 3 and ends before half the height. Half of 7 is 3, which leaves no
  // rows; a height of 8 leaves just row 3.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 20, 7, 0, 0, 0xFFFF, TRELK_FILL_GLOSS, 0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(kit.Pixel(x, y), 0u);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 20, 8, 0, 0, 0xFFFF, TRELK_FILL_GLOSS, 0);
  std::set<int32_t> rows;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 20; ++x)
      if (kit.Pixel(x, y)) rows.insert(y);
  EXPECT_EQ(rows, std::set<int32_t>{3});

  // Row 3 of a height-8 gloss over black: alpha = (3 x sA + (248 << 15)) >> 15.
  int32_t sA = -0x260000 / 8;
  // Here alpha is 219 and beta 36. White over black is thus 255 x 36 = 9180, which shifts down to
  // 4 for red and blue and 8 for green. Alpha is the share of the background, not of the gloss.
  int32_t alpha = (3 * sA + (248 << 15)) >> 15, beta = 255 - alpha;
  uint32_t red = uint32_t(255 * beta) >> 11, green = uint32_t(255 * beta) >> 10;
  // The inset works out as 40960 >> 15 = 1, so the painted span is columns 1 to 17.
  int32_t inset = (4 * (0x14000 / 8)) >> 15;
  EXPECT_EQ(kit.Pixel565(inset, 3), (red << 11) | (green << 5) | red);
  EXPECT_EQ(kit.Pixel(20 - inset - 1, 3), 0u);  // the span stops one short of the inset end

  kit.Fill(0);
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 20, 40, 2, 0, 0x07E0, TRELK_FILL_GLOSS, 15);
  std::set<int32_t> tall;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 20; ++x)
      if (kit.Pixel(x, y)) tall.insert(y);
  ASSERT_FALSE(tall.empty());
  EXPECT_EQ(*tall.begin(), 3);
  // Half of 40 is 20, so row 19 is the last one with gloss.
  EXPECT_EQ(*tall.rbegin(), 19);
}

TEST_F(KitGfx, XorRestoresOnSecondDrawAndNeedsSquareCorners) {
  // The copy holds the padding as well, so the comparisons below also catch writes past the end of
  // a row.
  std::vector<uint32_t> before = kit.video().pixels;
  TRELK_Gfx_DrawFilledRectangle(root, 3, 3, 10, 10, 0, 0xFFFF, 0, TRELK_FILL_XOR, 0);
  EXPECT_EQ(kit.Pixel(3, 3), kBackground ^ 0x00F8FCF8u);
  TRELK_Gfx_DrawFilledRectangle(root, 3, 3, 10, 10, 0, 0xFFFF, 0, TRELK_FILL_XOR, 0);
  EXPECT_EQ(kit.video().pixels, before);
  // With curved corners an XOR fill draws nothing, and neither does the unlisted type 9 after it;
  // otherwise the pixels would no longer equal the first copy.
  TRELK_Gfx_DrawFilledRectangle(root, 3, 3, 10, 10, 2, 0xFFFF, 0, TRELK_FILL_XOR, 15);
  TRELK_Gfx_DrawFilledRectangle(root, 3, 3, 10, 10, 2, 0xFFFF, 0, 9, 15);
  EXPECT_EQ(kit.video().pixels, before);
}

TEST_F(KitGfx, BlendFillAndWholeBufferFill) {
  kit.Fill(0);
  // Only the first colour takes part: the edge pixel (3, 3) is white averaged with black, with no
  // border in the second colour.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 4, 4, 0, 0xFFFF, 0x1234, TRELK_FILL_BLEND, 0);
  EXPECT_EQ(kit.Pixel565(3, 3), 0x7BEFu);
  EXPECT_EQ(kit.Pixel(4, 3), 0u);
  // This call takes a 32-bit pixel, not a 5-6-5 colour, so the low bits of 0x00ABCDEF survive.
  TRELK_Gfx_FillFrameBuffer(root, 0x00ABCDEF);
  EXPECT_EQ(kit.Pixel(63, 47), 0x00ABCDEFu);
  EXPECT_EQ(kit.video().pixels[64], 0u);  // row padding is not part of the screen
}

// Canvases ---------------------------------------------------------------

class KitCanvas : public KitGfx {
 protected:
  TRELK_Object* panel = nullptr;
  TRELK_Object* canvas = nullptr;
  void SetUp() override {
    KitGfx::SetUp();
    // The panel gets its place before the canvas is made, because the tests expect the canvas to
    // have its geometry right after creation. Positions again run to 32768 over the whole screen.
    panel = MakeObject(root, kit.top(), RecordingHandler);
    panel->x = 8192;   // 16 px
    panel->y = 16384;  // 24 px
    panel->w = 8192;   // 16 px wide
    panel->h = 8192;   // 12 px high
    canvas = TRELK_Canvas_New(root, panel);
  }
  const TRELK_CanvasData* Data() const { return static_cast<TRELK_CanvasData*>(canvas->type_data); }
  // Changed pixels in canvas coordinates.
  Points ChangedInCanvas() const {
    // 16 and 24 are the panel's corner on the 64 x 48 screen, so the result is wrong after a
    // resize or a move of the canvas.
    Points points;
    for (auto [x, y] : Changed()) points.insert({x - 16, y - 24});
    return points;
  }
};

TEST_F(KitCanvas, GeometryFollowsTheParentAndTheScreen) {
  EXPECT_EQ(canvas->type, TRELK_TYPE_CANVAS);
  EXPECT_EQ(canvas->parent, panel);
  EXPECT_EQ(Data()->first_pixel, 16 + 24 * 69);
  EXPECT_EQ(Data()->pixels_per_row, 69);
  EXPECT_EQ(Data()->width, 16);
  EXPECT_EQ(Data()->height, 12);

  // The root canvas covers the whole screen and follows a resize.
  const auto* top = static_cast<TRELK_CanvasData*>(kit.top()->type_data);
  EXPECT_EQ(top->width, 64);
  EXPECT_EQ(top->height, 48);
  // The geometry is read only after a run has handled the resize. The panel keeps its fractions of
  // the screen: a quarter of 100 is 25, a quarter of 30 is cut to 7, and half of 30 starts it at
  // row 15.
  kit.Resize(100, 30);
  kit.Run();
  EXPECT_EQ(top->width, 100);
  EXPECT_EQ(top->height, 30);
  EXPECT_EQ(top->pixels_per_row, 105);
  EXPECT_EQ(Data()->width, 25);
  EXPECT_EQ(Data()->height, 7);
  EXPECT_EQ(Data()->first_pixel, 25 + 15 * 105);
  // The canvas reads the root's frame-buffer pointer at each use.
  EXPECT_EQ(TRELK_Canvas_GetPixels(canvas), kit.video().pixels.data() + 25 + 15 * 105);
}

TEST_F(KitCanvas, LinesAreClippedAndSymmetric) {
  // Canvas lines include both end points, unlike the frame-buffer lines, so a line of length zero
  // still paints one pixel.
  TRELK_Canvas_DrawLine(root, canvas, 0, 0, 3, 1, 0xFFFF);
  Points forward = ChangedInCanvas();
  EXPECT_EQ(forward, (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  kit.Fill(kBackground);
  TRELK_Canvas_DrawLine(root, canvas, 3, 1, 0, 0, 0xFFFF);
  EXPECT_EQ(ChangedInCanvas(), forward);

  kit.Fill(kBackground);
  TRELK_Canvas_DrawLine(root, canvas, 5, 5, 5, 5, 0xFFFF);
  EXPECT_EQ(ChangedInCanvas(), (Points{{5, 5}}));

  // Steep lines, both directions, all octants give the same pixels.
  for (auto [x0, y0, x1, y1] : {std::tuple{1, 1, 4, 9}, std::tuple{9, 2, 2, 6}, std::tuple{0, 11, 7, 0}}) {
    kit.Fill(kBackground);
    TRELK_Canvas_DrawLine(root, canvas, x0, y0, x1, y1, 0xFFFF);
    Points a = ChangedInCanvas();
    kit.Fill(kBackground);
    TRELK_Canvas_DrawLine(root, canvas, x1, y1, x0, y0, 0xFFFF);
    EXPECT_EQ(ChangedInCanvas(), a);
    EXPECT_TRUE(a.count({x0, y0}) && a.count({x1, y1}));
  }

  // Clipping at the canvas edges: the walk continues past skipped pixels.
  kit.Fill(kBackground);
  // The limit is the canvas, not the screen: columns 16 to 30 of this line would be visible but
  // must stay unpainted.
  TRELK_Canvas_DrawLine(root, canvas, -5, 3, 30, 3, 0x07E0);
  Points row;
  for (int32_t x = 0; x < 16; ++x) row.insert({x, 3});
  EXPECT_EQ(ChangedInCanvas(), row);
  kit.Fill(kBackground);
  TRELK_Canvas_DrawLine(root, canvas, 2, -20, 2, 100, 0x07E0);
  EXPECT_EQ(ChangedInCanvas().size(), 12u);
  ExpectPaddingUntouched();
}

TEST_F(KitCanvas, OrLinesAndPixels) {
  // The lowest bit of blue cannot come from a 5-6-5 colour, so it shows whether a call kept the
  // old pixel or replaced it. The OR line keeps it; SetPixel clears it.
  kit.Fill(0x00000001);
  TRELK_Canvas_DrawLineOR(root, canvas, 0, 0, 2, 0, 0xF800);
  EXPECT_EQ(kit.Pixel(16, 24), 0x00F80001u);
  uint32_t* pixels = TRELK_Canvas_GetPixels(canvas);
  TRELK_Canvas_SetPixel(pixels, 4, 2, Data()->pixels_per_row, 0x001F);
  EXPECT_EQ(kit.Pixel(20, 26), 0x000000F8u);
  TRELK_Canvas_SetPixelOR(pixels, 4, 2, Data()->pixels_per_row, 0x07E0);
  EXPECT_EQ(kit.Pixel(20, 26), 0x0000FCF8u);
  EXPECT_EQ(TRELK_Canvas_GetPixel(pixels, 4, 2, Data()->pixels_per_row), 0x07FFu);
}

TEST_F(KitCanvas, RectanglesAndClear) {
  TRELK_Canvas_DrawRectangle(root, canvas, 0, 0, 4, 3, 0xFFFF);
  EXPECT_EQ(ChangedInCanvas(),
            (Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}));
  kit.Fill(kBackground);
  TRELK_Canvas_DrawRectangle(root, canvas, 2, 2, 0, 0, 0xFFFF);  // x1 = y1 = 0: nothing
  EXPECT_TRUE(Changed().empty());

  // The corners are put in order and cut to the canvas, leaving columns 0 to 9 and rows 8 to 11;
  // the larger limits are exclusive.
  TRELK_Canvas_DrawFilledRectangle(root, canvas, 10, 8, -4, 100, 0xF800);  // clamped, corners swapped
  Points fill;
  for (int32_t y = 8; y < 12; ++y)
    for (int32_t x = 0; x < 10; ++x) fill.insert({x, y});
  EXPECT_EQ(ChangedInCanvas(), fill);

  kit.Fill(kBackground);
  TRELK_Canvas_Clear(root, canvas, 0x001F);
  EXPECT_EQ(Changed().size(), 16u * 12u);
  EXPECT_EQ(kit.Pixel(16, 24), 0x000000F8u);
  EXPECT_EQ(kit.Pixel(31, 35), 0x000000F8u);
  EXPECT_EQ(kit.Pixel(32, 35), kBackground);

  // A null canvas or one without type data is ignored.
  TRELK_Canvas_Clear(root, nullptr, 0);
  TRELK_Canvas_DrawLine(root, nullptr, 0, 0, 5, 5, 0);
  // The panel is a plain object without canvas data, and these calls must return without touching
  // it.
  TRELK_Canvas_DrawFilledRectangle(root, panel, 0, 0, 5, 5, 0);
  TRELK_Canvas_DrawRectangle(root, panel, 0, 0, 5, 5, 0);
}

TEST_F(KitCanvas, CanvasPartlyOffTheScreenOnlyWritesTheScreen) {
  canvas->x = 28672;  // 56 px: 8 px of the 16 are on the screen
  // Writing x does not move the canvas by itself; the pixel offsets are worked out again here.
  // Unclipped, the line would cover columns 56 to 71, running through the padding into the next
  // row.
  TRELK_Canvas_UpdateGeometry(root, canvas);
  TRELK_Canvas_DrawLine(root, canvas, 0, 0, 15, 0, 0xFFFF);
  EXPECT_EQ(Changed().size(), 8u);
  ExpectPaddingUntouched();
}

}  // namespace

namespace {

// Every fill type with and without corners, lines and a canvas, written as a
// PNG for a person to look at (build/<preset>/ui-screenshots/primitives.png).
TEST(KitGallery, PrimitivesScreenshot) {
  KitHarness kit(320, 200);
  TRELK_Root* root = kit.root();
  // The fill takes a pixel, so the 5-6-5 grey is expanded first.
  TRELK_Gfx_FillFrameBuffer(root, TRELK_Gfx_Expand(0x2104));
  const uint32_t c1[] = {0x04FF, 0xF800, 0x07E0, 0x841F, 0x0000, 0xFFFF};
  const uint32_t c2[] = {0xFFFF, 0x0000, 0x001F, 0x0010, 0xFFE0, 0x0000};
  // The type also indexes both colour tables, so another fill type needs another entry in each.
  // Square corners go in the upper row, a radius of 8 in the lower.
  for (int type = 0; type <= 5; ++type) {
    int32_t x = 10 + type * 50;
    TRELK_Gfx_DrawFilledRectangle(root, x, 10, 40, 40, 0, c1[type], c2[type], type, 0);
    TRELK_Gfx_DrawFilledRectangle(root, x, 60, 40, 40, 8, c1[type], c2[type], type, 15);
  }
  for (int i = 0; i < 16; ++i) TRELK_Gfx_DrawLine(root, 160, 150, 160 + (i - 8) * 10, 110, 0xFFE0);
  TRELK_Gfx_DrawRectangle(root, 10, 110, 60, 190, 0xF81F);
  TRELK_Gfx_DrawRectangleBlend(root, 20, 120, 70, 180, 0xFFFF);
  TRELK_Object* canvas = TRELK_Canvas_New(root, nullptr);
  canvas->x = 24576;
  canvas->y = 18022;
  canvas->w = 7000;
  canvas->h = 12000;
  TRELK_Canvas_UpdateGeometry(root, canvas);
  TRELK_Canvas_Clear(root, canvas, 0x0010);
  // The canvas is about 68 x 73 pixels, so these lines start or end outside it and show the
  // clipping.
  for (int i = -3; i <= 12; ++i) TRELK_Canvas_DrawLine(root, canvas, i * 6, 0, 40 - i * 3, 80, 0x07FF);
  TRELK_Object_Destruct(root, canvas);
  // The picture is written before the comparison, so it can be looked at when the two do not
  // match.
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("primitives.png")));
  EXPECT_TRUE(MatchesReference(kit, "primitives.png"));
  EXPECT_EQ(kit.Pixel565(30, 30), 0x04FFu);
}

}  // namespace
