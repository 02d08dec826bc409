// A form as a tool's settings page shows it: a selector, a list with a
// selected row and its scroll bar, a text field being edited, a multi-line
// note and the virtual keyboard. The picture is written for a person to look
// at; the test checks the parts that must show.
#include <gtest/gtest.h>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/field.h"
#include "ui/widgets/selector.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

void SetScheme(uint32_t* S) {
  S[0] = 0x10A2;  // multi-line field background
  S[2] = 0xFFFF;
  S[6] = 0xFFE0;                                // text cursor
  S[7] = 0x2124, S[8] = 0x0841, S[9] = 0x6B6D;  // field panels, keyboard
  S[10] = 0xC618, S[11] = 0xFFFF;               // field text, focused
  S[12] = 0x0841;                               // list background
  S[13] = 0xFFFF, S[14] = 0xA514;               // list rows: selected, other (unfocused)
  S[15] = 0x0000, S[16] = 0xFFFF;               // list rows when focused
  S[17] = 0xFE60, S[18] = 0x3B9F;               // selected-row background
  S[19] = 0x9CF3, S[20] = 0x3186;               // scroll bar
  S[21] = 0x4A7F, S[22] = 0x1932;               // button faces
  S[23] = 0xFFFF, S[24] = 0xFFE0;
  S[25] = 0x7D7F, S[26] = 0x2A9A, S[27] = 0xFFFF, S[28] = 0xFFE0;
  S[29] = 0xFC60, S[30] = 0x9A00, S[31] = 0x0000;
  S[32] = 0x3A0F, S[33] = 0x18C6, S[34] = 0xFFFF;  // selector centre
  S[35] = 0x5C1F, S[36] = 0x2A5A, S[37] = 0xFFE0;  // selector centre, focused
  S[41] = 0xC618;
}

const char* const kTargets[] = {"M31 Andromeda", "M42 Orion Nebula",       "M45 Pleiades",
                                "M51 Whirlpool", "M57 Ring Nebula",        "M81 Bode's Galaxy",
                                "M101 Pinwheel", "NGC 7000 North America", "IC 1396 Elephant's Trunk",
                                "NGC 6960 Veil"};

TEST(KitEntryScreenshot, SelectorListFieldsAndKeyboard) {
  KitHarness kit(kWidth, kHeight);
  TRELK_Root* root = kit.root();
  root->frame_rate = 30;
  TRELK_SetMinimumObjectSizePixels(root, 48, 48, 96, 96);
  TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt");
  ASSERT_NE(font, nullptr);
  root->system_font = font;
  uint32_t* S = root->colours[0];
  SetScheme(S);
  TRELK_Font_SetPointSize(font, 18);
  font->properties.contrast = 256;

  TRELK_Object* form = TRELK_Layout_Container_NewPlain(root, kit.top(), 4);
  form->focus_scope = 1;
  root->active_object = form;
  root->focus_scope = form;
  TRELK_Object* background = TRELK_Panel_New(root, form, &S[7], 1);
  TRELK_Panel_SetSecondaryColor(root, background, &S[8]);

  TRELK_Object* selector = TRELK_Selector_New(root, Cell(root, form, 20, 20, 360, 44));
  for (const char* mode : {"Linear", "Logarithmic", "Square root", "Arcsinh"})
    TRELK_Selector_AddItem(root, selector, mode);
  TRELK_Selector_SetSelectedItemIndex(root, selector, 1);

  TRELK_Object* list = TRELK_List_New(root, Cell(root, form, 20, 80, 360, 180), kTargets, 10);
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root, list, 2);

  TRELK_Object* field = TRELK_Field_New(root, Cell(root, form, 420, 20, 360, 56), TRELK_ALIGN_LEFT, nullptr);
  TRELK_Field_Set(root, field, "");
  TRELK_Object* note = TRELK_FieldMulti_New(
      root, Cell(root, form, 420, 90, 360, 170),
      "Stretch the linear image gently before sharpening. The preview updates on the background worker while "
      "you move a slider; the newest change always wins. Keep the result to make it the new image, or cancel "
      "to return to the previous one. Every parameter is written to the log.");

  TRELK_Object* keyboard = TRELK_VirtualKeyboard_New(root, Cell(root, form, 20, 290, 760, 290), 0);
  auto* k = static_cast<TRELK_VirtualKeyboard*>(keyboard->type_data);

  TRELK_Event resize = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_Enqueue(root, &resize);
  TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
  kit.Run();

  // Type into the field through the keyboard: "M" (shifted), "3", "1".
  TRELK_Focus_Set(root, field);
  kit.Run();
  const auto press = [&](int key) {
    int32_t x, y, w, h;
    TRELK_Object_GetDimensionsAndXYPixels(root, k->keys[key], &x, &y, &w, &h);
    kit.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
    kit.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
    kit.Run();
    kit.Run();
    kit.Tick(10);  // lets the set change's transition finish
    kit.Run();
  };
  press(29);
  press(27);
  press(31);
  press(2);
  press(0);
  press(31);
  EXPECT_STREQ(TRELK_Field_Get(root, field), "M31");
  TRELK_Event redraw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &redraw);
  kit.Run();

  ASSERT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("entry_widgets.png")));
  EXPECT_TRUE(MatchesReference(kit, "entry_widgets.png"));

  // The selected list row shows its unfocused highlight and the focused
  // field its cursor.
  const int32_t L = TRELK_List_GetFontHeight(root, list) >> 10;
  EXPECT_EQ(kit.Pixel565(30, 80 + 2 * L + L / 2 - 2), S[18]);
  int cursor = 0;
  for (int y = 20; y < 76; ++y)
    for (int x = 420; x < 780; ++x) {
      const uint32_t p = kit.Pixel(x, y);  // yellow ink of the cursor
      cursor += (p >> 16) > 150 && ((p >> 8) & 0xFF) > 150 && (p & 0xFF) < 100;
    }
  EXPECT_GT(cursor, 10);
  (void)note;
}

}  // namespace
