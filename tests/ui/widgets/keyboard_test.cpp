// The virtual keyboard (key placement, key sets, one-shot shift, typing into
// the focused field) and multi-line fields (wrapping, key and bar scrolling,
// a text that fits taking no input).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/field.h"
#include "ui/widgets/scroll.h"
#include "widget_fixture.h"

namespace {

// Drives the on-screen keyboard and the multi-line text field through simulated pen and key input,
// then compares captions, field text and scroll offsets with expected values. In the keyboard half
// a press goes in as pen events at a key's centre, becomes pending text plus a field-changed
// event, and ends up in whichever field has the focus, so the fixture focuses its field before a
// keyboard exists. The multi-line half wraps one long story and scrolls it by keys, scroll bar and
// drag, which must agree on a single offset. Input is only queued until the kit runs, and some
// state is refreshed only by a draw, so the helpers run or draw before a test looks.
class KeyboardTest : public WidgetTest {
 protected:
  KeyboardTest() : WidgetTest(640, 480) {}
  void SetUp() override {
    WidgetTest::SetUp();
    field_ = TRELK_Field_New(root(), Holder(20, 20, 600, 50), TRELK_ALIGN_LEFT, nullptr);
    TRELK_Field_Set(root(), field_, "");
    TRELK_Focus_Set(root(), field_);
    kit_.Run();
  }
  // Must come before K(), Caption or Press, which read keyboard_ and would otherwise follow a null
  // pointer. The keyboard takes the lower half of the 640 x 480 screen, clear of the field at the
  // top.
  TRELK_Object* NewKeyboard(bool numbers_only) {
    keyboard_ = TRELK_VirtualKeyboard_New(root(), Holder(0, 240, 640, 240), numbers_only);
    kit_.Run();
    return keyboard_;
  }
  TRELK_VirtualKeyboard* K() { return static_cast<TRELK_VirtualKeyboard*>(keyboard_->type_data); }
  // A key without text gives an empty string, because building a std::string from a null pointer
  // is undefined.
  std::string Caption(int key) {
    auto* b = static_cast<TRELK_Button*>(K()->keys[key]->type_data);
    const char* t = TRELK_Label_GetText(root(), b->caption);
    return t ? t : "";
  }
  // Joins the captions of keys from up to but not including to, so Captions(0, 28) stops just
  // before DEL.
  std::string Captions(int from, int to) {
    std::string s;
    for (int k = from; k < to; ++k) s += Caption(k);
    return s;
  }
  // Looks up the key's place at the moment of the press, so it keeps working after a resize or a
  // change of key set.
  void Press(int key) {
    int32_t x, y, w, h;
    TRELK_Object_GetDimensionsAndXYPixels(root(), K()->keys[key], &x, &y, &w, &h);
    kit_.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
    kit_.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
    kit_.Run();
    kit_.Run();  // the press handler's field-changed event
  }
  std::string Text() { return TRELK_Field_Get(root(), field_); }
  TRELK_Object* field_ = nullptr;
  TRELK_Object* keyboard_ = nullptr;
};

TEST_F(KeyboardTest, KeysFillTheirGrid) {
  NewKeyboard(false);
  const int32_t x = keyboard_->x, y = keyboard_->y, w = keyboard_->w, h = keyboard_->h;
  // The column width is 3276/32768 of the keyboard, just under a tenth, and a row is a quarter of
  // its height, both rounded down. With w = 640 and h = 240 this gives Kw = 63 and R = 60.
  const int32_t Kw = (w * 3276) >> 15, R = (h * 8192) >> 15;
  struct Case {
    int key;
    int32_t x, y, w;
  };
  // The last key of a row takes what the rounding leaves over: at w = 640, key 9 starts at 567 and
  // is 73 wide instead of 63. Without that a strip at the right edge would belong to no key.
  for (Case c : {Case{0, x, y, Kw}, Case{9, x + 9 * Kw, y, w - 9 * Kw}, Case{13, x + 3 * Kw, y + R, Kw},
                 Case{27, x + 7 * Kw, y + 2 * R, Kw}, Case{28, x + 8 * Kw, y + 2 * R, w - 8 * Kw},
                 Case{29, x, y + 3 * R, 2 * Kw}, Case{30, x + 2 * Kw, y + 3 * R, 4 * Kw},
                 Case{31, x + 6 * Kw, y + 3 * R, 2 * Kw}, Case{32, x + 8 * Kw, y + 3 * R, w - 8 * Kw}}) {
    TRELK_Object* key = K()->keys[c.key];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(key->x, c.x);
    EXPECT_EQ(key->y, c.y);
    EXPECT_EQ(key->w, c.w);
    EXPECT_EQ(key->h, R);
    // The caption lies inside its key.
    auto* b = static_cast<TRELK_Button*>(key->type_data);
    EXPECT_GE(b->caption->x, key->x);
    EXPECT_LE(b->caption->x + b->caption->w, key->x + key->w);
    EXPECT_GE(b->face->y, key->y);
    EXPECT_LE(b->face->y + b->face->h, key->y + key->h);
    EXPECT_FALSE(key->focusable);
  }
  // A new size moves the keys along.
  kit_.Resize(800, 600);
  kit_.Run();
  // Computed from the keyboard's present width, since Kw still holds the value from before the
  // resize.
  EXPECT_EQ(K()->keys[9]->x, keyboard_->x + 9 * ((keyboard_->w * 3276) >> 15));
}

TEST_F(KeyboardTest, SetsAndTheirToggles) {
  NewKeyboard(false);
  EXPECT_EQ(Captions(0, 28), "qwertyuiopasdfghjkl:.zxcvbnm");
  EXPECT_EQ(Caption(28), "DEL");
  EXPECT_EQ(Caption(29), "SHIFT");
  EXPECT_EQ(Caption(31), "123%");
  EXPECT_EQ(Caption(32), "Int'l");
  Press(29);
  EXPECT_EQ(Captions(0, 28), "QWERTYUIOPASDFGHJKL->ZXCVBNM");
  Press(0);
  EXPECT_EQ(Text(), "Q");
  EXPECT_EQ(Captions(0, 28), "qwertyuiopasdfghjkl:.zxcvbnm") << "shift lasts one letter";
  Press(31);
  EXPECT_EQ(Captions(0, 28), "1234567890<>()[]{}%'^+_*/=&|");
  EXPECT_EQ(Caption(31), "ABC");
  Press(29);
  EXPECT_EQ(Caption(19), "\\");
  // Types the backslash from the shifted number set, then "1"; after these two presses the plain
  // number captions must be back.
  Press(19);
  Press(0);
  EXPECT_EQ(Text(), "Q\\1");
  EXPECT_EQ(Captions(0, 28), "1234567890<>()[]{}%'^+_*/=&|") << "the number set stays";
  // Goes straight from numbers to accents: key 32 now offers the way back to letters, and key 31
  // offers numbers again.
  Press(32);
  EXPECT_EQ(Caption(32), "ABC");
  EXPECT_EQ(Caption(31), "123%");
  EXPECT_EQ(Caption(0), "\xC3\x80");
  EXPECT_EQ(Caption(27), "\xC3\xB3");
  Press(13);  // ß
  EXPECT_EQ(Text(), "Q\\1\xC3\x9F");
  EXPECT_EQ(Captions(0, 28), "qwertyuiopasdfghjkl:.zxcvbnm") << "accents last one letter";
}

TEST_F(KeyboardTest, TypesDeletesAndSpacesIntoTheFocusedField) {
  NewKeyboard(false);
  for (int key : {15, 7, 30, 12, 2})  // h i space d e
    Press(key);
  EXPECT_EQ(Text(), "hi de");
  Press(28);
  EXPECT_EQ(Text(), "hi d");
  // A shifted "C" is the delete command.
  Press(29);
  // Key 23 is "c", counting from "z" at 21. Shifted it sends "C", which removes the "d" instead of
  // adding a letter.
  Press(23);
  EXPECT_EQ(Text(), "hi ");
  EXPECT_EQ(root()->focus_object, field_) << "keys never take the focus";
  // The change event goes to the root canvas and carries the key.
  TRELK_VirtualKeyboard_HandleButton(root(), K()->keys[0]);
  auto changed = Pending(TRELK_EVENT_FIELDCHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].target, root()->root_object);
  EXPECT_EQ(changed[0].data.object, K()->keys[0]);
  EXPECT_STREQ(root()->pending_text, "q");
  // A button that is no key of a keyboard does nothing.
  TRELK_Object* stray = TRELK_Button_New(root(), Holder(0, 0, 40, 40), "x", nullptr, nullptr);
  EXPECT_EQ(TRELK_VirtualKeyboard_HandleButton(root(), stray), 0);
}

TEST_F(KeyboardTest, NumberPad) {
  NewKeyboard(true);
  EXPECT_EQ(Captions(0, 10), "1234567890");
  EXPECT_EQ(Caption(10), "DEL");
  EXPECT_EQ(K()->keys[10]->w, keyboard_->w);
  Press(0);
  // Key 9 carries "0", so keys 0, 9 and 4 type "105".
  Press(9);
  Press(4);
  EXPECT_EQ(Text(), "105");
  Press(10);
  EXPECT_EQ(Text(), "10");
}

// ---------------------------------------------------------------------------

const char kStory[] =
    "The sky over the observatory cleared after midnight. Faint nebulae rose in the east while the telescope "
    "tracked a distant galaxy, collecting photons for hours. Each frame added a little more signal and a little "
    "less noise, until the spiral arms stood out against the dark background.";

// Fixture for the multi-line field; multi_ is null until NewField has been called, and M() depends
// on it.
class MultiFieldTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // Rows sized as the shell sizes them: text of about a third of the
    // minimum object size.
    TRELK_SetMinimumObjectSizePixels(root(), 48, 48, 96, 96);
  }
  TRELK_Object* NewField(const char* text, int w, int h) {
    multi_ = TRELK_FieldMulti_New(root(), Holder(20, 20, w, h), text);
    kit_.Run();
    // The explicit draw brings the rows and the scroll bar's state up to date, which the tests
    // read right after this.
    Send(multi_, TRELK_EVENT_DRAW);
    return multi_;
  }
  TRELK_FieldMulti* M() { return static_cast<TRELK_FieldMulti*>(multi_->type_data); }
  // Hands the key event to the root directly instead of queueing it, so the caller can see what is
  // left of it. Returns 0 if the field used the key up, otherwise the key code as the handlers
  // left it, which may differ from the one sent.
  int32_t KeyAfter(uint32_t code) {
    TRELK_Event e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
    e.data.key = code;
    TRELK_Event_Handle(root(), root()->root_object, &e);
    kit_.Run();
    return e.type == TRELK_EVENT_VOID ? 0 : int32_t(e.data.key);
  }
  TRELK_Object* multi_ = nullptr;
};

TEST_F(MultiFieldTest, WrapsTheWholeTextIntoLines) {
  NewField(kStory, 240, 100);
  EXPECT_GT(M()->line_count, 4);
  // Counted with the font's current properties: with the field's own, the
  // same as the field's lines.
  TRELK_Font_PushProperties(font_);
  font_->properties = M()->properties;
  EXPECT_EQ(TRELK_FieldMulti_GetNumLines(root(), multi_), M()->line_count);
  TRELK_Font_PopProperties(font_);
  // Lines are pointer and length pairs, so the lengths are needed to cut them out. Joined they
  // must give the story exactly, which shows that wrapping drops no character, not even the spaces
  // at the breaks.
  std::string joined;
  for (int i = 0; i < M()->line_count; ++i) joined.append(M()->line_starts[i], size_t(M()->line_lengths[i]));
  EXPECT_EQ(joined, kStory);
  // The first row shows the first line.
  auto* rows = static_cast<TRELK_MultiLabel*>(M()->rows->type_data);
  const char* first = TRELK_Label_GetText(root(), rows->lines[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), std::string(M()->line_starts[0], size_t(M()->line_lengths[0])));
  EXPECT_TRUE(M()->scroll_bar->event_mask & TRELK_EVENT_DRAW);
  EXPECT_TRUE(multi_->event_mask & TRELK_EVENT_PENDOWN);
}

TEST_F(MultiFieldTest, KeysScrollByLinesAndPassAtTheEnds) {
  NewField(kStory, 240, 100);
  TRELK_Focus_Set(root(), multi_);
  kit_.Run();
  EXPECT_EQ(KeyAfter(TRELK_KEY_UP), int32_t(TRELK_KEY_UP)) << "at the top the up key passes";
  // Offsets and line heights are in 1/1024 pixel, hence the factor on the pixel height. Ten lines
  // of 20 pixels in a 100 pixel field would end at 10 * 20480 - 102400 = 102400, that is 100
  // pixels.
  const int64_t end =
      int64_t(M()->line_count) * M()->line_height - int64_t(TRELK_Object_GetHeightPixels(root(), multi_)) * 1024;
  EXPECT_EQ(KeyAfter(TRELK_KEY_DOWN), 0);
  EXPECT_EQ(M()->scroll_offset, M()->line_height);
  int guard = 0;
  // Scrolls until the field lets the key pass; the guard stops the loop if that never happens.
  while (KeyAfter(TRELK_KEY_DOWN) == 0 && ++guard < 100) {
  }
  // The last step is cut short where needed, as the end offset need not be a multiple of the line
  // height.
  EXPECT_EQ(M()->scroll_offset, end);
  EXPECT_EQ(KeyAfter(TRELK_KEY_DOWN), int32_t(TRELK_KEY_DOWN));
  // A sideways key is not used by the field, and the extra 0x300 bits are gone from the code that
  // comes back.
  EXPECT_EQ(KeyAfter(TRELK_KEY_LEFT | 0x300), int32_t(TRELK_KEY_LEFT));
  // The bar takes it back to the top.
  auto* bar = static_cast<TRELK_ScrollBar*>(M()->scroll_bar->type_data);
  // Setting the position alone moves nothing; the scroll bar event naming this bar makes the field
  // read it.
  bar->position = 0;
  TRELK_Event moved = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  moved.data.object = M()->scroll_bar;
  TRELK_Event_Enqueue(root(), &moved);
  kit_.Run();
  EXPECT_EQ(M()->scroll_offset, 0);
  // The kinetic area has an offset of its own, which must follow the bar as well.
  EXPECT_EQ(TRELK_KineticScrollArea_GetOffsetY(root(), M()->kinetic_area), 0);
}

TEST_F(MultiFieldTest, DraggingScrollsTheText) {
  NewField(kStory, 240, 100);
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(root(), multi_, &x, &y, &w, &h);
  const int16_t px = int16_t(x + w / 3);
  kit_.PenDown(px, int16_t(y + h - 10));
  kit_.Run();
  EXPECT_EQ(root()->focus_scope, multi_);
  // Four moves of 15 pixels drag the pen up by 60, ending where it is lifted. A tick and a run
  // after each let the moves take effect one by one.
  for (int step = 1; step <= 4; ++step) {
    kit_.PenMove(px, int16_t(y + h - 10 - 15 * step));
    kit_.Tick();
    kit_.Run();
  }
  kit_.PenUp(px, int16_t(y + h - 70));
  kit_.Run();
  EXPECT_GT(M()->scroll_offset, 0);
  EXPECT_EQ(M()->scroll_offset, TRELK_KineticScrollArea_GetOffsetY(root(), M()->kinetic_area));
  // The rows follow at the next draw.
  Send(multi_, TRELK_EVENT_DRAW);
  auto* rows = static_cast<TRELK_MultiLabel*>(M()->rows->type_data);
  // The division rounds down, so a partly scrolled line still counts as the first: 45 pixels into
  // 20 pixel lines gives 46080 / 20480 = 2.
  const int32_t first = M()->scroll_offset / M()->line_height;
  const char* shown = TRELK_Label_GetText(root(), rows->lines[0]);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(std::string(shown), std::string(M()->line_starts[first], size_t(M()->line_lengths[first])));
}

TEST_F(MultiFieldTest, TextThatFitsTakesNoInput) {
  NewField("Short note.", 300, 120);
  EXPECT_EQ(M()->line_count, 1);
  // Both are switched through event masks: the bar loses its draw bit and the field its pen-down
  // bit, the same bits the wrapping test expects to be set for a long text.
  EXPECT_FALSE(M()->scroll_bar->event_mask & TRELK_EVENT_DRAW);
  EXPECT_FALSE(multi_->event_mask & TRELK_EVENT_PENDOWN);
  // A new, longer text brings the bar back at the next draw.
  TRELK_FieldMulti_Update(root(), multi_, kStory);
  Send(multi_, TRELK_EVENT_DRAW);
  EXPECT_TRUE(M()->scroll_bar->event_mask & TRELK_EVENT_DRAW);
  // An empty text has no lines.
  TRELK_FieldMulti_Update(root(), multi_, "");
  EXPECT_EQ(M()->line_count, 0);
  EXPECT_EQ(TRELK_FieldMulti_GetNumLines(root(), multi_), 0);
}

TEST_F(MultiFieldTest, NarrowerThanACharacterStillEnds) {
  NewField("Wide words here", 2, 100);
  // The text has 15 characters, spaces included. Wrapping must take at least one character per
  // line even when it is wider than the field, or it would never advance.
  EXPECT_EQ(M()->line_count, 15) << "one character a line";
}

}  // namespace
