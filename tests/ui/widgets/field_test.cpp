// One-line text fields: typing, deleting, cursor moves by whole characters,
// multi-tap entry, pen placement of the cursor and the length limit.
#include <gtest/gtest.h>

#include <string>

#include "ui/text/label.h"
#include "ui/widgets/field.h"
#include "widget_fixture.h"

namespace {

class FieldTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    field_ = TRELK_Field_New(root(), Holder(20, 20, 300, 40), TRELK_ALIGN_LEFT, nullptr);
    TRELK_Field_Set(root(), field_, "");
    Focus();
  }
  void Focus() {
    TRELK_Focus_Set(root(), field_);
    kit_.Run();
  }
  std::string Text() { return TRELK_Field_Get(root(), field_); }
  uint32_t Cursor() { return TRELK_Field_GetCursor(root(), field_); }
  void Type(const std::string& keys) {
    for (char c : keys) kit_.Key(uint8_t(c)), kit_.Run();
  }
  void Keys(std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) kit_.Key(c), kit_.Run();
  }
  TRELK_Field* Data() { return static_cast<TRELK_Field*>(field_->type_data); }
  TRELK_Label* Label() { return static_cast<TRELK_Label*>(Data()->label->type_data); }
  TRELK_Object* field_ = nullptr;
};

TEST_F(FieldTest, TypesAndDeletesAtTheCursor) {
  EXPECT_EQ(root()->focus_object, field_);
  EXPECT_EQ(Label()->cursor_shown, 1);
  Type("hello world");
  EXPECT_EQ(Text(), "hello world");
  EXPECT_EQ(Cursor(), 11u);
  Keys({TRELK_KEY_LEFT, TRELK_KEY_LEFT, TRELK_KEY_LEFT, TRELK_KEY_LEFT, TRELK_KEY_LEFT});
  EXPECT_EQ(Cursor(), 6u);
  Type("big ");
  EXPECT_EQ(Text(), "hello big world");
  EXPECT_EQ(Cursor(), 10u);
  // Upper-case C is the delete-before-cursor command.
  Type("C");
  EXPECT_EQ(Text(), "hello bigworld");
  EXPECT_EQ(Cursor(), 9u);
  // Delete at the cursor.
  TRELK_PendingText_Set(root(), "C\x01", 2);
  TRELK_Event e = TRELK_Event_Make(field_, TRELK_MODE_DOWN, TRELK_EVENT_FIELDCHANGED);
  TRELK_Event_Enqueue(root(), &e);
  kit_.Run();
  EXPECT_EQ(Text(), "hello bigorld");
  EXPECT_EQ(Cursor(), 9u);
  // Every edit reports the new value.
  Type("w");
  EXPECT_EQ(Text(), "hello bigworld");
}

TEST_F(FieldTest, EditsReportFieldSet) {
  kit_.Key('a');
  kit_.Run();
  // The edit itself ran in that queue run; set the text again to see the event.
  TRELK_Field_Set(root(), field_, "x");
  auto set = Pending(TRELK_EVENT_FIELDSET);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].target, root()->root_object);
  EXPECT_EQ(set[0].data.object, field_);
}

TEST_F(FieldTest, KeysAtTheEndsPassOnToNavigation) {
  Type("ab");
  // The key event as the field leaves it: still a key at the ends (for focus
  // navigation), used up in between.
  auto after = [&](uint32_t code) {
    TRELK_Event e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
    e.data.key = code;
    TRELK_Event_Handle(root(), root()->root_object, &e);
    return e.type;
  };
  EXPECT_EQ(after(TRELK_KEY_RIGHT), TRELK_EVENT_KEY);
  EXPECT_EQ(Cursor(), 2u);
  EXPECT_EQ(after(TRELK_KEY_LEFT), TRELK_EVENT_VOID);
  EXPECT_EQ(after(TRELK_KEY_LEFT), TRELK_EVENT_VOID);
  EXPECT_EQ(Cursor(), 0u);
  EXPECT_EQ(after(TRELK_KEY_LEFT), TRELK_EVENT_KEY);
  EXPECT_EQ(after(TRELK_KEY_RIGHT), TRELK_EVENT_VOID);
  EXPECT_EQ(Cursor(), 1u);
  // Through the queue the kit then moves the focus away.
  kit_.Run();
  Keys({TRELK_KEY_LEFT, TRELK_KEY_LEFT});
  EXPECT_NE(root()->focus_object, field_);
}

TEST_F(FieldTest, NavigatesAndDeletesWholeCharacters) {
  TRELK_Field_Set(root(), field_,
                  "a\xC3\xA9\xC3\x9F"
                  "b");  // a é ß b
  Send(field_, TRELK_EVENT_FORMACTIVATE);
  EXPECT_EQ(Cursor(), 6u);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 4; ++i) Keys({TRELK_KEY_LEFT}), seen.push_back(Cursor());
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 3, 1, 0}));
  Keys({TRELK_KEY_RIGHT, TRELK_KEY_RIGHT});
  EXPECT_EQ(Cursor(), 3u);
  Type("C");
  EXPECT_EQ(Text(),
            "a\xC3\x9F"
            "b");
  EXPECT_EQ(Cursor(), 1u);
}

TEST_F(FieldTest, MultiTapCyclesCommitsAndWraps) {
  // 2 three times within the countdown: "c" with the cursor before it.
  Type("222");
  EXPECT_EQ(Text(), "c");
  EXPECT_EQ(Cursor(), 0u);
  kit_.Tick(29);
  kit_.Run();
  EXPECT_EQ(Cursor(), 0u);
  kit_.Tick(1);
  kit_.Run();
  EXPECT_EQ(Cursor(), 1u);
  EXPECT_EQ(Data()->multitap_digit, TRELK_MULTITAP_NONE);

  // 2 then 3: the second digit commits the "a".
  TRELK_Field_Set(root(), field_, "");
  Type("23");
  EXPECT_EQ(Text(), "ad");
  EXPECT_EQ(Cursor(), 1u);
  kit_.Tick(30);
  kit_.Run();
  EXPECT_EQ(Cursor(), 2u);

  // Eleven presses of 2 come back to "a" after the accented letters.
  TRELK_Field_Set(root(), field_, "");
  std::vector<std::string> cycle;
  for (int i = 0; i < 11; ++i) Type("2"), cycle.push_back(Text());
  EXPECT_EQ(cycle,
            (std::vector<std::string>{"a", "b", "c", "A", "B", "C", "2", "\xC3\xA5", "\xC3\xA4", "\xC3\xA7", "a"}));
  // Moving the cursor commits the pending character.
  Keys({TRELK_KEY_RIGHT});
  EXPECT_EQ(Data()->multitap_countdown, 0);
  EXPECT_EQ(Cursor(), 1u);
  Type("0");
  EXPECT_EQ(Text(), "a ");
}

TEST_F(FieldTest, MultiTapInsertsBeforeTheRestOfTheText) {
  TRELK_Field_Set(root(), field_, "xy");
  Send(field_, TRELK_EVENT_FORMACTIVATE);  // cursor at the end
  Keys({TRELK_KEY_LEFT});
  Type("77777");
  EXPECT_EQ(Text(), "xPy");
  EXPECT_EQ(Cursor(), 1u);
  kit_.Tick(40);
  kit_.Run();
  EXPECT_EQ(Cursor(), 2u);
}

TEST_F(FieldTest, KeysReachOnlyTheFocusedField) {
  TRELK_Object* other = TRELK_Field_New(root(), Holder(20, 100, 300, 40), TRELK_ALIGN_LEFT, nullptr);
  TRELK_Field_Set(root(), other, "other");
  Type("ab");
  EXPECT_STREQ(TRELK_Field_Get(root(), other), "other");
  TRELK_Focus_Set(root(), other);
  kit_.Run();
  Type("c");
  EXPECT_EQ(Text(), "ab");
  EXPECT_STREQ(TRELK_Field_Get(root(), other), "otherc");
}

TEST_F(FieldTest, PenPlacesTheCursorBetweenCharacters) {
  TRELK_Field_Set(root(), field_, "WWWW");
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(root(), Label()->canvas, &x, &y, &w, &h);
  TRELK_Font_PushProperties(font_);
  font_->properties = Label()->properties;
  const int32_t one = TRELK_Font_GetStringWidth(root(), font_, "W", 1, 0) >> 10;
  const int32_t two = TRELK_Font_GetStringWidth(root(), font_, "WW", 2, 0) >> 10;
  TRELK_Font_PopProperties(font_);
  struct Case {
    int32_t pen_x;
    uint32_t cursor;
  };
  for (Case c : {Case{x, 0}, Case{x + one - 1, 0}, Case{x + one, 1}, Case{x + two + 1, 2}, Case{x + w - 2, 4}}) {
    kit_.PenDown(int16_t(c.pen_x), int16_t(y + h / 2));
    kit_.Run();
    EXPECT_EQ(Cursor(), c.cursor) << "pen at " << c.pen_x - x;
  }
  // A tap that gives focus keeps its cursor instead of jumping to the end.
  TRELK_Focus_Set(root(), form_);
  kit_.Run();
  kit_.PenDown(int16_t(x + one), int16_t(y + h / 2));
  kit_.Run();
  EXPECT_EQ(root()->focus_object, field_);
  EXPECT_EQ(Cursor(), 1u);
}

TEST_F(FieldTest, NeverGrowsPastItsLimitNorEditsPastItsText) {
  std::string big(TRELK_FIELD_MAX_LENGTH + 100, 'x');
  big[TRELK_FIELD_MAX_LENGTH - 1] = '\xC3';  // a two-byte character across the limit
  big[TRELK_FIELD_MAX_LENGTH] = '\xA9';
  TRELK_Field_Set(root(), field_, big.c_str());
  EXPECT_EQ(Text().size(), TRELK_FIELD_MAX_LENGTH - 1) << "cut before the split character";
  Send(field_, TRELK_EVENT_FORMACTIVATE);
  Type("ab");
  EXPECT_EQ(Text().size(), TRELK_FIELD_MAX_LENGTH) << "a full field takes no more";
  EXPECT_EQ(Text().back(), 'a');

  // A shorter value set from outside keeps the cursor inside it.
  TRELK_Field_Set(root(), field_, "ab");
  EXPECT_LE(Cursor(), 2u);
  Type("z");
  EXPECT_EQ(Text(), "abz");
  TRELK_PendingText_Set(root(), "C\x01", 2);
  TRELK_Event e = TRELK_Event_Make(field_, TRELK_MODE_DOWN, TRELK_EVENT_FIELDCHANGED);
  TRELK_Event_Enqueue(root(), &e);
  kit_.Run();
  EXPECT_EQ(Text(), "abz") << "nothing at the end to delete";

  // Pending text is at most four bytes, never half a character.
  TRELK_PendingText_Set(root(), "abc\xC3\xA9", 5);
  EXPECT_STREQ(root()->pending_text, "abc");
  TRELK_PendingText_Set(root(), "abcdefgh", 8);
  EXPECT_STREQ(root()->pending_text, "abcd");
}

TEST_F(FieldTest, LongTextScrollsToKeepTheCursorVisible) {
  Type("the quick brown fox jumps over the lazy dog and keeps running far away");
  EXPECT_GT(Label()->ticker_offset, 0);
  Keys({TRELK_KEY_LEFT});
  const int32_t near_end = Label()->ticker_offset;
  for (int i = 0; i < 80; ++i) kit_.Key(TRELK_KEY_LEFT);
  kit_.Run();
  EXPECT_EQ(Cursor(), 0u);
  EXPECT_EQ(Label()->ticker_offset, 0);
  EXPECT_GT(near_end, 0);
  // Losing focus hides the cursor and resets the scroll.
  TRELK_Focus_Set(root(), form_);
  kit_.Run();
  EXPECT_EQ(Label()->cursor_shown, 0);
  EXPECT_EQ(Label()->ticker_offset, 0);
}

}  // namespace
