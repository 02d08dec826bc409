// Level bars and level setters: the object tree, clamping and the
// level-changed event, label formatting through the handler, pen drags with
// rounding, the "-" and "+" buttons, keys, and the unusable state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/kit/focus.h"
#include "ui/kit/root.h"
#include "ui/text/label.h"
#include "ui/text/label_placement.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/level_setter.h"
#include "widget_fixture.h"

namespace {

std::vector<uint32_t> g_formatted;

// Formatters as the shell installs them: a percentage, "Off" at 0.
void FormatPercent(TRELK_Root* root, TRELK_Object* setter, uint32_t level) {
  g_formatted.push_back(level);
  char text[32];
  if (level == 0) std::snprintf(text, sizeof text, "Off");
  else std::snprintf(text, sizeof text, "%u %%", level);
  TRELK_LevelSetter_SetLabel(root, setter, text);
}

// Pixels per unit: the maximum over the bar's width, in 1/1000.
void FormatScaled(TRELK_Root* root, TRELK_Object* setter, uint32_t level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", level * 0.01);
  TRELK_LevelSetter_SetLabel(root, setter, text);
}

struct SetterTest : public ::testing::Test {
  KitHarness kit{400, 300};
  TRELK_Root* root = kit.root();
  TRELK_Object* form = MakeObject(root, root->root_object);
  TRELK_Object* setter = nullptr;
  TRELK_LevelSetter* ls = nullptr;

  void SetUp() override {
    g_formatted.clear();
    // A row 300 pixels wide and 30 high at (50, 100).
    form->x = 50 * 32768 / 400;
    form->y = 100 * 32768 / 300;
    form->w = 300 * 32768 / 400;
    form->h = 30 * 32768 / 300;
    root->active_object = form;
    setter = TRELK_LevelSetter_New(root, form, 100, nullptr);
    ls = TRELK_LevelSetter_Record(setter);
    kit.Run();
  }
  TRELK_LevelBar* Bar() const { return TRELK_LevelBar_Record(ls->bar); }
  int32_t LevelLeft() const { return TRELK_Coord_ToPixels(Bar()->level_layout->x, root->screen_width); }
  int32_t LevelWidth() const { return TRELK_Coord_ToPixels(Bar()->level_layout->w, root->screen_width); }
  int32_t BarRow() const {
    return TRELK_Coord_ToPixels(ls->bar->y, root->screen_height) +
           TRELK_Coord_ToPixels(ls->bar->h, root->screen_height) / 2;
  }
  int PendingLevelChanges() const {
    int n = 0;
    for (uint32_t k = 0; k < root->queue->pending; ++k) {
      const TRELK_Event* e = TRELK_Event_Pending(root, k);
      n += e->type == TRELK_EVENT_LEVELCHANGED && e->data.object == setter;
    }
    return n;
  }
  void Activate(TRELK_Object* button) {
    TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
    e.data.object = button;
    TRELK_Event_Enqueue(root, &e);
    kit.Run();
  }
};

TEST_F(SetterTest, Construction) {
  EXPECT_EQ(setter->type, TRELK_TYPE_LEVELSETTER);
  EXPECT_EQ(setter->focus_scope, 1);
  EXPECT_EQ(setter->focusable, 1);
  ASSERT_NE(ls->bar, nullptr);
  EXPECT_EQ(ls->bar->type, TRELK_TYPE_LEVELBAR);
  EXPECT_EQ(ls->bar->focusable, 0);
  EXPECT_EQ(Bar()->maximum, 100u);
  EXPECT_EQ(Bar()->level, 0u);
  EXPECT_EQ(Bar()->scheme, &root->colours[0][0]);
  EXPECT_EQ(ls->minus_button->type, TRELK_TYPE_BUTTON);
  EXPECT_EQ(ls->minus_button->focusable, 0);
  EXPECT_EQ(ls->plus_button->focusable, 0);
  EXPECT_EQ(TRELK_Button_FindButtonWithLabel(root, setter, "-"), ls->minus_button);
  EXPECT_EQ(TRELK_Button_FindButtonWithLabel(root, setter, "+"), ls->plus_button);
  EXPECT_EQ(ls->grey_panel->event_mask & TRELK_EVENT_DRAW, 0u);
  // The button columns are "&system-buttonSizePixels;" wide.
  const char* size = TRELK_XML_GetEntityDecodedStringByReference(root, root->entities, "&system-buttonSizePixels;");
  ASSERT_NE(size, nullptr);
  auto* grid = static_cast<TRELK_LayoutContainer*>(ls->grid->type_data);
  EXPECT_EQ(grid->MinTopLeftPixelsX, std::stoi(size));
  EXPECT_EQ(grid->MinBottomRightPixelsX, std::stoi(size));
  EXPECT_NEAR(TRELK_Object_GetWidthPixels(root, ls->minus_button), std::stoi(size), 1);
  // Quick keys: "6" for "+", then "4" for "-".
  std::vector<std::pair<uint8_t, TRELK_Object*>> keys;
  for (TRELK_ListNode* n = root->quick_keys; n; n = n->next) {
    auto* q = static_cast<TRELK_QuickKey*>(n->payload);
    keys.emplace_back(q->key, q->object);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], std::make_pair(uint8_t('6'), ls->plus_button));
  EXPECT_EQ(keys[1], std::make_pair(uint8_t('4'), ls->minus_button));

  // Without the entity the buttons get no minimum width.
  TRELK_XML_SetEntityReference(root, &root->entities, "&system-buttonSizePixels;", "12px");
  TRELK_Object* other = TRELK_LevelSetter_New(root, form, 10, nullptr);
  EXPECT_EQ(static_cast<TRELK_LayoutContainer*>(TRELK_LevelSetter_Record(other)->grid->type_data)->MinTopLeftPixelsX,
            0);

  const uint32_t before = root->object_count;
  TRELK_Event destroy = TRELK_Event_Make(other, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  kit.Run();
  EXPECT_LT(root->object_count, before - 20);
  EXPECT_EQ(TRELK_QuickKey_FindByObject(root, TRELK_LevelSetter_Record(setter)->plus_button)->key, '6');
}

TEST_F(SetterTest, LevelsClampAndMergeOneChangeEvent) {
  TRELK_LevelSetter_SetLabelHandler(root, setter, FormatPercent);
  EXPECT_EQ(g_formatted, std::vector<uint32_t>{0});
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setter), "Off");
  TRELK_LevelSetter_SetLevel(root, setter, 30);
  TRELK_LevelSetter_SetLevel(root, setter, 45);
  EXPECT_EQ(PendingLevelChanges(), 1);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 45u);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setter), "45 %");
  kit.Run();
  EXPECT_EQ(PendingLevelChanges(), 0);
  // The level layout's grid line marks the level.
  EXPECT_EQ(static_cast<TRELK_LayoutContainer*>(Bar()->level_layout->type_data)->BottomRightX, 45 * 32768 / 100);

  // A negative level is a large unsigned value: clamped to the maximum.
  TRELK_LevelSetter_SetLevel(root, setter, uint32_t(-3));
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 100u);
  TRELK_LevelSetter_SetLevel(root, setter, 80);
  TRELK_LevelSetter_SetMaxLevel(root, setter, 50);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 50u);
  EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root, setter), 50u);
  EXPECT_EQ(g_formatted.back(), 50u);
  // The same value again still calls the handler.
  const size_t calls = g_formatted.size();
  TRELK_LevelSetter_SetLevel(root, setter, 50);
  EXPECT_EQ(g_formatted.size(), calls + 1);
  kit.Run();

  // Other formatters; null objects are ignored.
  TRELK_LevelSetter_SetLabelHandler(root, setter, FormatScaled);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setter), "0.50");
  EXPECT_EQ(TRELK_LevelSetter_GetLabel(root, nullptr), nullptr);
  EXPECT_EQ(TRELK_LevelBar_GetLabel(root, nullptr), nullptr);
  TRELK_LevelSetter_SetLevel(root, nullptr, 3);
  TRELK_LevelSetter_SetLabel(root, setter, nullptr);  // keeps the text
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setter), "0.50");
}

TEST_F(SetterTest, PenDragSetsTheNearestLevel) {
  TRELK_LevelSetter_SetLabelHandler(root, setter, FormatPercent);
  // A bar an even number of pixels wide, for the exact halves below.
  for (int32_t width = 401; LevelWidth() % 2 != 0 && width < 410; ++width) {
    kit.Resize(width, 300);
    kit.Run();
  }
  const int32_t L = LevelLeft(), N = LevelWidth(), row = int16_t(BarRow());
  ASSERT_GT(N, 100);
  kit.PenDown(int16_t(L), int16_t(row));
  kit.Run();
  EXPECT_EQ(root->capture_object, ls->bar);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 0u);
  EXPECT_EQ(root->focus_object, setter);
  // Every position of the bar with half as many levels as pixels, so that
  // every odd position lies exactly halfway between two levels: position d
  // gives d / 2, halves up.
  ASSERT_EQ(N % 2, 0);
  TRELK_LevelSetter_SetMaxLevel(root, setter, uint32_t(N / 2));
  const struct {
    int32_t d;
    uint32_t level;
  } written[] = {{0, 0},
                 {1, 1},
                 {2, 1},
                 {3, 2},
                 {4, 2},
                 {N - 2, uint32_t(N / 2 - 1)},
                 {N - 1, uint32_t(N / 2)},
                 {N, uint32_t(N / 2)},
                 {N + 3, uint32_t(N / 2)}};
  for (const auto& w : written) {
    kit.PenMove(int16_t(L + w.d), int16_t(row));
    kit.Run();
    EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), w.level) << "at " << w.d;
  }
  for (int32_t d = 0; d <= N; ++d) {
    kit.PenMove(int16_t(L + d), int16_t(row));
    kit.Run();
    ASSERT_EQ(TRELK_LevelSetter_GetLevel(root, setter), uint32_t(d + 1) / 2) << "at " << d;
  }
  TRELK_LevelSetter_SetMaxLevel(root, setter, 100);
  kit.PenUp(int16_t(L + N + 100), int16_t(row + 50), -1);  // beyond the right end
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 100u);
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root, setter), "100 %");
  // After the capture ends, moves do nothing.
  kit.PenMove(int16_t(L), int16_t(row));
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 100u);
  // Other pen buttons and presses outside the bar are ignored.
  kit.PenDown(int16_t(L + 5), int16_t(row), 2);
  kit.Run();
  EXPECT_EQ(root->capture_object, nullptr);
  kit.PenDown(int16_t(L + 5), 5);
  kit.Run();
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 100u);
}

// At odd bar widths no position lies exactly halfway, but every rounding
// still goes to the nearest level: position d of a bar N pixels wide gives
// floor((2 * max * d + N) / (2 * N)), for maxima below, near and above N.
TEST_F(SetterTest, PenRoundsToTheNearestLevelAtOddBarWidths) {
  int32_t swept = 0;
  for (int32_t width = 401; width < 440 && swept < 2; ++width) {
    kit.Resize(width, 300);
    kit.Run();
    const int32_t L = LevelLeft(), N = LevelWidth(), row = int16_t(BarRow());
    if (N % 2 == 0) continue;
    ++swept;
    kit.PenDown(int16_t(L), int16_t(row));
    kit.Run();
    for (const uint32_t maximum : {3u, 7u, uint32_t(N + 1)}) {
      TRELK_LevelSetter_SetMaxLevel(root, setter, maximum);
      for (int32_t d = 0; d <= N; ++d) {
        kit.PenMove(int16_t(L + d), int16_t(row));
        kit.Run();
        const uint64_t nearest = (2 * uint64_t(maximum) * uint64_t(d) + uint64_t(N)) / (2 * uint64_t(N));
        ASSERT_EQ(TRELK_LevelSetter_GetLevel(root, setter), nearest)
            << "width " << N << ", max " << maximum << ", at " << d;
      }
    }
    kit.PenUp(int16_t(L), int16_t(row), -1);
    kit.Run();
  }
  EXPECT_EQ(swept, 2);
}

TEST_F(SetterTest, ButtonsStepAndStopAtTheEnds) {
  TRELK_LevelSetter_SetLabelHandler(root, setter, FormatPercent);
  kit.Run();
  g_formatted.clear();
  Activate(ls->minus_button);  // at 0: nothing at all
  EXPECT_TRUE(g_formatted.empty());
  EXPECT_EQ(PendingLevelChanges(), 0);
  Activate(ls->plus_button);
  Activate(ls->plus_button);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 2u);
  EXPECT_EQ(g_formatted, (std::vector<uint32_t>{1, 2}));
  Activate(ls->minus_button);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 1u);
  TRELK_LevelSetter_SetLevel(root, setter, 100);
  kit.Run();
  g_formatted.clear();
  Activate(ls->plus_button);  // at the maximum: nothing
  EXPECT_TRUE(g_formatted.empty());
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 100u);
  // A press with the pen on "-".
  int32_t bx, by, bw, bh;
  TRELK_Object_GetDimensionsAndXYPixels(root, ls->minus_button, &bx, &by, &bw, &bh);
  kit.PenDown(int16_t(bx + bw / 2), int16_t(by + bh / 2));
  kit.Run();
  kit.PenUp(int16_t(bx + bw / 2), int16_t(by + bh / 2), -1);
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 99u);
  // The press handler ignores buttons that are not a setter's.
  EXPECT_EQ(TRELK_LevelSetter_HandleButton(root, form), 1);
}

TEST_F(SetterTest, KeysStepTheFocusedSetter) {
  TRELK_Focus_Set(root, setter);
  kit.Run();
  ASSERT_EQ(root->focus_scope, setter);
  TRELK_LevelSetter_SetLevel(root, setter, 10);
  kit.Key(TRELK_KEY_RIGHT);
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 11u);
  EXPECT_EQ(root->focus_object, setter);  // the key went no further
  kit.Key(TRELK_KEY_LEFT);
  kit.Key(TRELK_KEY_LEFT);
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 9u);
}

TEST_F(SetterTest, UnusableIgnoresInputAndDims) {
  TRELK_Focus_Set(root, setter);
  TRELK_LevelSetter_SetLevel(root, setter, 40);
  kit.Run();
  kit.Fill(0);
  TRELK_Object_Draw(root, setter);
  kit.Run();
  const int32_t x = LevelLeft() + LevelWidth() * 3 / 4, row = BarRow();
  const uint32_t normal = kit.Pixel(x, row);

  TRELK_LevelSetter_Unusable(root, setter);
  EXPECT_NE(ls->grey_panel->event_mask & TRELK_EVENT_DRAW, 0u);
  TRELK_Object_Draw(root, setter);
  kit.Run();
  const uint32_t dimmed = kit.Pixel(x, row);
  EXPECT_EQ(dimmed, TRELK_Gfx_Expand(TRELK_Gfx_Blend(0, TRELK_Gfx_Reduce(normal))));
  kit.PenDown(int16_t(LevelLeft() + 2), int16_t(row));
  kit.Key(TRELK_KEY_RIGHT);
  kit.Run();
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 40u);

  TRELK_LevelSetter_Usable(root, setter);
  EXPECT_EQ(ls->grey_panel->event_mask & TRELK_EVENT_DRAW, 0u);
  TRELK_Object_Draw(root, setter);
  kit.Run();
  EXPECT_EQ(kit.Pixel(x, row), normal);
  kit.PenDown(int16_t(LevelLeft()), int16_t(row));
  kit.Run();
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root, setter), 0u);
  kit.PenUp(int16_t(LevelLeft()), int16_t(row), -1);
  kit.Run();
}

TEST_F(SetterTest, BarShowsTheFilledShare) {
  TRELK_LevelSetter_SetLabelHandler(root, setter, FormatPercent);
  TRELK_LevelSetter_SetLevel(root, setter, 25);
  kit.Fill(0);
  TRELK_Object_Draw(root, setter);
  kit.Run();
  // Filled (slot 25 exclusive-or) and empty (slot 42 exclusive-or) parts look
  // different; the boundary sits at a quarter of the bar.
  const int32_t L = LevelLeft(), N = LevelWidth(), row = BarRow() + 8;
  const uint32_t filled = kit.Pixel(L + N / 8, row), empty = kit.Pixel(L + N * 5 / 8, row);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(kit.Pixel(L + N / 4 - 3, row), filled);
  EXPECT_EQ(kit.Pixel(L + N / 4 + 12, row), empty);
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("level_setter_25.png")));
  EXPECT_TRUE(MatchesReference(kit, "level_setter_25.png"));

  // A bar with maximum 0 shows nothing filled instead of dividing by zero.
  TRELK_Object* bar = TRELK_LevelBar_New(root, form, "x", 0);
  TRELK_LevelBar_SetLevel(root, bar, 5);
  EXPECT_EQ(TRELK_LevelBar_Record(bar)->level, 0u);
  kit.Run();
  // Huge maxima do not wrap: the line sits at the share, not at a wrapped value.
  TRELK_Object* big = TRELK_LevelBar_New(root, form, nullptr, 4000000000u);
  TRELK_LevelBar_SetLevel(root, big, 3000000000u);
  EXPECT_EQ(static_cast<TRELK_LayoutContainer*>(TRELK_LevelBar_Record(big)->level_layout->type_data)->BottomRightX,
            24576);
  TRELK_LevelBar_SetLabel(root, big, "3e9");
  EXPECT_STREQ(TRELK_LevelBar_GetLabel(root, big), "3e9");
  kit.Run();
}

// The value text is drawn clear of the thumb: the bar drawn with the text
// and without it differs nowhere in the thumb's columns, whatever the level
// and however long the text (a short one goes beside the thumb, a long one
// puts a space under it or is drawn a little smaller).
struct SetterTextTest : WidgetTest {
  explicit SetterTextTest(int32_t width = 400, int32_t height = 300) : WidgetTest(width, height) {}
  // The whole screen with the setter drawn alone over black, once with the
  // text and once without: where the two differ is the text's ink.
  std::vector<std::vector<uint32_t>> WithAndWithoutText(TRELK_Object* setter, const char* text) {
    std::vector<std::vector<uint32_t>> shots;
    for (const char* shown : {text, ""}) {
      TRELK_LevelSetter_SetLabel(root(), setter, shown);
      kit_.Fill(0);
      TRELK_Object_Draw(root(), setter);
      kit_.Run();
      std::vector<uint32_t> pixels;
      for (int32_t y = 0; y < root()->screen_height; ++y)
        for (int32_t x = 0; x < root()->screen_width; ++x) pixels.push_back(kit_.Pixel(x, y));
      shots.push_back(pixels);
    }
    return shots;
  }
};

TEST_F(SetterTextTest, ValueTextKeepsClearOfTheThumb) {
  TRELK_Object* setter = TRELK_LevelSetter_New(root(), Holder(50, 100, 300, 30), 100, nullptr);
  kit_.Run();
  const TRELK_LevelBar* lb = TRELK_LevelBar_Record(TRELK_LevelSetter_Record(setter)->bar);
  struct Case {
    const char* text;
    uint32_t level;
  };
  for (const Case& c : {Case{"50 %", 50}, Case{"50 %", 48}, Case{"375 pixels", 31}, Case{"0 pixels", 0},
                        Case{"825 pixels (-375)", 69}, Case{"256 x 256 pixels", 26}, Case{"487m", 55}}) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.level));
    TRELK_LevelSetter_SetLevel(root(), setter, c.level);
    const std::vector<std::vector<uint32_t>> shots = WithAndWithoutText(setter, c.text);
    int32_t ex, ey, ew, eh;
    TRELK_Object_GetDimensionsAndXYPixels(root(), lb->empty_panel, &ex, &ey, &ew, &eh);
    const int32_t a = eh / 8 + 1;
    int32_t inked = 0, inThumb = 0;
    for (int32_t y = ey; y < ey + eh; ++y)
      for (int32_t x = 0; x < root()->screen_width; ++x) {
        const size_t i = size_t(y) * size_t(root()->screen_width) + size_t(x);
        if (shots[0][i] == shots[1][i]) continue;
        ++inked;
        inThumb += ew > a && x >= ex && x < ex + a;
      }
    EXPECT_GT(inked, 0);  // the text is there
    EXPECT_EQ(inThumb, 0);
  }
}

// The value texts of the tool forms at the size the program gives their
// setters and type (a minimum object size of 48 pixels: 18-pixel type, 36-pixel
// buttons), on the windows that 1600 x 1000 and 1280 x 1024 screens leave: every
// glyph of the text drawn (no dots, no glyph cut by the bar's ends), none in
// the columns of the thumb or of the end arrow, and the lines it takes inside
// the bar.
struct SetterFormTextTest : SetterTextTest {
  SetterFormTextTest() : SetterTextTest(1600, 1000) {}
};

TEST_F(SetterFormTextTest, EveryGlyphShowsClearOfTheArrows) {
  TRELK_SetMinimumObjectSizePixels(root(), 48, 48, 48, 48);
  TRELK_Font_SetPointSize(font_, 18);
  struct Case {
    const char* text;
    uint32_t level, maximum;
    int32_t width, height;  // the setter's, in pixels
    int32_t lines;          // that the text takes: one wherever a smaller type fits it on one
  };
  const char* bin50 = "scale 50.00% / +2.00 bits / +1.41x SNR improvement";
  for (const Case& c :
       {Case{bin50, 5000, 10000, 309, 53, 2}, Case{bin50, 5000, 10000, 247, 55, 3},
        Case{"scale 25.00% / +4.00 bits / +2.00x SNR improvement", 2500, 10000, 247, 55, 3},
        Case{"scale 100.00% / +-0.00 bits / +-0.00x SNR improvement", 10000, 10000, 309, 53, 2},
        Case{"6h46m (406m) (24360s)", 406, 720, 309, 53, 1}, Case{"6h46m (406m) (24360s)", 406, 720, 247, 55, 1},
        Case{"11h50m (710m) (42600s)", 710, 720, 309, 53, 1}, Case{"12h00m (720m) (43200s)", 720, 720, 247, 55, 1}}) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.level) + " on " + std::to_string(c.width));
    TRELK_Object* setter = TRELK_LevelSetter_New(root(), Holder(100, 100, c.width, c.height), c.maximum, nullptr);
    kit_.Run();
    TRELK_LevelSetter_SetLevel(root(), setter, c.level);
    const TRELK_LevelBar* lb = TRELK_LevelBar_Record(TRELK_LevelSetter_Record(setter)->bar);
    const std::vector<std::vector<uint32_t>> shots = WithAndWithoutText(setter, c.text);
    TRELK_LevelSetter_SetLabel(root(), setter, c.text);

    // The text as placed: all of it, in runs parted only at spaces.
    TRELK_LabelPlacement p;
    ASSERT_TRUE(TRELK_Label_PlaceClearOfSpans(root(), lb->label, &p));
    std::string shown;
    for (int32_t k = 0; k < p.count; ++k)
      shown += (k ? " " : "") + std::string(c.text + p.runs[k].start, c.text + p.runs[k].end);
    EXPECT_EQ(shown, c.text);

    int32_t lx, ly, lw, lh;
    TRELK_Object_GetDimensionsAndXYPixels(root(), lb->label, &lx, &ly, &lw, &lh);
    int32_t spans[4][2];
    const int32_t spanCount = static_cast<TRELK_Label*>(lb->label->type_data)->keep_clear(root(), lb->label, spans, 4);
    ASSERT_GT(spanCount, 0);
    int32_t inked = 0, covered = 0, atEnds = 0;
    for (int32_t y = 0; y < root()->screen_height; ++y)
      for (int32_t x = 0; x < root()->screen_width; ++x) {
        const size_t i = size_t(y) * size_t(root()->screen_width) + size_t(x);
        if (shots[0][i] == shots[1][i]) continue;
        ++inked;
        const int32_t col = x - lx;
        for (int32_t k = 0; k < spanCount; ++k) covered += col >= spans[k][0] && col < spans[k][1];
        atEnds += col <= 0 || col >= lw - 1 || y <= ly || y >= ly + lh - 1;
      }
    EXPECT_GT(inked, 0);
    EXPECT_EQ(covered, 0);
    EXPECT_EQ(atEnds, 0);  // no glyph runs into the bar's edges, where it would be cut
    // The lines stand apart: blank rows between them, none of them taller
    // than a line of the label's type.
    std::vector<bool> inkedRows(size_t(lh), false);
    for (int32_t y = ly; y < ly + lh; ++y)
      for (int32_t x = lx; x < lx + lw; ++x) {
        const size_t i = size_t(y) * size_t(root()->screen_width) + size_t(x);
        if (shots[0][i] != shots[1][i]) inkedRows[size_t(y - ly)] = true;
      }
    const int32_t line = TRELK_Font_GetHeight(font_) >> 10;
    int32_t bands = 0;
    for (int32_t y = 0, band = 0; y <= lh; ++y) {
      band = y < lh && inkedRows[size_t(y)] ? band + 1 : 0;
      bands += band == 1;
      EXPECT_LE(band, line) << "row " << y;
    }
    EXPECT_EQ(bands, c.lines);
    EXPECT_EQ(p.lines, c.lines);
    TRELK_Event destroy = TRELK_Event_Make(setter->parent, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Enqueue(root(), &destroy);
    kit_.Run();
  }
}

}  // namespace
