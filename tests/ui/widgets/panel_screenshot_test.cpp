// A panel as a tool form shows it: buttons in their states (normal,
// emphasised, focused, pressed, greyed out, with an icon), a list of lines
// scrolled by a kinetic scroll area and its scroll bars, and a histogram.
// The picture is written for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/scroll.h"

namespace {

constexpr int kPanelWidth = 720, kPanelHeight = 480;
constexpr int kLines = 40;

int g_panel_presses = 0;
int Pressed(TRELK_Root*, TRELK_Object*) { return ++g_panel_presses; }

void SetPanelScheme(uint32_t* S) {
  S[0] = 0x2104;  // frames: near black
  S[2] = 0xFFFF;
  S[7] = 0x18E3;  // form background
  S[8] = 0x0843;
  S[11] = 0xE73C;                  // list text
  S[19] = 0x9CF3, S[20] = 0x3186;  // scroll bar thumb and track
  S[21] = 0x4A7F, S[22] = 0x1932;  // face, normal
  S[23] = 0xFFFF, S[24] = 0xFFE0;  // caption, emphasised caption
  S[25] = 0x7D7F, S[26] = 0x2A9A;  // face, focused
  S[27] = 0xFFFF, S[28] = 0xFFE0;
  S[29] = 0xFC60, S[30] = 0x9A00;  // face, pressed
  S[31] = 0x0000;
}

// The list's rows follow the area's offset as a list refills them.
struct ScrolledList {
  TRELK_Object* rows;
  TRELK_Object* area;
  TRELK_Object* bar;
  TRELK_Object* hbar;

  void Refill(TRELK_Root* root) const {
    auto* m = static_cast<TRELK_MultiLabel*>(rows->type_data);
    const int32_t O = TRELK_KineticScrollArea_GetOffsetY(root, area), L = m->line_height;
    m->scroll_offset = O;
    TRELK_MultiLabel_Scroll(root, rows, O);
    for (int i = 0; i < m->line_count; ++i) {
      const int k = O / L - (O < 0 ? 1 : 0) + i;
      char text[48];
      if (k >= 0 && k < kLines) std::snprintf(text, sizeof text, "Star %02d   mag %.1f", k + 1, 4.0 + 0.25 * k);
      else text[0] = 0;
      TRELK_Label_Set(root, m->lines[i], text, uint32_t(std::strlen(text)));
    }
    const int64_t total = int64_t(kLines) * L >> 10;
    auto* s = static_cast<TRELK_ScrollBar*>(bar->type_data);
    s->size = int64_t(rows->h) * root->screen_height / total;
    s->position = (int64_t(O >> 10) << 15) / total;
  }
};

TEST(KitPanelScreenshot, ButtonsScrollAreaAndHistogram) {
  KitHarness kit(kPanelWidth, kPanelHeight);
  TRELK_Root* root = kit.root();
  root->frame_rate = 30;
  TRELK_SetMinimumObjectSizePixels(root, 48, 48, 96, 96);
  TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt");
  ASSERT_NE(font, nullptr);
  root->system_font = font;
  uint32_t* S = root->colours[0];
  SetPanelScheme(S);
  TRELK_Font_SetPointSize(font, 18);
  font->properties.colour = &S[11];
  font->properties.contrast = 256;

  TRELK_Object* form = TRELK_Layout_Container_NewPlain(root, kit.top(), 4);
  form->focus_scope = 1;
  root->active_object = form;
  root->focus_scope = form;
  TRELK_Object* background = TRELK_Panel_New(root, form, &S[7], 1);
  TRELK_Panel_SetSecondaryColor(root, background, &S[8]);

  // Buttons down the left.
  struct {
    const char* caption;
    const char* icon;
  } specs[] = {{"Open", nullptr},   {"Keep", nullptr}, {"Next", nullptr},
               {"Cancel", nullptr}, {"Save", nullptr}, {nullptr, "icon_help.tki"}};
  TRELK_Object* buttons[6];
  for (int i = 0; i < 6; ++i)
    buttons[i] =
        TRELK_Button_New(root, Cell(root, form, 20, 20 + 74 * i, 160, 60), specs[i].caption, Pressed, specs[i].icon);
  TRELK_Button_SetEmphasis(root, buttons[1], 1);
  TRELK_Button_Unusable(root, buttons[4]);

  // The list in a frame, a vertical bar beside it and a horizontal one below.
  TRELK_Object* list_frame = TRELK_Frame_New(root, Cell(root, form, 200, 20, 240, 400), 2, &S[0], &S[7]);
  TRELK_Object* list_face = TRELK_Panel_New(root, list_frame, &S[8], 0);
  (void)list_face;
  ScrolledList list;
  list.rows = TRELK_MultiLabel_New(root, list_frame);
  list.area = TRELK_KineticScrollArea_New(root, list_frame);
  list.bar = TRELK_ScrollBar_New(root, Cell(root, form, 446, 20, 14, 400));
  list.hbar = TRELK_ScrollBarHorizontal_New(root, Cell(root, form, 200, 426, 240, 14));
  auto* h = static_cast<TRELK_ScrollBar*>(list.hbar->type_data);
  h->position = 8192, h->size = 20000;
  auto* m = static_cast<TRELK_MultiLabel*>(list.rows->type_data);
  ASSERT_GT(m->line_height, 0);
  TRELK_KineticScrollArea_SetMaxY(root, list.area, kLines * m->line_height);
  list.Refill(root);

  // The histogram of a synthetic star field: a dark sky peak per channel.
  TRELK_Object* histo_frame = TRELK_Frame_New(root, Cell(root, form, 480, 20, 220, 160), 2, &S[0], &S[7]);
  TRELK_Object* histogram = TRELK_VelmoraHistogram_New(root, histo_frame, 64);
  auto* hd = static_cast<TRELK_VelmoraHistogram*>(histogram->type_data);
  const double peaks[3] = {10.0, 12.0, 15.0}, widths[3] = {4.0, 4.5, 6.0};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 64; ++j) {
      const double d = (j - peaks[c]) / widths[c];
      hd->curves[c][j] = float(std::exp(-0.5 * d * d) + 0.02 * std::exp(-j / 30.0));
    }
  hd->curve_count = 3;

  TRELK_Object_Draw(root, form);
  kit.Run();

  // Fling the list upward: a drag and a release within one tick, then ticks
  // until it rests; the list follows every moving tick.
  kit.PenDown(320, 300);
  kit.Run();
  kit.PenMove(320, 270);
  kit.Run();
  kit.PenUp(320, 262);
  kit.Run();
  int ticks = 0;
  while (TRELK_KineticScrollArea_IsScrolling(root, list.area) && ticks < 300) {
    kit.Tick(1);
    kit.Run();
    list.Refill(root);
    TRELK_Object_Draw(root, list_frame);
    TRELK_Object_Draw(root, list.bar);
    kit.Run();
    ++ticks;
  }
  EXPECT_GT(ticks, 10);
  EXPECT_LT(ticks, 300);
  const int32_t offset = TRELK_KineticScrollArea_GetOffsetY(root, list.area);
  EXPECT_GT(offset, 30 * 1024);
  EXPECT_LE(offset, kLines * m->line_height - 400 * 1024);

  // Focus on "Next", and "Cancel" held down (not focusable, so the focus stays).
  buttons[3]->focusable = 0;
  TRELK_Focus_Set(root, buttons[2]);
  kit.Run();
  kit.PenDown(100, 20 + 74 * 3 + 30);
  kit.Run();
  TRELK_Object_Draw(root, form);
  kit.Run();
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("panel_buttons_scroll_histogram.png")));
  EXPECT_TRUE(MatchesReference(kit, "panel_buttons_scroll_histogram.png"));

  // What a person should see, checked on a few pixels: the face colours of
  // the states (away from captions), a dimmed face, the thumb moved down the
  // track, and the histogram's curves on black.
  const auto face_at = [&](int i) { return kit.Pixel565(40, 20 + 74 * i + 50); };
  EXPECT_NE(face_at(0), face_at(2));  // normal and focused
  EXPECT_NE(face_at(0), face_at(3));  // normal and pressed
  const uint32_t normal = face_at(0), greyed = face_at(4);
  EXPECT_EQ(greyed, TRELK_Gfx_Blend(normal, 0));
  const int thumb_top = [&] {
    for (int y = 22; y < 418; ++y)
      if (kit.Pixel565(459, y) == S[19]) return y;
    return -1;
  }();
  EXPECT_GT(thumb_top, 30);
  int coloured = 0;
  for (int y = 24; y < 176; ++y)
    for (int x = 484; x < 696; ++x) coloured += kit.Pixel(x, y) != 0;
  EXPECT_GT(coloured, 150);

  kit.PenUp(100, 20 + 74 * 3 + 30);
  kit.Run();
  EXPECT_EQ(g_panel_presses, 1);
  root->system_font = nullptr;
  TRELK_Font_Destruct(root, font);
}

}  // namespace
