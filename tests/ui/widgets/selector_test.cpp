// Selectors and lists: stepping with buttons, keys and taps, side cells at
// the ends, focus hand-over at the edges; list selection by tap and keys,
// keeping the selection in view and the scroll bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/scroll.h"
#include "ui/widgets/selector.h"
#include "widget_fixture.h"

namespace {

class SelectorTest : public WidgetTest {
 protected:
  TRELK_Object* NewSelector(std::initializer_list<const char*> items) {
    TRELK_Object* s = TRELK_Selector_New(root(), Holder(20, 20, 300, 40));
    for (const char* item : items) TRELK_Selector_AddItem(root(), s, item);
    TRELK_Selector_SetSelectedItemIndex(root(), s, 0);
    kit_.Run();
    return s;
  }
  static TRELK_Selector* Data(TRELK_Object* s) { return static_cast<TRELK_Selector*>(s->type_data); }
  std::string Shown(TRELK_Object* s) {
    const char* t = TRELK_Label_GetText(root(), Data(s)->label);
    return t ? t : "";
  }
  // Width in pixels of a side cell.
  int32_t CellWidth(TRELK_Object* button) { return TRELK_Object_GetWidthPixels(root(), button->parent); }
  bool Usable(TRELK_Object* o) { return (o->event_mask & TRELK_EVENTMASK_INPUT) == TRELK_EVENTMASK_INPUT; }
  int32_t B() { return int32_t(root()->min_object_x * 0.75); }
  // Presses a button with the pen, the way a user does.
  void Tap(TRELK_Object* o) {
    int32_t x, y, w, h;
    TRELK_Object_GetDimensionsAndXYPixels(root(), o, &x, &y, &w, &h);
    kit_.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
    kit_.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
    kit_.Run();
  }
};

TEST_F(SelectorTest, SideButtonsFollowTheIndex) {
  struct Case {
    std::vector<const char*> items;
    uint32_t set;
    uint32_t index;
    const char* shown;
    bool left, right;
  };
  const std::vector<Case> cases = {
      {{"only"}, 0, 0, "only", false, false},
      {{"only"}, 5, 0, "only", false, false},
      {{"one", "two"}, 0, 0, "one", false, true},
      {{"one", "two", "three"}, 1, 1, "two", true, true},
      {{"one", "two", "three"}, 99, 2, "three", true, false},
  };
  for (const Case& c : cases) {
    TRELK_Object* s = TRELK_Selector_New(root(), Holder(20, 20, 300, 40));
    for (const char* item : c.items) TRELK_Selector_AddItem(root(), s, item);
    TRELK_Selector_SetSelectedItemIndex(root(), s, c.set);
    kit_.Run();
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), int32_t(c.index));
    EXPECT_EQ(Shown(s), c.shown);
    // Pixel minimums land within a pixel through the 1/32768 grid.
    EXPECT_NEAR(CellWidth(Data(s)->left_button), c.left ? B() : 0, 1);
    EXPECT_NEAR(CellWidth(Data(s)->right_button), c.right ? B() : 0, 1);
    EXPECT_EQ(Usable(Data(s)->left_button), c.left);
    EXPECT_EQ(Usable(Data(s)->right_button), c.right);
  }
  // Null selectors answer with -1 and 0.
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), nullptr), -1);
  EXPECT_EQ(TRELK_Selector_GetNumItems(root(), nullptr), 0u);
}

TEST_F(SelectorTest, ButtonsStepAndReportEachSet) {
  TRELK_Object* s = NewSelector({"Linear", "Log", "Square root"});
  Tap(Data(s)->right_button);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 1);
  EXPECT_EQ(Shown(s), "Log");
  TRELK_Object* right = Data(s)->right_button;
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(root(), right, &x, &y, &w, &h);
  kit_.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
  kit_.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
  kit_.Run();  // the press
  EXPECT_EQ(Shown(s), "Square root");
  auto set = Pending(TRELK_EVENT_SELECTORSET);
  EXPECT_EQ(set.size(), 0u) << "delivered in that run";
  // Set events go to the root canvas with the selector as data.
  TRELK_Selector_SetItem(root(), s, 0);
  set = Pending(TRELK_EVENT_SELECTORSET);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].target, root()->root_object);
  EXPECT_EQ(set[0].data.object, s);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 2) << "SetItem leaves the index";
  TRELK_Selector_SetSelectedItemIndex(root(), s, 2);
  kit_.Run();
  Tap(Data(s)->left_button);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 1);
  Tap(Data(s)->left_button);
  Tap(Data(s)->left_button);  // gone at index 0: nothing
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
  EXPECT_EQ(Shown(s), "Linear");
}

TEST_F(SelectorTest, KeysStepWhileFocusedAndPassAtTheEnds) {
  TRELK_Object* s = NewSelector({"a", "b", "c"});
  TRELK_Focus_Set(root(), s);
  kit_.Run();
  ASSERT_EQ(root()->focus_scope, s);
  kit_.Key(TRELK_KEY_RIGHT);
  kit_.Run();
  kit_.Key(TRELK_KEY_RIGHT | 0x100);  // only the low byte counts
  kit_.Run();
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 2);
  EXPECT_EQ(root()->focus_scope, s);
  // At the end the key stays a key, normalised, for focus navigation.
  TRELK_Event e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
  e.data.key = TRELK_KEY_RIGHT | 0x100;
  TRELK_Event_Handle(root(), root()->root_object, &e);
  EXPECT_EQ(e.type, TRELK_EVENT_KEY);
  EXPECT_EQ(e.data.key, TRELK_KEY_RIGHT);
  kit_.Key(TRELK_KEY_LEFT);
  kit_.Key(TRELK_KEY_LEFT);
  kit_.Run();
  kit_.Run();
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
  // The left key at index 0 moves the focus to the left neighbour.
  TRELK_Object* neighbour = MakeObject(root(), form_);
  neighbour->focusable = 1;
  neighbour->id = TRELK_OBJECT_ID("Nbr1");
  s->nav_left = neighbour->id;
  kit_.Key(TRELK_KEY_LEFT);
  kit_.Run();
  EXPECT_EQ(root()->focus_object, neighbour);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
  // Unfocused, keys leave it alone.
  kit_.Key(TRELK_KEY_RIGHT);
  kit_.Run();
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
}

TRELK_Object* g_popup_for = nullptr;
void RecordPopup(TRELK_Root*, TRELK_Object* selector) { g_popup_for = selector; }

TEST_F(SelectorTest, TapInTheMiddleFocusesAndOpensThePopupList) {
  TRELK_Object* s = NewSelector({"a", "b", "c"});
  TRELK_Selector_SetSelectedItemIndex(root(), s, 1);
  kit_.Run();
  g_TRELK_Hooks.selector_popup_list = RecordPopup;
  g_popup_for = nullptr;
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(root(), s, &x, &y, &w, &h);
  kit_.PenDown(int16_t(x + w / 2), int16_t(y + h / 2), 2);  // another pen button: nothing
  kit_.Run();
  EXPECT_EQ(g_popup_for, nullptr);
  kit_.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
  kit_.Run();
  EXPECT_EQ(g_popup_for, s);
  EXPECT_EQ(root()->focus_scope, s);
  // A tap on the arrow strip steps instead.
  g_popup_for = nullptr;
  Tap(Data(s)->left_button);
  EXPECT_EQ(g_popup_for, nullptr);
  g_TRELK_Hooks.selector_popup_list = nullptr;
}

TEST_F(SelectorTest, UnusableGreysOutAndTakesNoInput) {
  TRELK_Object* s = NewSelector({"a", "b", "c"});
  TRELK_Selector_Unusable(root(), s);
  kit_.Run();
  EXPECT_TRUE(Data(s)->overlay->event_mask & TRELK_EVENT_DRAW);
  Tap(Data(s)->right_button);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
  TRELK_Selector_Usable(root(), s);
  kit_.Run();
  EXPECT_FALSE(Data(s)->overlay->event_mask & TRELK_EVENT_DRAW);
  Tap(Data(s)->right_button);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 1);
  // Clearing drops the items.
  TRELK_Selector_Clear(root(), s);
  EXPECT_EQ(TRELK_Selector_GetNumItems(root(), s), 0u);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
  TRELK_Selector_SetSelectedItemIndex(root(), s, 3);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), s), 0);
}

// ---------------------------------------------------------------------------

const char* const kPlanets[] = {"Mercury", "Venus",   "Earth", "Mars",  "Jupiter", "Saturn",
                                "Uranus",  "Neptune", "Pluto", "Ceres", "Eris",    "Sedna"};

class ListTest : public SelectorTest {
 protected:
  // A list 200 pixels wide and rows*line high plus a little.
  TRELK_Object* NewList(int count, int visible_rows) {
    const int32_t L = TRELK_Font_GetHeight(font_) >> 10;
    list_ = TRELK_List_New(root(), Holder(40, 40, 200, visible_rows * L + L / 2), kPlanets, count);
    kit_.Run();
    Send(list_, TRELK_EVENT_DRAW);
    return list_;
  }
  TRELK_List* L() { return static_cast<TRELK_List*>(list_->type_data); }
  int32_t Line() { return L()->line_height >> 10; }
  // Pen point on the middle of visible row r (0 = the top row).
  void RowPoint(int r, int16_t* x, int16_t* y) {
    int32_t lx, ly, lw, lh;
    TRELK_Object_GetDimensionsAndXYPixels(root(), list_, &lx, &ly, &lw, &lh);
    *x = int16_t(lx + lw / 3);
    *y = int16_t(ly + r * L()->line_height / 1024 + Line() / 2);
  }
  void TapRow(int r) {
    int16_t x, y;
    RowPoint(r, &x, &y);
    kit_.PenDown(x, y);
    kit_.PenUp(x, y);
  }
  size_t ListSelects() { return Pending(TRELK_EVENT_LISTSELECT).size(); }
  TRELK_Object* list_ = nullptr;
};

TEST_F(ListTest, FirstTapFocusesSecondSelects) {
  NewList(5, 8);
  TapRow(2);
  // The pen-down only focused; the release near it selects, with one event.
  kit_.Run();
  EXPECT_EQ(root()->focus_object, list_);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 2);
  // A drag that ends far from its start selects nothing.
  int16_t x, y;
  RowPoint(0, &x, &y);
  kit_.PenDown(x, y);
  kit_.Run();
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 0) << "focused: the pen-down selects at once";
  kit_.PenUp(x, int16_t(y + root()->min_object_y));
  kit_.Run();
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 0);
  // Below the last row: the last row.
  RowPoint(7, &x, &y);
  kit_.PenDown(x, y);
  kit_.PenUp(x, y);
  kit_.Run();
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 4);
}

TEST_F(ListTest, ReleaseSendsOneSelectEvent) {
  NewList(5, 8);
  int16_t x, y;
  RowPoint(3, &x, &y);
  kit_.PenDown(x, y);
  kit_.Run();
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), -1) << "a focusing tap selects nothing";
  kit_.PenUp(x, y);
  TRELK_Event_Handle(root(), root()->root_object, TRELK_Event_Pending(root(), root()->queue->pending - 1));
  EXPECT_EQ(ListSelects(), 1u);
  auto e = Pending(TRELK_EVENT_LISTSELECT);
  EXPECT_EQ(e[0].target, root()->root_object);
  EXPECT_EQ(e[0].data.object, list_);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 3);
}

TEST_F(ListTest, KeyboardFocusSelectsTheFirstRow) {
  NewList(5, 8);
  TRELK_Focus_Set(root(), list_);
  // Before the queue runs: the activation is pending.
  kit_.Run();
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 0);
  // An empty list takes no focus selection.
  TRELK_Object* empty = TRELK_List_New(root(), Holder(250, 40, 100, 100), kPlanets, 0);
  EXPECT_FALSE(empty->event_mask & TRELK_EVENT_PENDOWN) << "unusable";
  TRELK_Event activate = TRELK_Event_Make(empty, TRELK_MODE_DOWN, TRELK_EVENT_FORMACTIVATE);
  TRELK_Event_Handle(root(), empty, &activate);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), empty), -1);
}

TEST_F(ListTest, UpAndDownKeysWalkAndHandOverAtTheEnds) {
  NewList(12, 4);
  TRELK_Focus_Set(root(), list_);
  kit_.Run();
  ASSERT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 0);
  std::vector<int32_t> offsets;
  for (int i = 0; i < 11; ++i) {
    kit_.Key(TRELK_KEY_DOWN);
    kit_.Run();
    Send(list_, TRELK_EVENT_DRAW);
    // The selected row stays wholly in view.
    const int64_t top = int64_t(L()->selected) * L()->line_height;
    const int64_t view = int64_t(TRELK_Object_GetHeightPixels(root(), list_)) * 1024;
    EXPECT_GE(top, L()->scroll_offset);
    EXPECT_LE(top + L()->line_height, L()->scroll_offset + view);
    offsets.push_back(L()->scroll_offset);
  }
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), 11);
  EXPECT_EQ(offsets.front(), 0);
  EXPECT_GT(offsets.back(), 0);
  // The rows show the items around the selection.
  auto* rows = static_cast<TRELK_MultiLabel*>(L()->rows->type_data);
  const int32_t first = L()->scroll_offset / L()->line_height;
  EXPECT_STREQ(TRELK_Label_GetText(root(), rows->lines[11 - first]), "Sedna");
  // Down at the last row acts as the right key, up at row 0 as the left key.
  TRELK_Event e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
  e.data.key = TRELK_KEY_DOWN;
  TRELK_Event_Handle(root(), root()->root_object, &e);
  EXPECT_EQ(e.type, TRELK_EVENT_KEY);
  EXPECT_EQ(e.data.key, TRELK_KEY_RIGHT);
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root(), list_, 0);
  e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_KEY);
  e.data.key = TRELK_KEY_UP;
  TRELK_Event_Handle(root(), root()->root_object, &e);
  EXPECT_EQ(e.type, TRELK_EVENT_KEY);
  EXPECT_EQ(e.data.key, TRELK_KEY_LEFT);
}

TEST_F(ListTest, ScrollBarOnlyWhenRowsDoNotFit) {
  NewList(3, 8);
  EXPECT_FALSE(L()->scroll_bar->event_mask & TRELK_EVENT_DRAW);
  TRELK_List_ScrollToSelectedItem(root(), list_, 1);
  EXPECT_EQ(L()->scroll_offset, 0);
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root(), list_, 2);
  TRELK_List_ScrollToSelectedItem(root(), list_, 1);
  EXPECT_EQ(L()->scroll_offset, 0) << "rows that fit never scroll";

  TRELK_List_Update(root(), list_, kPlanets, 12);
  kit_.Run();
  EXPECT_TRUE(L()->scroll_bar->event_mask & TRELK_EVENT_DRAW);
  auto* bar = static_cast<TRELK_ScrollBar*>(L()->scroll_bar->type_data);
  EXPECT_GT(bar->size, 0);
  EXPECT_LT(bar->size, 32768);
  // Dragging the bar to its end (the list focused) shows the last rows.
  TRELK_Focus_Set(root(), list_);
  kit_.Run();
  bar->position = 32768 - bar->size;
  TRELK_Event moved = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  moved.data.object = L()->scroll_bar;
  TRELK_Event_Enqueue(root(), &moved);
  kit_.Run();
  const int64_t end = int64_t(12) * L()->line_height - int64_t(TRELK_Object_GetHeightPixels(root(), list_)) * 1024;
  EXPECT_GT(L()->scroll_offset, 0);
  EXPECT_LE(L()->scroll_offset, end);
  // Another bar's event leaves the list alone.
  const int32_t before = L()->scroll_offset;
  TRELK_Object* other = TRELK_ScrollBar_New(root(), Holder(0, 0, 10, 100));
  moved.data.object = other;
  TRELK_Event_Enqueue(root(), &moved);
  kit_.Run();
  EXPECT_EQ(L()->scroll_offset, before);
  // Fewer items: offset and selection shrink with them.
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root(), list_, 10);
  TRELK_List_Update(root(), list_, kPlanets, 2);
  EXPECT_EQ(L()->scroll_offset, 0);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(root(), list_), -1);
}

}  // namespace
