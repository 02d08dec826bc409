// A tool-like screen for a person to look at: a linear star field in a
// picture view, shown through a stretching display table, with level setters
// and a selector beside it. Writes build/<preset>/ui-screenshots/picture_view_starfield.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/starfield.h"
#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

void FormatViewPercent(TRELK_Root* root, TRELK_Object* setter, uint32_t level) {
  char text[32];
  std::snprintf(text, sizeof text, "%u %%", level);
  TRELK_LevelSetter_SetLabel(root, setter, text);
}

void FormatPixels(TRELK_Root* root, TRELK_Object* setter, uint32_t level) {
  char text[32];
  std::snprintf(text, sizeof text, "%2.1f pixels", (level + 10) * 0.1);
  TRELK_LevelSetter_SetLabel(root, setter, text);
}

// A screen stretch as the shell would make one: black point, then a
// midtones transfer curve, in 16-bit input values.
std::vector<uint8_t> StretchTable(double black, double midtone) {
  std::vector<uint8_t> table(TRELK_DISPLAY_TABLE_SIZE);
  for (uint32_t v = 0; v < TRELK_DISPLAY_TABLE_SIZE; ++v) {
    double x = (double(v) / 65535.0 - black) / (1.0 - black);
    x = x < 0 ? 0 : (x > 1 ? 1 : x);
    const double y = (midtone - 1) * x / ((2 * midtone - 1) * x - midtone);
    table[v] = uint8_t(std::lround(255.0 * y));
  }
  return table;
}

// A cell of the root's grid at pixel rectangle (x, y, w, h) of the screen.
TRELK_Object* Place(KitHarness& kit, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t W = kit.root()->screen_width, H = kit.root()->screen_height;
  TRELK_Object* cell = MakeObject(kit.root(), kit.top());
  cell->x = int32_t((int64_t(x) << 15) / W) + 1;
  cell->y = int32_t((int64_t(y) << 15) / H) + 1;
  cell->w = int32_t((int64_t(w) << 15) / W);
  cell->h = int32_t((int64_t(h) << 15) / H);
  return cell;
}

TEST(KitPictureViewScreenshot, StarFieldWithSlidersAndASelector) {
  KitHarness kit(1024, 640);
  TRELK_Root* root = kit.root();
  TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt");
  ASSERT_NE(font, nullptr);
  root->system_font = font;
  TRELK_Font_SetPointSize(font, 14);
  root->colours[0][43] = 0x2104;                         // around the image: dark grey
  root->colours[0][40] = 0xFFE0;                         // status text: yellow
  root->colours[0][42] = 0x18E3;                         // level bar track
  root->colours[0][25] = 0x3D9F;                         // level bar fill (exclusive-or)
  root->colours[0][2] = 0xFFFF;                          // value text
  root->colours[0][21] = root->colours[0][22] = 0x4208;  // button face
  root->colours[0][23] = 0xFFFF;                         // button caption

  Velmora_VIB* image = starfield::Image(1800, 1200, starfield::kQuiet);  // the sky of the reference picture
  std::vector<uint8_t> table = StretchTable(0.02, 0.06);
  uint8_t* shell_table = table.data();

  TRELK_Object* view = TRELK_VelmoraPictureView_New(root, Place(kit, 0, 0, 744, 640));
  TRELK_VelmoraPictureView_SetImage(root, view, &image);
  TRELK_VelmoraPictureView_SetDisplayTable(root, view, &shell_table);
  TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
  TRELK_VelmoraPictureView_SetStatusLabel(root, view, "Star field 1800 x 1200, linear, screen stretch on");

  struct Slider {
    const char* title;
    uint32_t maximum, level;
    TRELK_LevelSetterLabelFn format;
  } sliders[] = {{"Strength", 100, 65, FormatViewPercent},
                 {"Detail size", 90, 25, FormatPixels},
                 {"Colour boost", 200, 120, FormatViewPercent}};
  int32_t y = 40;
  std::vector<TRELK_Object*> setters;
  for (const Slider& s : sliders) {
    TRELK_Label_New(root, Place(kit, 760, y, 250, 28), s.title, TRELK_ALIGN_LEFT, &root->colours[0][4]);
    TRELK_Object* setter = TRELK_LevelSetter_New(root, Place(kit, 760, y + 30, 250, 36), s.maximum, nullptr);
    TRELK_LevelSetter_SetLevel(root, setter, s.level);
    TRELK_LevelSetter_SetLabelHandler(root, setter, s.format);
    setters.push_back(setter);
    y += 100;
  }
  TRELK_LevelSetter_Unusable(root, setters.back());  // as while a tool computes

  TRELK_Label_New(root, Place(kit, 760, y, 250, 28), "Star profile", TRELK_ALIGN_LEFT, &root->colours[0][4]);
  TRELK_Object* selector = TRELK_Selector_New(root, Place(kit, 760, y + 30, 250, 36));
  for (const char* item : {"Gaussian", "Moffat", "Airy disc"}) TRELK_Selector_AddItem(root, selector, item);
  TRELK_Selector_SetSelectedItemIndex(root, selector, 1);

  TRELK_Object_Draw(root, root->root_object);
  kit.Run();
  const std::string path = KitHarness::ScreenshotPath("picture_view_starfield.png");
  EXPECT_TRUE(kit.WritePng(path));
  // Compared at a quarter of the size, where the sky noise averages out.
  EXPECT_TRUE(MatchesReference(kit, "picture_view_starfield.png", 2, 0, 4));

  // The stretched sky is visible, not near black, and the image is centred.
  auto* pv = TRELK_VelmoraPictureView_Record(view);
  int32_t sx = 0, sy = 0;
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 900, 600, &sx, &sy);
  EXPECT_NEAR(sx, (744 - 744 / 76) / 2, 8);
  EXPECT_LT(pv->zoom, 100);
  uint64_t sum = 0;
  for (int32_t j = 100; j < 500; j += 7)
    for (int32_t i = 100; i < 600; i += 7) sum += (kit.Pixel(i, j) >> 8) & 0xFF;
  EXPECT_GT(sum / ((400 / 7 + 1) * (500 / 7 + 1)), 25u);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setters[1]), "3.5 pixels");
  EXPECT_STREQ(
      TRELK_Selector_GetItemText(root, selector, uint32_t(TRELK_Selector_GetSelectedItemIndex(root, selector))),
      "Moffat");

  Velmora_VIB_Free(image);
  image = nullptr;
  root->system_font = nullptr;
  TRELK_Font_Destruct(root, font);
}

}  // namespace
