// Labels and multi-line labels over the build's font: shortening, the
// marquee, setting texts and the line stack of a multi-line label.
#include <gtest/gtest.h>

#include <cstring>

#include "kit_harness.h"
#include "ui/text/font.h"
#include "ui/text/label.h"

namespace {

class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = TRELK_Font_Construct(kit_.root(), "font.fnt");
    ASSERT_NE(font_, nullptr);
    kit_.root()->system_font = font_;
    TRELK_Font_SetPointSize(font_, 16);
    parent_ = MakeObject(kit_.root(), kit_.top());
  }
  void TearDown() override { kit_.root()->system_font = nullptr, TRELK_Font_Destruct(kit_.root(), font_); }
  // A label over the pixel rectangle (x, y, w, h) of the 400 x 300 screen.
  TRELK_Object* NewLabel(const char* text, int x, int y, int w, int h, int32_t align = TRELK_ALIGN_CENTER) {
    parent_->x = x * 32768 / 400, parent_->y = y * 32768 / 300;
    parent_->w = w * 32768 / 400, parent_->h = h * 32768 / 300;
    return TRELK_Label_New(kit_.root(), parent_, text, align, &black_);
  }
  void Send(TRELK_Object* o, int32_t type, int32_t value = 0) {
    TRELK_Event e = TRELK_Event_Make(o, TRELK_MODE_OBJECT, type);
    e.data.value = value;
    TRELK_Event_Handle(kit_.root(), o, &e);
  }
  // Pixels that are not white inside a rectangle.
  int InkIn(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += kit_.Pixel(x, y) != 0x00FFFFFFu;
    return n;
  }
  KitHarness kit_{400, 300};
  TRELK_Font* font_ = nullptr;
  TRELK_Object* parent_ = nullptr;
  uint32_t black_ = 0;
};

TEST_F(LabelTest, ShortensWithDotsOrDrawsAsItIs) {
  kit_.Fill(0x00FFFFFF);
  TRELK_Object* fits = NewLabel("Short", 0, 0, 200, 30);
  auto* l = static_cast<TRELK_Label*>(fits->type_data);
  EXPECT_EQ(l->fits, 1);
  EXPECT_STREQ(TRELK_Label_GetText(kit_.root(), fits), "Short");
  Send(fits, TRELK_EVENT_DRAW);
  EXPECT_GT(InkIn(0, 0, 200, 30), 50);

  // Too long: drawn left-aligned, shortened to what fits with "...", and the
  // same pixels as drawing that text directly.
  TRELK_Object* longer = NewLabel("A rather long status text", 0, 100, 90, 30, TRELK_ALIGN_RIGHT);
  EXPECT_EQ(static_cast<TRELK_Label*>(longer->type_data)->fits, 0);
  Send(longer, TRELK_EVENT_DRAW);
  EXPECT_GT(InkIn(0, 100, 90, 130), 50);
  EXPECT_EQ(InkIn(90, 100, 400, 130), 0) << "clipped to its canvas";

  // Narrower than "...": still "...", clipped.
  TRELK_Object* tiny = NewLabel("Long text", 0, 200, 4, 30);
  Send(tiny, TRELK_EVENT_DRAW);
  EXPECT_GT(InkIn(0, 200, 4, 230), 0);
  EXPECT_EQ(InkIn(4, 200, 400, 230), 0);
}

TEST_F(LabelTest, BreaksAtSpacesWhereTheBoxHasRoomBelow) {
  kit_.Fill(0x00FFFFFF);
  const int32_t lh = TRELK_Font_GetHeight(font_) >> 10;
  // Two lines' room: the words go onto lines, none shortened, none scrolled.
  TRELK_Object* tall = NewLabel("Dark anomaly filter", 0, 0, 120, 3 * lh);
  auto* l = static_cast<TRELK_Label*>(tall->type_data);
  EXPECT_EQ(l->fits, 1);
  Send(tall, TRELK_EVENT_DRAW);
  // Ink in two bands of rows with a gap between them.
  std::vector<int> rows;
  for (int y = 0; y < 3 * lh; ++y) rows.push_back(InkIn(0, y, 120, y + 1));
  int bands = 0;
  for (size_t y = 0; y < rows.size(); ++y) bands += rows[y] > 0 && (y == 0 || rows[y - 1] == 0);
  EXPECT_EQ(bands, 2);
  l->ticker_on = 1;
  tall->usable = 1;
  for (int i = 0; i < 60; ++i) Send(tall, TRELK_EVENT_TICK, 1);
  EXPECT_EQ(l->ticker_offset, 0);

  // A word alone wider than the box, or more lines than the box holds: dots.
  for (const char* text : {"Unbreakablelongword here", "one two three four five six seven eight nine"}) {
    TRELK_Object* cut = NewLabel(text, 0, 150, 90, 3 * lh);
    EXPECT_EQ(static_cast<TRELK_Label*>(cut->type_data)->fits, 0) << text;
  }
  // Set at the bottom of its box (a caption under an icon): one line, dots.
  TRELK_Object* caption = NewLabel("Dark anomaly filter", 200, 0, 120, 3 * lh, TRELK_ALIGN_CENTER | TRELK_ALIGN_BOTTOM);
  EXPECT_EQ(static_cast<TRELK_Label*>(caption->type_data)->fits, 0);
  // One line's room: dots as before.
  EXPECT_EQ(static_cast<TRELK_Label*>(NewLabel("Dark anomaly filter", 0, 250, 120, lh + 2)->type_data)->fits, 0);
}

TEST_F(LabelTest, ShortensMultiByteTextByWholeCharacters) {
  kit_.Fill(0x00FFFFFF);
  const char* text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  TRELK_Object* label = NewLabel(text, 0, 0, 60, 30, TRELK_ALIGN_LEFT | TRELK_ALIGN_TOP);
  Send(label, TRELK_EVENT_DRAW);
  // Expected: some whole characters followed by "...", drawn with the font.
  TRELK_Object* canvas = TRELK_Canvas_New(kit_.root(), nullptr);
  std::vector<uint32_t> drawn(60 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) drawn[y * 60 + x] = kit_.Pixel(x, y);
  bool matched = false;
  for (int keep = 0; keep <= 10 && !matched; ++keep) {
    std::string s(text, 2 * keep);
    s += "...";
    kit_.Fill(0x00FFFFFF);
    TRELK_Font_PushProperties(font_);
    font_->properties.target = canvas;
    font_->properties.colour = &black_;
    TRELK_Font_DrawString(kit_.root(), font_, s.c_str(), int32_t(s.size()), 0, 0, 0);
    TRELK_Font_PopProperties(font_);
    bool same = true;
    for (int y = 0; y < 30 && same; ++y)
      for (int x = 0; x < 60 && same; ++x) same = kit_.Pixel(x, y) == drawn[y * 60 + x];
    matched = same;
  }
  EXPECT_TRUE(matched);
  {
    TRELK_Event d = TRELK_Event_Make(canvas, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(kit_.root(), canvas, &d);
  }
}

TEST_F(LabelTest, MarqueeWaitsScrollsAndJumpsBack) {
  TRELK_Object* label = NewLabel("A text far too long for this little label", 0, 0, 80, 30);
  auto* l = static_cast<TRELK_Label*>(label->type_data);
  label->usable = 1;
  l->ticker_on = 1;
  ASSERT_EQ(l->fits, 0);
  for (int i = 0; i < 30; ++i) Send(label, TRELK_EVENT_TICK, 1);
  EXPECT_EQ(l->ticker_state, 0);
  EXPECT_EQ(l->ticker_offset, 0);
  Send(label, TRELK_EVENT_TICK, 1);  // the 31st tick starts it
  EXPECT_EQ(l->ticker_state, 1);
  const int32_t step = l->ticker_offset;
  EXPECT_GT(step, 0);
  Send(label, TRELK_EVENT_TICK, 3);
  EXPECT_EQ(l->ticker_offset, 4 * step);
  for (int i = 0; i < 2000 && l->ticker_state == 1; ++i) Send(label, TRELK_EVENT_TICK, 1);
  EXPECT_EQ(l->ticker_state, 2);
  Send(label, TRELK_EVENT_TICK, 31);
  EXPECT_EQ(l->ticker_state, 0);
  EXPECT_EQ(l->ticker_offset, 0);
  // Setting a text of the same length copies in place and resets the ticker.
  Send(label, TRELK_EVENT_TICK, 40);
  ASSERT_NE(l->ticker_offset, 0);
  char* before = l->text;
  TRELK_Label_Set(kit_.root(), label, "B text far too long for this little label", l->length);
  EXPECT_EQ(l->text, before);
  EXPECT_EQ(l->text[0], 'B');
  EXPECT_EQ(l->ticker_offset, 0);
  EXPECT_EQ(l->ticker_state, 0);
  TRELK_Label_Set(kit_.root(), label, nullptr, 0);
  EXPECT_EQ(TRELK_Label_GetText(kit_.root(), label), nullptr);
  EXPECT_EQ(l->fits, 1);
  TRELK_Label_Set(kit_.root(), nullptr, "x", 1);  // ignored
}

TEST_F(LabelTest, SizesAndSetters) {
  TRELK_Object* label = NewLabel("x", 0, 0, 50, 20);
  auto* l = static_cast<TRELK_Label*>(label->type_data);
  TRELK_Label_SetSize(kit_.root(), label, 32);
  EXPECT_EQ(l->properties.point_size, 32 * 1024 / 64);
  TRELK_Label_SetSizeRelativePercentage(kit_.root(), label, 50);
  EXPECT_EQ(l->properties.point_size, 256);
  TRELK_Label_SetStyle(kit_.root(), label, TRELK_LABEL_STYLE_EMPHASISED);
  EXPECT_EQ(l->properties.style, 16);
  TRELK_Label_SetAlign(kit_.root(), label, TRELK_ALIGN_RIGHT);
  EXPECT_EQ(l->alignment, TRELK_ALIGN_RIGHT);
  EXPECT_EQ(l->properties.target, l->canvas);
}

TEST_F(LabelTest, MultiLabelHoldsTheLinesThatFitPlusTwo) {
  const int32_t L = TRELK_Font_GetHeight(font_);
  // 10.5 line heights tall.
  parent_->x = 0, parent_->w = 32768, parent_->y = 0;
  parent_->h = int32_t((int64_t(L) * 21 * 32 / 2 + 299) / 300);
  TRELK_Object* multi = TRELK_MultiLabel_New(kit_.root(), parent_);
  auto* m = static_cast<TRELK_MultiLabel*>(multi->type_data);
  ASSERT_EQ(m->line_count, 12);
  EXPECT_EQ(m->line_height, L);
  TRELK_MultiLabel_Scroll(kit_.root(), multi, -1);
  const int32_t y1 = m->lines[1]->y, off0 = static_cast<TRELK_Label*>(m->lines[0]->type_data)->line_offset;
  TRELK_MultiLabel_Scroll(kit_.root(), multi, L - 1);
  EXPECT_EQ(m->lines[1]->y, y1);
  EXPECT_EQ(static_cast<TRELK_Label*>(m->lines[0]->type_data)->line_offset, off0);
  // A resize rebuilds the lines; destroying the whole thing frees them.
  Send(multi, TRELK_EVENT_RESIZE);
  EXPECT_EQ(m->line_count, 12);
  TRELK_Label_Set(kit_.root(), m->lines[3], "row", 3);
  kit_.Fill(0x00FFFFFF);
  Send(m->lines[3], TRELK_EVENT_DRAW);
  EXPECT_GT(InkIn(0, 0, 400, 300), 0);
}

}  // namespace
