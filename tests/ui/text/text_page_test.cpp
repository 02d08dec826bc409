// The font at work: a page of text at several sizes and styles, drawn into
// the headless frame buffer and written as a PNG for a person to look at,
// with checks on what the page must show.
#include <gtest/gtest.h>

#include <cstring>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/draw/bitmap.h"
#include "ui/text/font.h"
#include "ui/text/label.h"

namespace {

// A kit whose root uses the build's font as its system font. The struct has no destructor of its
// own, so the test destroys the font while the kit is still alive.
struct FontedKit {
  KitHarness kit;
  TRELK_Font* font;
  explicit FontedKit(int w = 800, int h = 600) : kit(w, h) {
    font = TRELK_Font_Construct(kit.root(), "font.fnt");
    kit.root()->system_font = font;
  }
};

// Rows and columns of the canvas that differ from the background.
struct Ink {
  // The bounds are inclusive and start inverted, so the first differing pixel replaces all four;
  // with no ink, right stays below left.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  int count = 0;
};
Ink InkOf(const KitHarness& kit, int x0, int y0, int x1, int y1, uint32_t bg) {
  Ink ink;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (kit.Pixel(x, y) != bg) {
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
        ++ink.count;
      }
  return ink;
}

TEST(TextPage, RendersReadableTextAtSeveralSizes) {
  FontedKit f(900, 700);
  ASSERT_NE(f.font, nullptr);
  TRELK_Root* root = f.kit.root();
  const uint32_t white = TRELK_Gfx_Expand(0xFFFF);  // the kit's white
  f.kit.Fill(white);
  TRELK_Object* canvas = TRELK_Canvas_New(root, nullptr);
  // The font's properties hold pointers to these colours, so the variables must outlive the
  // drawing.
  uint32_t black = 0x0000, blue = TRELK_Gfx_RGB2Pixel(20, 60, 160), red = TRELK_Gfx_RGB2Pixel(180, 30, 30);
  f.font->properties.target = canvas;
  f.font->properties.colour = &black;
  const char* lines[] = {"The quick brown fox jumps over the lazy dog 0123456789",
                         "Sphinx of black quartz, judge my vow! (g, j, p, q, y) {}[]|@#%&",
                         "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C \xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC "
                         "\xC3\x9F\xC3\xA6\xC3\xB8\xC3\xA5 \xC2\xB0\xC2\xB5\xC2\xB1 \xE2\x82\xAC 12\xE2\x80\x93"
                         "45 \xE2\x80\x9Cquoted\xE2\x80\x9D\xE2\x80\xA6"};
  int y = 4;
  // The four sizes below 20 draw all three lines and the three larger ones only the first, 15
  // lines in all.
  for (int px : {9, 11, 13, 16, 20, 26, 34}) {
    TRELK_Font_SetPointSize(f.font, uint32_t(px));
    for (const char* t : lines) {
      // Positions are in 1/1024 pixel, so 6 * 1024 is a margin of 6 pixels; the height is shifted
      // back by 10 bits to advance y in whole pixels.
      TRELK_Font_DrawString(root, f.font, t, int32_t(std::strlen(t)), 6 * 1024, y * 1024, 0);
      y += TRELK_Font_GetHeight(f.font) >> 10;
      if (px >= 20) break;
    }
    y += 4;
  }
  TRELK_Font_SetPointSize(f.font, 16);
  const struct {
    int32_t style;
    uint32_t* colour;
    const char* text;
  } styled[] = {
      {TRELK_STYLE_BOLD, &blue, "Bold (emphasised) text for headings"},
      {TRELK_STYLE_SLANTED, &red, "Slanted text for notes"},
      {TRELK_STYLE_NARROW, &black, "Narrow text fits more characters per line"},
  };
  for (const auto& s : styled) {
    f.font->properties.style = s.style;
    f.font->properties.colour = s.colour;
    TRELK_Font_DrawString(root, f.font, s.text, int32_t(std::strlen(s.text)), 6 * 1024, y * 1024, 0);
    y += TRELK_Font_GetHeight(f.font) >> 10;
  }
  // Only the style needs a reset: the last entry has already left the colour at black.
  f.font->properties.style = 0;
  // Hard-coded glyphs 0 to 4.
  TRELK_Font_DrawString(root, f.font, "\x01 \x02 \x03 \x04", 7, 6 * 1024, y * 1024, 0);
  TRELK_Font_DrawGlyph(root, f.font, 0, 120 * 1024, y * 1024);
  // The build's icons at several sizes beside the text.
  int bx = 300;
  const char* icons[] = {"icon_error",           "icon_warning", "icon_success", "icon_information",
                         "icon_informationfull", "icon_help",    "icon_alert"};
  int k = 0;
  for (int size : {16, 24, 32, 48, 64, 96, 128}) {
    TRELK_Object* holder = MakeObject(root, f.kit.top());
    // Object rectangles are fractions of the screen in 1/32768. The + 1 on the sizes makes up for
    // the truncating division: 16 * 32768 / 900 gives 582, which is just under 16 pixels, while
    // 583 is just over.
    holder->x = bx * 32768 / 900, holder->y = (y + 40) * 32768 / 700;
    holder->w = size * 32768 / 900 + 1, holder->h = size * 32768 / 700 + 1;
    TRELK_Object* b = TRELK_Bitmap_New(root, holder, (std::string(icons[k++ % 7]) + ".tki").c_str(), 0);
    TRELK_Event e = TRELK_Event_Make(b, TRELK_MODE_OBJECT, TRELK_EVENT_DRAW);
    TRELK_Event_Handle(root, b, &e);
    // The icons run from x = 300 to 756 with gaps of 8, inside the 900-pixel screen.
    bx += size + 8;
  }
  // These are EXPECTs, so a page that differs still reaches the cleanup at the end.
  EXPECT_TRUE(f.kit.WritePng(KitHarness::ScreenshotPath("text_page")));
  EXPECT_TRUE(MatchesReference(f.kit, "text_page.png"));
  // Stops at y + 30, above the icons that start at about y + 40, so only text is counted.
  const Ink ink = InkOf(f.kit, 0, 0, 900, y + 30, white);
  EXPECT_GT(ink.count, 20000);
  // The first line's cell starts at row 4, so its ink has to begin within the cell's first four
  // rows.
  EXPECT_LT(ink.top, 8);
  {
    TRELK_Event d = TRELK_Event_Make(canvas, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(root, canvas, &d);
  }
  TRELK_Font_Destruct(root, f.font);
}

}  // namespace
