// Keyboard focus: setting it, its notifications, drill-down, direction moves,
// the select and digit keys, numbered actionables and the focus ring.
#include <gtest/gtest.h>

#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "test_handlers.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"

namespace {

// A form (focus scope) holding a focusable group with three focusable
// buttons, a label inside button a, and a nested popup (focus scope) holding
// a focusable button.
struct FocusTree {
  // Builds the tree under the root object and makes form the active object, without which
  // TRELK_Focus_Set does nothing. The label stays unfocusable, and plain hangs outside the form as
  // a target that must be refused. No focus is set here, so each test chooses its own start.
  explicit FocusTree(TRELK_Root* r) : root(r) {
    Deliveries().clear();
    form = MakeObject(root, root->root_object, RecordingHandler);
    form->focus_scope = 1;
    form->focusable = 1;
    group = MakeObject(root, form, RecordingHandler);
    group->focusable = 1;
    a = MakeObject(root, group, RecordingHandler);
    b = MakeObject(root, group, RecordingHandler);
    c = MakeObject(root, group, RecordingHandler);
    for (TRELK_Object* o : {a, b, c}) o->focusable = 1;
    label = MakeObject(root, a, RecordingHandler);
    plain = MakeObject(root, root->root_object, RecordingHandler);
    root->active_object = form;
  }
  TRELK_Root* root;
  // Plain pointers into root's tree. The struct frees none of them, so the harness must be
  // declared before it and outlive it.
  TRELK_Object *form, *group, *a, *b, *c, *label, *plain;
};

// A comparable copy of the parts of a pending event that the tests check. The defaulted comparison
// covers all four fields, so a wrong scope_skip fails just like a wrong target.
struct Queued {
  TRELK_Object* target;
  int32_t type;
  void* data;
  uint8_t scope_skip;
  bool operator==(const Queued&) const = default;
};

// Lists what is waiting, oldest first, without running it. Voided entries are left out, so an
// event that was voided and queued afresh shows up once, at its new place.
std::vector<Queued> PendingEvents(TRELK_Root* root) {
  std::vector<Queued> out;
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root, k);
    if (e->type == TRELK_EVENT_VOID) continue;
    out.push_back({e->target, e->type, e->data.object, e->scope_skip});
  }
  return out;
}

TEST(KitFocus, SetPicksTheNearestFocusableAncestorInsideTheActiveForm) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  struct Case {
    TRELK_Object* request;
    TRELK_Object* expected;
  };
  // The rows share one root and build on each other: where a request is ignored, the expected
  // object is the one left by the row before.
  root->focus_object = nullptr;
  for (Case k : std::vector<Case>{{t.label, t.a},  // label inside a button: the button
                                  {t.b, t.b},
                                  {nullptr, t.b},  // null: unchanged
                                  {t.plain, t.b},  // outside the active form: ignored
                                  {t.root->root_object, t.b},
                                  {t.group, t.group}}) {
    TRELK_Focus_Set(root, k.request);
    EXPECT_EQ(root->focus_object, k.expected);
    // Holds after the ignored requests as well, since they leave the scope alone too.
    EXPECT_EQ(root->focus_scope, t.form);
  }
  // Inside the active form but with no focusable ancestor-or-self.
  t.form->focusable = 0;
  t.group->focusable = 0;
  TRELK_Object* bare = MakeObject(root, t.form);
  TRELK_Focus_Set(root, bare);
  // The group keeps the focus from the last row although its own flag is now off: a failed request
  // does not check the current holder again.
  EXPECT_EQ(root->focus_object, t.group);
  // No active object: nothing.
  root->active_object = nullptr;
  // c is focusable and inside the form, so the missing active object is the only reason for the
  // refusal.
  TRELK_Focus_Set(root, t.c);
  EXPECT_EQ(root->focus_object, t.group);
}

TEST(KitFocus, MovingBetweenTwoButtonsQueuesTheNotificationsInOrder) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  // Gives the move a starting point; the run then empties the ring so that only the notifications
  // of the second call are listed.
  TRELK_Focus_Set(root, t.a);
  kit.Run();
  // A pending draw of the old button is voided and queued afresh.
  TRELK_Object_Draw(root, t.a);
  TRELK_Focus_Set(root, t.b);
  // The old button is told first, with the new one as data, and redrawn. Then the new one is told,
  // with the old one as data, the root object hears of the change, and the new button is drawn.
  // Both events for the new button carry scope skip.
  std::vector<Queued> expected = {
      {t.a, TRELK_EVENT_FORMDEACTIVATE, t.b, 0}, {t.a, TRELK_EVENT_DRAW, nullptr, 0},
      {t.b, TRELK_EVENT_FORMACTIVATE, t.a, 1},   {root->root_object, TRELK_EVENT_FOCUSCHANGED, t.b, 0},
      {t.b, TRELK_EVENT_DRAW, nullptr, 1},
  };
  EXPECT_EQ(PendingEvents(root), expected);
  // Setting the same focus again sends nothing.
  kit.Run();
  TRELK_Focus_Set(root, t.b);
  EXPECT_TRUE(PendingEvents(root).empty());
}

TEST(KitFocus, ScopeChangeNotifiesTheScopes) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  // Pretends that the focus was last in the root's scope, so focusing a crosses into the form's
  // scope.
  root->focus_scope = root->root_object;
  TRELK_Focus_Set(root, t.a);
  auto q = PendingEvents(root);
  ASSERT_EQ(q.size(), 5u);
  // With a scope change the scopes take the place of the buttons, as targets and as data. Entries
  // 1 and 4 are not compared here.
  EXPECT_EQ(q[0], (Queued{root->root_object, TRELK_EVENT_FORMDEACTIVATE, t.form, 0}));
  EXPECT_EQ(q[2], (Queued{t.form, TRELK_EVENT_FORMACTIVATE, root->root_object, 1}));
  EXPECT_EQ(q[3], (Queued{root->root_object, TRELK_EVENT_FOCUSCHANGED, t.form, 0}));
}

TEST(KitFocus, DirectionMoves) {
  struct Case {
    const char* name;
    uint32_t key;
    // These numbers index the objects array below. For the navigation ids 0 means none, so a
    // itself cannot be named as a target.
    int a_right, a_left, a_up, a_down;  // 1 = b, 2 = c, 0 = none
    int group_right;                    // the group's right id
    // Here 0 does mean a, the object that starts with the focus.
    int expected;                       // 0 a, 1 b, 2 c, 3 group, 4 form
  };
  const Case cases[] = {
      {"right to b", TRELK_KEY_RIGHT, 1, 0, 0, 0, 0, 1},
      {"left to c", TRELK_KEY_LEFT, 0, 2, 0, 0, 0, 2},
      {"up to b", TRELK_KEY_UP, 0, 0, 1, 0, 0, 1},
      {"down to c", TRELK_KEY_DOWN, 0, 0, 0, 2, 0, 2},
      {"right unset, up set: one climb", TRELK_KEY_RIGHT, 0, 0, 1, 0, 0, 3},
      {"all unset: two climbs", TRELK_KEY_RIGHT, 0, 0, 0, 0, 0, 4},
      {"climb, then the group's right id", TRELK_KEY_RIGHT, 0, 0, 1, 0, 2, 2},
      {"other key: nothing", 24, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // A new harness and tree for each row, because a move changes the focus and would affect the
    // next row.
    KitHarness kit(200, 100);
    FocusTree t(kit.root());
    TRELK_Root* root = kit.root();
    TRELK_Object* objects[] = {t.a, t.b, t.c, t.group, t.form};
    // Turns a table number into an object id; 0 stays 0, the value of an unset navigation id.
    auto id = [&](int n) { return n ? objects[n]->id : 0u; };
    t.a->nav_right = id(k.a_right);
    t.a->nav_left = id(k.a_left);
    t.a->nav_up = id(k.a_up);
    t.a->nav_down = id(k.a_down);
    // Used by the row that climbs: a has no right id, so the focus goes up to the group, whose
    // right id then leads on to c.
    t.group->nav_right = id(k.group_right);
    TRELK_Focus_Set(root, t.a);
    kit.Key(k.key);
    kit.Run();
    // With right unset but up set the climb ends at the group (3). With nothing set it goes one
    // level further, to the form (4).
    EXPECT_EQ(root->focus_object, objects[k.expected]) << k.name;
  }
}

TEST(KitFocus, DirectionMoveIgnoresTargetsOutsideTheActiveForm) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  t.a->nav_right = t.plain->id;
  // Up points outside as well. If it counted as set, the focus would climb only once and stop at
  // the group.
  t.a->nav_up = t.plain->id;
  TRELK_Focus_Set(root, t.a);
  uint32_t key = TRELK_KEY_RIGHT;
  // Called directly instead of through a key event, with the retry flag at 0 as for a first
  // attempt.
  TRELK_Focus_MoveLeftRight(root, &key, 0);
  // Not found in the form: counts as unset, so the focus climbs twice.
  EXPECT_EQ(root->focus_object, t.form);
}

TEST(KitFocus, DrillDownSkipsNestedScopesButMayPickThem) {
  KitHarness kit(200, 100);
  TRELK_Root* root = kit.root();
  TRELK_Object* form = MakeObject(root, root->root_object);
  form->focus_scope = 1;
  TRELK_Object* box = MakeObject(root, form);
  TRELK_Object* popup = MakeObject(root, box);
  popup->focus_scope = 1;
  TRELK_Object* inner = MakeObject(root, popup);
  // Focusable and earlier in the tree than later, but behind the popup's scope, so the search must
  // not return it.
  inner->focusable = 1;
  TRELK_Object* later = MakeObject(root, form);
  later->focusable = 1;
  root->active_object = form;

  // The last argument says whether the starting object itself may be picked; with 0 only its
  // descendants can be.
  TRELK_Focus_DrillDown(root, form, 0);
  EXPECT_EQ(root->focus_object, later);
  EXPECT_EQ(root->focus_scope, form);

  root->focus_object = nullptr;
  // Now the popup itself qualifies. The search may stop on a nested scope even though it does not
  // look inside one.
  popup->focusable = 1;
  TRELK_Focus_DrillDown(root, form, 0);
  EXPECT_EQ(root->focus_object, popup);
  // A focused object that is a scope becomes its own focus scope, so this moves from form to
  // popup.
  EXPECT_EQ(root->focus_scope, popup);

  // Include self.
  form->focusable = 1;
  TRELK_Focus_DrillDown(root, form, 1);
  EXPECT_EQ(root->focus_object, form);
  // A candidate outside the active object: nothing.
  TRELK_Object* outside = MakeObject(root, root->root_object);
  // Focusable, so only its place outside the active form can rule it out.
  outside->focusable = 1;
  TRELK_Focus_DrillDown(root, outside, 1);
  EXPECT_EQ(root->focus_object, form);
  TRELK_Focus_DrillDown(root, nullptr, 1);
  EXPECT_EQ(root->focus_object, form);
}

TEST(KitFocus, SelectAndDigitKeysActivate) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  root->quick_keys_enabled = 1;
  // Sets how long the badges show: 5 * 10 = 50, checked further down.
  root->frame_rate = 10;
  for (TRELK_Object* o : {t.a, t.b, t.c}) o->badge = 1;
  // a and b compete for '3', and c has two keys. In both cases the entry added first should win.
  TRELK_QuickKey qa = {'3', t.a}, qb = {'3', t.b}, qc = {'7', t.c}, qc2 = {'2', t.c};
  TRELK_QuickKey* stored = TRELK_QuickKey_Add(root, &qa);
  // The list keeps its own entry, not the caller's, so the local variables here may go out of
  // scope.
  EXPECT_NE(stored, &qa);
  EXPECT_EQ(stored->object, t.a);
  TRELK_QuickKey_Add(root, &qb);
  TRELK_QuickKey_Add(root, &qc);
  TRELK_QuickKey_Add(root, &qc2);  // later entries of c are not consulted
  EXPECT_EQ(TRELK_QuickKey_FindByObject(root, t.c)->key, '7');
  TRELK_Focus_Set(root, t.b);  // refreshes the slots
  EXPECT_EQ(root->actionables[3], t.a);
  EXPECT_EQ(root->actionables[7], t.c);
  EXPECT_EQ(root->actionables[2], nullptr);
  EXPECT_EQ(t.a->actionable_slot, 3);
  // b lost '3' to a and has no other key, so its slot stays 0 and only slots 3 and 7 are counted.
  EXPECT_EQ(t.b->actionable_slot, 0);
  EXPECT_EQ(root->actionable_count, 2);
  EXPECT_EQ(root->badges_shown, 50);
  kit.Run();

  Deliveries().clear();
  kit.Key(TRELK_KEY_SELECT);
  kit.Key('7');
  kit.Key('5');  // empty slot
  kit.Run();
  // Read at the form alone: other objects in this tree record too and would add entries for the
  // same activation.
  std::vector<void*> activated;
  for (const Delivery& d : Deliveries())
    if (d.type == TRELK_EVENT_ACTIVATE && d.object == t.form) activated.push_back(d.data.object);
  EXPECT_EQ(activated, (std::vector<void*>{t.b, t.c}));

  // An unusable object loses its slot.
  TRELK_Object_Unusable(root, t.a);
  // Once a drops out, the slots are worked out again and the next entry for '3', b, moves up.
  EXPECT_EQ(root->actionables[3], t.b);
  EXPECT_EQ(t.a->actionable_slot, 0);
  // Destroying removes its first entry only.
  EXPECT_EQ(TRELK_LinkedList_Count(root->quick_keys), 4u);
  TRELK_Object_Destruct(root, t.c);
  EXPECT_EQ(TRELK_LinkedList_Count(root->quick_keys), 3u);
}

TEST(KitFocus, QuickKeysOffLeavesSlotsEmpty) {
  KitHarness kit(200, 100);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  // The badge flag and the key are both in place as in the test above; only quick_keys_enabled is
  // not switched on.
  t.a->badge = 1;
  TRELK_QuickKey qa = {'1', t.a};
  TRELK_QuickKey_Add(root, &qa);
  TRELK_Focus_Set(root, t.b);
  EXPECT_EQ(root->actionables[1], nullptr);
  EXPECT_EQ(root->actionable_count, 0);
}

TEST(KitFocus, FocusRingBlendsTheObjectRectangle) {
  KitHarness kit(64, 32);
  FocusTree t(kit.root());
  TRELK_Root* root = kit.root();
  // 8192 is a quarter of 32768: 16 of 64 pixels across and 8 of 32 down. The object covers columns
  // 16 to 31 and rows 8 to 15.
  t.a->x = 8192;  // 16 px
  t.a->y = 8192;  // 8 px
  t.a->w = 8192;
  t.a->h = 8192;
  kit.Fill(0);
  TRELK_Focus_DrawFocusRing(root);  // no focus: nothing
  EXPECT_EQ(kit.Pixel565(20, 10), 0u);
  TRELK_Focus_Set(root, t.a);
  TRELK_Focus_DrawFocusRing(root);
  EXPECT_EQ(kit.Pixel565(16, 8), TRELK_Gfx_Blend(0, root->colours[0][39]));
  // The last pixel inside; the checks after it look just past the right, left and bottom edges.
  EXPECT_EQ(kit.Pixel565(31, 15), TRELK_Gfx_Blend(0, root->colours[0][39]));
  EXPECT_EQ(kit.Pixel565(32, 15), 0u);
  EXPECT_EQ(kit.Pixel565(15, 8), 0u);
  EXPECT_EQ(kit.Pixel565(16, 16), 0u);
}

TEST(KitFocus, BadgeDrawsAGreenDigitAtTheTopRight) {
  KitHarness kit(200, 100);
  TRELK_Root* root = kit.root();
  TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt");
  ASSERT_NE(font, nullptr);
  // Lends the font to root for this test; it stays the test's to destroy.
  root->system_font = font;
  TRELK_Object* o = MakeObject(root, root->root_object);
  o->x = 0;
  o->y = 0;
  o->w = 16384;  // right edge at pixel 100
  o->h = 16384;
  kit.Fill(0);
  TRELK_Actionable_Draw(root, o);  // no slot: nothing
  int32_t green = 0, lit = 0;
  // Rescans the whole screen on each call. Pixels inside the top-right box (columns 71 to 100,
  // rows 0 to 24) count as green when the middle byte exceeds both others; any non-black pixel
  // outside the box counts as lit.
  auto count = [&] {
    green = lit = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        uint32_t p = kit.Pixel(x, y);
        bool inside = x > 70 && x <= 100 && y < 25;
        lit += p != 0 && !inside;
        if (inside && ((p >> 8) & 0xFF) > ((p >> 16) & 0xFF) && ((p >> 8) & 0xFF) > (p & 0xFF)) green++;
      }
  };
  count();
  EXPECT_EQ(lit, 0);
  o->actionable_slot = 5;
  // The state of the shared font before drawing. The badge must leave the stack depth and the
  // point size as it found them, or later text would change.
  uint32_t depth = font->stack_depth;
  TRELK_TextProperties before = font->properties;
  TRELK_Actionable_Draw(root, o);
  count();
  EXPECT_GT(green, 0);
  EXPECT_EQ(lit, 0);  // nothing outside the top-right corner
  EXPECT_EQ(font->stack_depth, depth);
  EXPECT_EQ(font->properties.point_size, before.point_size);
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("focus_badge.png")));
  EXPECT_TRUE(MatchesReference(kit, "focus_badge.png"));
  // Cleared first so that root does not keep a pointer to the destroyed font.
  root->system_font = nullptr;
  TRELK_Font_Destruct(root, font);
}

}  // namespace
