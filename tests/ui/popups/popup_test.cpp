// Popups with buttons: each icon kind, one to three buttons side by side
// with wrapping navigation and digit keys, the pressed button reported to
// the handler, the opener's form active again afterwards, progress bars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_test_support.h"
#include "ui/draw/bitmap.h"
#include "ui/kit/focus.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout_container.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/panel_frame.h"

namespace {

using velmora_test::Children;
using velmora_test::Find;
using velmora_test::LayoutHarness;

std::vector<int32_t> g_pressed;
void Record(TRELK_Root*, int32_t index) { g_pressed.push_back(index); }

// Opens a popup of the kind with n buttons "B1" .. "Bn".
void OpenPopup(TRELK_Root* root, int32_t kind, const char* title, int32_t icon, int32_t n,
               TRELK_PopupHandlerFn handler = Record) {
  auto open = kind == TRELK_FORM_PROGRESS ? TRELK_Form_Popup_Progress : TRELK_Form_Popup;
  switch (n) {
    case 1:
      open(root, title, "Working on it", icon, handler, 1, "B1");
      break;
    case 2:
      open(root, title, "Working on it", icon, handler, 2, "B1", "B2");
      break;
    default:
      open(root, title, "Working on it", icon, handler, 3, "B1", "B2", "B3");
      break;
  }
}

void CollectByType(TRELK_Object* o, int32_t type, std::vector<TRELK_Object*>* out) {
  if (o->type == type) out->push_back(o);
  for (TRELK_Object* c : Children(o)) CollectByType(c, type, out);
}

struct Opener {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_Object* opener;
  Opener() {
    TRELK_XMLLoader_LoadResource(root, "form_a.xml", nullptr);
    opener = Find(root, "FrmA");
    TRELK_Form_SetActiveForm(root, opener);
    kit.Run();
    g_pressed.clear();
  }
  TRELK_Form* Popup() {
    TRELK_Form* f = TRELK_Form_GetRecord(root, root->active_object);
    return f && f->kind != TRELK_FORM_LAYOUT ? f : nullptr;
  }
  void Tap(TRELK_Object* o) {
    int32_t x, y, w, h;
    TRELK_Object_GetDimensionsAndXYPixels(root, o, &x, &y, &w, &h);
    kit.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
    kit.Run();
    kit.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
    kit.Run();
  }
};

TEST(KitPopup, IconTable) {
  struct Case {
    int32_t kind;
    const char* message;
    const char* progress;
  } cases[] = {
      {0, "icon_alert.tki", "icon_warning.tki"},
      {1, "icon_informationfull.tki", "icon_information.tki"},
      {2, "icon_alert.tki", "icon_error.tki"},
      {3, "icon_success.tki", "icon_success.tki"},
      {4, nullptr, nullptr},
      {5, "icon_help.tki", "icon_information.tki"},
      {6, "icon_informationfull.tki", "icon_information.tki"},
      {-1, "icon_informationfull.tki", "icon_information.tki"},
  };
  for (const Case& c : cases) {
    const char* m = TRELK_Form_Popup_IconName(c.kind, false);
    const char* p = TRELK_Form_Popup_IconName(c.kind, true);
    EXPECT_EQ(m ? std::string(m) : "", c.message ? std::string(c.message) : "") << c.kind;
    EXPECT_EQ(p ? std::string(p) : "", c.progress ? std::string(c.progress) : "") << c.kind;
  }
}

class KitPopupKinds : public testing::TestWithParam<int32_t> {};

TEST_P(KitPopupKinds, EachIconKindShowsItsIcon) {
  const int32_t kind = GetParam();
  for (int32_t icon = 0; icon <= 6; ++icon) {
    Opener t;
    OpenPopup(t.root, kind, "Icons", icon, 1);
    t.kit.Run();
    TRELK_Form* f = t.Popup();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kind);
    std::vector<TRELK_Object*> bitmaps, cursors;
    CollectByType(f->content, TRELK_TYPE_BITMAP, &bitmaps);
    CollectByType(f->content, TRELK_TYPE_WAITCURSOR, &cursors);
    const char* name = TRELK_Form_Popup_IconName(icon, kind == TRELK_FORM_PROGRESS);
    if (!name) {
      EXPECT_EQ(cursors.size(), 1u);
      EXPECT_TRUE(bitmaps.empty());
    } else {
      ASSERT_EQ(bitmaps.size(), 1u) << icon;
      EXPECT_STREQ(static_cast<TRELK_BitmapData*>(bitmaps[0]->type_data)->member_name, name);
      EXPECT_TRUE(cursors.empty());
    }
  }
}

TEST_P(KitPopupKinds, ThePressedButtonReachesTheHandler) {
  const int32_t kind = GetParam();
  for (int32_t n = 1; n <= 3; ++n) {
    for (int32_t press = 0; press < n; ++press) {
      Opener t;
      OpenPopup(t.root, kind, "Type of dataset?", 0, n);
      t.kit.Run();
      TRELK_Form* f = t.Popup();
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->button_count, n);
      EXPECT_EQ(f->content->id, TRELK_OBJECT_ID("Type"));
      EXPECT_EQ(t.opener->usable, 0);
      EXPECT_EQ(t.root->focus_object, f->buttons[0]);
      for (int32_t i = 0; i < n; ++i) {
        TRELK_Object* b = f->buttons[i];
        // Side by side, 1/n of the row each; left and right wrap.
        EXPECT_NEAR(b->w, f->buttons[0]->w, 2);
        if (i > 0) {
          EXPECT_GT(b->x, f->buttons[i - 1]->x);
        }
        EXPECT_EQ(b->nav_left, f->buttons[(i + n - 1) % n]->id);
        EXPECT_EQ(b->nav_right, f->buttons[(i + 1) % n]->id);
        TRELK_QuickKey* key = TRELK_QuickKey_FindByObject(t.root, b);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->key, '1' + i);
      }
      int32_t row = f->buttons[n - 1]->x + f->buttons[n - 1]->w - f->buttons[0]->x;
      EXPECT_NEAR(f->buttons[0]->w, row / n, 3);

      t.Tap(f->buttons[press]);
      EXPECT_EQ(g_pressed, std::vector<int32_t>{press}) << "n=" << n;
      EXPECT_EQ(t.Popup(), nullptr);
      EXPECT_EQ(t.root->active_object, t.opener);
      EXPECT_EQ(t.opener->usable, 1);
      EXPECT_EQ(Children(t.root->root_object).size(), 1u);  // the popup is gone
      EXPECT_EQ(t.root->quick_keys, nullptr);               // with its digit keys
    }
  }
}

// A handler that opens a second popup at once.
void OpenAnother(TRELK_Root* root, int32_t index) {
  g_pressed.push_back(index);
  TRELK_Form_Popup_Progress(root, "Second", "", 1, Record, 1, "OK");
}

TEST_P(KitPopupKinds, AHandlerMayOpenTheNextPopup) {
  Opener t;
  OpenPopup(t.root, GetParam(), "First", 3, 2, OpenAnother);
  t.kit.Run();
  t.Tap(t.Popup()->buttons[1]);
  TRELK_Form* second = t.Popup();
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->title, "Second");
  EXPECT_EQ(second->previous_active, t.opener);
  t.Tap(second->buttons[0]);
  EXPECT_EQ(g_pressed, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(t.root->active_object, t.opener);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KitPopupKinds,
                         testing::Values(int32_t(TRELK_FORM_MESSAGE), int32_t(TRELK_FORM_PROGRESS)));

TEST(KitPopup, MessagePopupsSizeToTheirTextAndCloseFromOutside) {
  Opener t;
  TRELK_Form_Popup(t.root, "Saved", "The image was saved.", 3, Record, 1, "OK");
  t.kit.Run();
  TRELK_Form* f = t.Popup();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->message_field, nullptr);
  // The form keeps the middle three quarters of the screen and places its
  // bounds at 1/8 .. 7/8 of that.
  EXPECT_EQ(f->content->x, 4096 + 24576 / 8);
  EXPECT_EQ(f->content->w, 24576 * 3 / 4);
  EXPECT_NEAR(f->content->y, (32768 - f->content->h) / 2, 2);
  int32_t short_height = f->content->h;
  EXPECT_GT(short_height, 0);
  EXPECT_LT(short_height, 32768 / 2);
  // A press outside a single-button message presses the button.
  t.kit.PenDown(2, 2);
  t.kit.Run();
  EXPECT_EQ(g_pressed, std::vector<int32_t>{0});
  EXPECT_EQ(t.Popup(), nullptr);

  // With two buttons a press outside does nothing.
  g_pressed.clear();
  TRELK_Form_Popup(t.root, "Close?", "Are you sure?", 0, Record, 2, "Close", "Cancel");
  t.kit.Run();
  t.kit.PenDown(2, 2);
  t.kit.Run();
  EXPECT_TRUE(g_pressed.empty());
  ASSERT_NE(t.Popup(), nullptr);
  // A second tap on a closing popup is ignored: the handler runs once.
  TRELK_Object* cancel = t.Popup()->buttons[1];
  TRELK_Form_Popup_ButtonHandler(t.root, cancel);
  TRELK_Form_Popup_ButtonHandler(t.root, cancel);
  t.kit.Run();
  EXPECT_EQ(g_pressed, std::vector<int32_t>{1});

  // Forty lines on a 480-pixel screen: the text is limited to 480 - 2 * 60
  // pixels (the margins are those the field had before the popup was sized,
  // so the field ends up within a few pixels of that).
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + "\n";
  TRELK_Form_Popup(t.root, "Long", text.c_str(), 1, Record, 1, "OK");
  t.kit.Run();
  f = t.Popup();
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->content->h, short_height);
  int32_t margins = f->content->h - f->message_field->h;
  EXPECT_NEAR(f->content->h - margins, (480 - 2 * 60) * 32768 / 480, 8 * 32768 / 480);
  EXPECT_LE(f->content->y + f->content->h, 32768);
  EXPECT_GE(f->content->y, 0);
}

TEST(KitPopup, ProgressBarFollowsTheApplication) {
  Opener t;
  TRELK_Form_Popup_Progress_SetProgress(t.root, "ignored", 50);  // no progress popup: nothing happens
  TRELK_Form_Popup_Progress(t.root, "Progress", "", 4, Record, 1, "Cancel");
  t.kit.Run();
  TRELK_Form* f = t.Popup();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->progress_bar, nullptr);
  auto* bar = TRELK_LevelBar_Record(f->progress_bar);
  TRELK_Form_Popup_Progress_SetProgress(t.root, "Half way", 50);
  EXPECT_EQ(bar->level, 50u);
  EXPECT_STREQ(TRELK_LevelBar_GetLabel(t.root, f->progress_bar), "Half way");
  TRELK_Form_Popup_Progress_SetProgress(t.root, "Done", 150);
  EXPECT_EQ(bar->level, 100u);  // full, not past it
  // Its buttons use the second colour scheme.
  EXPECT_EQ(static_cast<TRELK_Button*>(f->buttons[0]->type_data)->scheme, t.root->colours[1]);
  // Centred with the default width, and higher than zero.
  EXPECT_EQ(f->content->x, 4096);
  EXPECT_EQ(f->content->w, 24576);
  EXPECT_GT(f->content->h, 0);
  EXPECT_NEAR(f->content->y, (32768 - f->content->h) / 2, 2);
  t.kit.PenDown(2, 2);  // outside a progress popup: nothing happens
  t.kit.Run();
  EXPECT_NE(t.Popup(), nullptr);
  t.Tap(f->buttons[0]);
  EXPECT_EQ(g_pressed, std::vector<int32_t>{0});
}

TEST(KitPopup, AWaitPopupHasNoButtonAndNoBarAndClosesWhenTold) {
  Opener t;
  TRELK_Form_Popup_ProgressWait(t.root, "Progress");
  t.kit.Run();
  TRELK_Form* f = t.Popup();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, TRELK_FORM_PROGRESS);
  EXPECT_EQ(f->button_count, 0);
  EXPECT_EQ(f->buttons, nullptr);
  // Sized as a progress popup, its bar hidden.
  EXPECT_GT(f->content->h, 0);
  ASSERT_NE(f->progress_bar, nullptr);
  EXPECT_EQ(f->progress_bar->event_mask & TRELK_EVENT_DRAW, 0u);
  t.kit.PenDown(2, 2);
  t.kit.Run();
  EXPECT_NE(t.Popup(), nullptr);
  TRELK_Form_Popup_Close(t.root, f->content);
  t.kit.Run();
  EXPECT_EQ(t.root->active_object, t.opener);
}

TEST(KitPopup, APopupRaisedAgainOutlivesThePopupItWasOpenedOver) {
  // A question opened over a wait popup that closes beneath it, while the
  // application shows another form: raised again, it is the active form over
  // that one and gives it back when answered.
  Opener t;
  TRELK_Form_Popup_ProgressWait(t.root, "Progress");
  t.kit.Run();
  TRELK_Object* wait = t.root->active_object;
  TRELK_Form_Popup(t.root, "Close?", "Are you sure?", 0, Record, 2, "Close", "Cancel");
  t.kit.Run();
  TRELK_Object* question = t.root->active_object;
  TRELK_Form_Popup_Close(t.root, wait);
  EXPECT_EQ(t.root->active_object, t.opener);
  TRELK_Form_Popup_Raise(t.root, question);
  t.kit.Run();
  ASSERT_EQ(t.root->active_object, question);
  EXPECT_EQ(t.root->focus_object, t.Popup()->buttons[0]);
  TRELK_Form_Popup_Raise(t.root, question);  // already active: nothing changes
  EXPECT_EQ(t.Popup()->previous_active, t.opener);
  t.Tap(t.Popup()->buttons[1]);
  EXPECT_EQ(g_pressed, std::vector<int32_t>{1});
  EXPECT_EQ(t.root->active_object, t.opener);
}

TEST(KitPopup, APopupClosedBeneathAnotherLeavesTheFormUnderItDrawnWhole) {
  // A wait popup taller than the question over it ends beneath the question
  // (destroyed, or closed and the question raised again) over a form that
  // paints the whole screen: what the wait popup covered is drawn again, so
  // the screen is what a full redraw with the question up draws.
  for (bool raised : {false, true}) {
    SCOPED_TRACE(raised ? "closed and raised" : "destroyed");
    LayoutHarness kit;
    TRELK_Root* root = kit.root();
    TRELK_Object* ground = TRELK_Form_New(root, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, 0, 0, 0);
    TRELK_Panel_New(root, ground, &root->colours[0][25], 0);
    TRELK_Form_SetActiveForm(root, ground);
    kit.Run();
    TRELK_Form_Popup_ProgressWait(root, "Progress");
    kit.Run();
    TRELK_Object* wait = root->active_object;
    TRELK_Form* w = TRELK_Form_GetRecord(root, wait);
    ASSERT_NE(w, nullptr);
    TRELK_Form_Popup(root, "Close?", "Are you sure?", 0, Record, 2, "Close", "Cancel");
    kit.Run();
    TRELK_Object* question = root->active_object;
    // The wait popup shows above and below the question.
    auto* bounds = static_cast<TRELK_LayoutContainer*>(w->bounds->type_data);
    bounds->TopLeftY = 2048;
    bounds->BottomRightY = TRELK_COORD_FULL - 2048;
    TRELK_Event resize = TRELK_Event_Make(w->bounds, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
    TRELK_Event_Enqueue(root, &resize);
    TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
    kit.Run();
    ASSERT_LT(w->content->y, question->y);
    if (raised) {
      TRELK_Form_Popup_Close(root, wait);
      TRELK_Form_Popup_Raise(root, question);
    } else {
      TRELK_Form_DestructForm(root, wait);
    }
    kit.Run();
    ASSERT_EQ(root->active_object, question);
    const std::vector<uint32_t> shown = kit.video().pixels;
    TRELK_Event_Enqueue(root, &draw);
    kit.Run();
    EXPECT_TRUE(shown == kit.video().pixels);
  }
}

}  // namespace
