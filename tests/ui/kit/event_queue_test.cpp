// The event ring: the ways of queueing, merging, the draw order of a queue
// run, dispatch modes and the kit's own work per event type.
#include <gtest/gtest.h>

#include <vector>

#include "host/mem.h"
#include "kit_harness.h"
#include "test_handlers.h"

namespace {

// Drives the kit's event ring and dispatcher through a harness built anew for each test, and
// compares what the handlers received with an expected order. Events take one of two paths: the
// enqueue and merge calls put them in the ring for kit.Run to drain, while TRELK_Event_Handle
// dispatches one event directly. Recording handlers append to the shared Deliveries() list, so a
// test with several phases clears it in between. The kit's own reactions are read from fields of
// root, from pixels and blit counts, or from functions put into the global g_TRELK_Hooks.
TRELK_Event Ev(TRELK_Object* target, int32_t type, int32_t mode = TRELK_MODE_DOWN) {
  return TRELK_Event_Make(target, mode, type);
}

// Voided entries count as pending too, so voiding an event does not lower this number; only
// running the queue does.
uint32_t Pending(TRELK_Root* root) { return root->queue->pending; }

class KitEvents : public ::testing::Test {
 protected:
  // The delivery list and the hooks are globals that outlive a test, so both are reset before the
  // body runs. TearDown resets the hooks again so that no later test calls a lambda installed
  // here.
  void SetUp() override {
    Deliveries().clear();
    g_TRELK_Hooks = {};
  }
  void TearDown() override { g_TRELK_Hooks = {}; }
  // 100 by 100 pixels. Object coordinates use 32768 for the full side, so a width of 16384 covers
  // 50 pixels.
  KitHarness kit{100, 100};
  // Must stay declared after kit: members are initialised in declaration order and this one reads
  // from it.
  TRELK_Root* root = kit.root();
};

TEST_F(KitEvents, RingHoldsUpTo16383PendingEvents) {
  // A tick needs no target to be counted, which makes it the simplest event to fill the ring with.
  TRELK_Event e = Ev(nullptr, TRELK_EVENT_TICK);
  for (int i = 0; i < 16383; ++i) TRELK_Event_Enqueue(root, &e);
  EXPECT_EQ(Pending(root), 16383u);
  kit.Run();
  EXPECT_EQ(Pending(root), 0u);
  EXPECT_EQ(root->tick_count, 16383u);
  // The ring wraps: the next burst starts where the last one ended.
  for (int i = 0; i < 100; ++i) TRELK_Event_Enqueue(root, &e);
  kit.Run();
  // The counter runs on across bursts: 16383 + 100 = 16483, so no tick was lost or repeated at the
  // wrap.
  EXPECT_EQ(root->tick_count, 16483u);
}

using KitEventsDeathTest = KitEvents;

TEST_F(KitEventsDeathTest, FullRingEndsTheProcess) {
  // The statement runs in a child process, so this test's own ring stays empty. The printed count
  // comes first in the expected output and proves that 16383 events still fit; the draw queued
  // after it is the one that ends the process.
  EXPECT_EXIT(
      {
        TRELK_Event e = Ev(nullptr, TRELK_EVENT_TICK);
        for (int i = 0; i < 16383; ++i) TRELK_Event_Enqueue(root, &e);
        std::fprintf(stderr, "pending %u\n", Pending(root));
        TRELK_Object_Draw(root, root->root_object);
      },
      ::testing::ExitedWithCode(1), "pending 16383\nTRELK: event queue full");
}

TEST_F(KitEvents, UniqueAndMakeUnique) {
  TRELK_Object* a = MakeObject(root, kit.top());
  TRELK_Object* b = MakeObject(root, kit.top());
  // The three moves share target and type and differ only in pen[0], which tells them apart in the
  // ring.
  TRELK_Event first = Ev(a, TRELK_EVENT_PENMOVE);
  first.data.pen[0] = 1;
  TRELK_Event second = first;
  second.data.pen[0] = 2;
  TRELK_Event third = first;
  third.data.pen[0] = 3;
  TRELK_Event_Enqueue(root, &first);
  TRELK_Event_Enqueue(root, &second);
  // Same type but another target, so it does not count as a duplicate of the moves for a.
  TRELK_Event other = Ev(b, TRELK_EVENT_PENMOVE);
  TRELK_Event_Enqueue(root, &other);
  // The ring now holds first, second and other. This call voids first in place and appends third,
  // giving slots 0 to 3 as void, second, other, third.
  TRELK_Event_EnqueueMakeUnique(root, &third);
  ASSERT_EQ(Pending(root), 4u);
  // Only the oldest duplicate is voided; the new event goes to the end.
  EXPECT_EQ(TRELK_Event_Pending(root, 0)->type, TRELK_EVENT_VOID);
  // Slot 1 is the second move, also a duplicate of the new one, and it survives.
  EXPECT_EQ(TRELK_Event_Pending(root, 1)->type, TRELK_EVENT_PENMOVE);
  EXPECT_EQ(TRELK_Event_Pending(root, 3)->data.pen[0], 3);

  TRELK_Event_EnqueueIfUnique(root, &third);  // same type and target pending
  EXPECT_EQ(Pending(root), 4u);
  // Target a has moves pending but no key event, so the type alone makes this one unique and it is
  // appended.
  TRELK_Event key = Ev(a, TRELK_EVENT_KEY);
  TRELK_Event_EnqueueIfUnique(root, &key);
  EXPECT_EQ(Pending(root), 5u);
  kit.Run();
}

TEST_F(KitEvents, MergeAbsorbsDrawsOfDescendants) {
  TRELK_Object* panel = MakeObject(root, kit.top());
  TRELK_Object* label = MakeObject(root, panel);
  TRELK_Object* other = MakeObject(root, kit.top());

  TRELK_Event panel_draw = Ev(panel, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &panel_draw);
  TRELK_Event label_draw = Ev(label, TRELK_EVENT_DRAW);
  // A result of 1 means a pending event absorbed the new one and nothing was queued; 0 means it
  // was appended. The label lies below the panel, whose draw is pending.
  EXPECT_EQ(TRELK_Event_Merge(root, &label_draw), 1);
  EXPECT_EQ(TRELK_Event_Merge(root, &panel_draw), 1);
  TRELK_Event other_draw = Ev(other, TRELK_EVENT_DRAW);
  EXPECT_EQ(TRELK_Event_Merge(root, &other_draw), 0);  // not below the pending target
  // The data must match, unless the variant that ignores it is used.
  TRELK_Event with_data = Ev(label, TRELK_EVENT_DRAW);
  // The pending panel draw would cover this label, but its data differs, so the event is appended
  // instead.
  with_data.data.value = 7;
  EXPECT_EQ(TRELK_Event_Merge(root, &with_data), 0);
  TRELK_Event other_data = Ev(label, TRELK_EVENT_DRAW);
  // 8 differs from the 7 queued just before, so an exact data match with that event cannot explain
  // the merge.
  other_data.data.value = 8;
  EXPECT_EQ(TRELK_Event_MergeAndAllowEventDataMismatch(root, &other_data), 1);
  // Another type never merges with a draw.
  TRELK_Event resize = Ev(label, TRELK_EVENT_RESIZE);
  EXPECT_EQ(TRELK_Event_Merge(root, &resize), 0);
  // The first panel draw plus the three calls that returned 0 (other_draw, with_data and resize)
  // make 4.
  EXPECT_EQ(Pending(root), 4u);
  kit.Run();
}

TEST_F(KitEvents, MergeStopsAtFocusScopes) {
  TRELK_Object* form = MakeObject(root, kit.top());
  // Puts a scope boundary between the button and the top object whose draw will be pending.
  form->focus_scope = 1;
  TRELK_Object* button = MakeObject(root, form);

  TRELK_Event top_draw = Ev(kit.top(), TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &top_draw);
  // A button inside a form while the root's draw is pending: appended.
  TRELK_Event button_draw = Ev(button, TRELK_EVENT_DRAW);
  // Being a descendant is not enough here: the form in between is a focus scope, so the draw is
  // queued on its own and the count rises to 2.
  EXPECT_EQ(TRELK_Event_Merge(root, &button_draw), 0);
  EXPECT_EQ(Pending(root), 2u);
  // Unless the new event has scope skip set.
  TRELK_Event button_skip = Ev(button, TRELK_EVENT_DRAW);
  button_skip.scope_skip = 1;
  EXPECT_EQ(TRELK_Event_Merge(root, &button_skip), 1);
  // The button's own pending draw absorbs another one.
  EXPECT_EQ(TRELK_Event_Merge(root, &button_draw), 1);
  // Neither of the last two merges added an entry, so the ring still holds the top's draw and the
  // button's.
  EXPECT_EQ(Pending(root), 2u);
  kit.Run();
}

TEST_F(KitEvents, MergeIgnoresPendingEventsWithoutTarget) {
  TRELK_Event orphan = Ev(nullptr, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &orphan);
  TRELK_Event draw = Ev(kit.top(), TRELK_EVENT_DRAW);
  // The data differs on purpose, and the variant that ignores data is called, so the missing
  // target is the only thing left to prevent a merge.
  draw.data.value = 1;
  EXPECT_EQ(TRELK_Event_MergeAndAllowEventDataMismatch(root, &draw), 0);
  kit.Run();
}

TEST_F(KitEvents, FindObjectInQueueWalk) {
  TRELK_Object* scope = MakeObject(root, kit.top());
  scope->focus_scope = 1;
  TRELK_Object* inside = MakeObject(root, scope);
  // One walk per row: where it starts, the object it looks for, whether nested scopes are skipped,
  // and the two flags it should report.
  struct Case {
    TRELK_Object* top;
    TRELK_Object* wanted;
    uint8_t skip;
    bool found, scope_seen;
  } cases[] = {
      {kit.top(), inside, 0, true, true},    {kit.top(), inside, 1, false, true},  // the scope's subtree is skipped
      {scope, inside, 0, true, false},                                             // the top's own flag is not examined
      {scope, scope, 0, true, false},        {nullptr, inside, 0, false, false},
      {kit.top(), kit.top(), 0, true, true},  // the first child is a scope: seen before stopping
  };
  for (const Case& c : cases) {
    // Both flags start false for every row, so a true value can only come from the call.
    bool found = false, seen = false;
    // Nothing has been queued in this test: the call searches the object tree from top downwards
    // and does not depend on pending events.
    TRELK_Event_FindObjectInQueue(root, c.top, c.wanted, c.skip, &found, &seen);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(seen, c.scope_seen);
  }
}

TEST_F(KitEvents, DrawsOfDeeperObjectsRunFirst) {
  TRELK_Object* parent = MakeObject(root, kit.top(), RecordingHandler);
  TRELK_Object* child = MakeObject(root, parent, RecordingHandler);
  TRELK_Object* grandchild = MakeObject(root, child, RecordingHandler);
  TRELK_Object* sibling = MakeObject(root, kit.top(), RecordingHandler);
  // Object mode delivers each event to its target alone, so one recorded entry stands for one
  // queued event.
  TRELK_Event tick = Ev(sibling, TRELK_EVENT_TICK, TRELK_MODE_OBJECT);
  TRELK_Event_Enqueue(root, &tick);
  // Queued from the outermost object inwards, the reverse of the order in which they should run.
  for (TRELK_Object* o : {parent, child, grandchild}) {
    // This event is gone at the end of each pass, before kit.Run, so the ring has to hold its own
    // copy.
    TRELK_Event draw = Ev(o, TRELK_EVENT_DRAW, TRELK_MODE_OBJECT);
    TRELK_Event_Enqueue(root, &draw);
  }
  // Queued last to show that only the draws change places: the tick before them and the key after
  // them keep their positions.
  TRELK_Event key = Ev(sibling, TRELK_EVENT_KEY, TRELK_MODE_OBJECT);
  TRELK_Event_Enqueue(root, &key);
  kit.Run();
  std::vector<int32_t> types;
  std::vector<uint32_t> ids;
  for (const Delivery& d : Deliveries()) {
    types.push_back(d.type);
    ids.push_back(d.id);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{TRELK_EVENT_TICK, TRELK_EVENT_DRAW, TRELK_EVENT_DRAW, TRELK_EVENT_DRAW,
                                         TRELK_EVENT_KEY}));
  // Queued as parent, child, grandchild; run as grandchild, child, parent, so the outer object
  // paints last.
  EXPECT_EQ(ids, (std::vector<uint32_t>{sibling->id, grandchild->id, child->id, parent->id, sibling->id}));
  EXPECT_EQ(kit.video().blits, 1);  // one blit for the whole run
}

TEST_F(KitEvents, DispatchModes) {
  TRELK_Object* parent = MakeObject(root, kit.top(), RecordingHandler);
  TRELK_Object* a = MakeObject(root, parent, RecordingHandler);
  TRELK_Object* b = MakeObject(root, parent, RecordingHandler);
  // Dispatches directly, without the ring, and returns the result together with the ids in
  // delivery order. The event is built anew on each call because handlers are allowed to change
  // it.
  auto run = [&](TRELK_Object* target, int32_t mode, int32_t type = TRELK_EVENT_TICK) {
    Deliveries().clear();
    TRELK_Event e = Ev(target, type, mode);
    int result = TRELK_Event_Handle(root, target, &e);
    std::vector<uint32_t> ids;
    for (const Delivery& d : Deliveries()) ids.push_back(d.id);
    return std::make_pair(result, ids);
  };
  // Mode 0 visits the object before its children, mode 1 after them, and mode 2 visits the object
  // alone.
  EXPECT_EQ(run(parent, 0).second, (std::vector<uint32_t>{parent->id, a->id, b->id}));
  EXPECT_EQ(run(parent, 1).second, (std::vector<uint32_t>{a->id, b->id, parent->id}));
  EXPECT_EQ(run(parent, 2).second, (std::vector<uint32_t>{parent->id}));
  EXPECT_TRUE(run(parent, 5).second.empty());  // children only, at every level
  // Without a target the call still reports true.
  EXPECT_EQ(run(nullptr, 0).first, 1);

  // Mode 0: a false result keeps the event from the children.
  parent->handler = RefusingHandler;
  auto refused = run(parent, 0);
  EXPECT_EQ(refused.first, 0);
  // The refusing handler records as well, so the parent appears in the list while a and b do not.
  EXPECT_EQ(refused.second, (std::vector<uint32_t>{parent->id}));
  // Mode 1: the object's handler runs only after a true child result.
  b->handler = RefusingHandler;
  parent->handler = RecordingHandler;
  auto up = run(parent, 1);
  // b's refusal becomes the result of the whole call. a comes before b and had already received
  // the event.
  EXPECT_EQ(up.first, 0);
  EXPECT_EQ(up.second, (std::vector<uint32_t>{a->id, b->id}));
  // Restored so that the mask and usability checks below are not cut short by a refusal.
  b->handler = RecordingHandler;

  // Objects whose mask lacks the type are skipped; their children are not.
  parent->event_mask &= ~uint32_t(TRELK_EVENT_TICK);
  EXPECT_EQ(run(parent, 0).second, (std::vector<uint32_t>{a->id, b->id}));
  // Put back before the next check, otherwise the mask and not the usable flag could explain a
  // missing parent.
  parent->event_mask |= TRELK_EVENT_TICK;
  // An unusable object does not see input events, but its children still do.
  parent->usable = 0;
  EXPECT_EQ(run(parent, 0, TRELK_EVENT_PENDOWN).second, (std::vector<uint32_t>{a->id, b->id}));
  // Only input is withheld from an unusable object: the same parent that missed the pen event
  // still receives a draw.
  EXPECT_EQ(run(parent, 0, TRELK_EVENT_DRAW).second, (std::vector<uint32_t>{parent->id, a->id, b->id}));
  parent->usable = 1;
  // Scope skip keeps the event out of children that are focus scopes.
  a->focus_scope = 1;
  Deliveries().clear();
  TRELK_Event skip = Ev(parent, TRELK_EVENT_TICK);
  skip.scope_skip = 1;
  TRELK_Event_Handle(root, parent, &skip);
  // a is now a focus scope and is passed over, while its sibling b still gets the event.
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_TICK), (std::vector<uint32_t>{parent->id, b->id}));
  // ... but not out of a draw: what the parent's draw paints covers the scope too.
  Deliveries().clear();
  TRELK_Event draw = Ev(parent, TRELK_EVENT_DRAW);
  draw.scope_skip = 1;
  TRELK_Event_Handle(root, parent, &draw);
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DRAW), (std::vector<uint32_t>{parent->id, a->id, b->id}));
}

// Starts from an object-only event and opens it to the children. This works only because the
// dispatcher reads the mode again after the handler returns.
int SwitchToChildren(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  RecordingHandler(root, object, event);
  event->mode = TRELK_MODE_DOWN;
  return 1;
}

// The opposite case: narrows a downward event to the object itself, so the children never see it
// although the handler returns true.
int SwitchToObjectOnly(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  RecordingHandler(root, object, event);
  event->mode = TRELK_MODE_OBJECT;
  return 1;
}

// Called twice for one event. The first call finds the down mode and turns it to up; the second,
// after the children, finds up and leaves it alone.
int SwitchToUp(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  RecordingHandler(root, object, event);
  if (event->mode == TRELK_MODE_DOWN) event->mode = TRELK_MODE_UP;
  return 1;
}

TEST_F(KitEvents, HandlersMayChangeTheMode) {
  TRELK_Object* parent = MakeObject(root, kit.top(), SwitchToChildren);
  TRELK_Object* child = MakeObject(root, parent, RecordingHandler);
  TRELK_Event e = Ev(parent, TRELK_EVENT_TICK, TRELK_MODE_OBJECT);
  TRELK_Event_Handle(root, parent, &e);
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_TICK), (std::vector<uint32_t>{parent->id, child->id}));

  Deliveries().clear();
  parent->handler = SwitchToObjectOnly;
  // Built anew because the previous handler overwrote the mode inside e.
  e = Ev(parent, TRELK_EVENT_TICK, TRELK_MODE_DOWN);
  TRELK_Event_Handle(root, parent, &e);
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_TICK), (std::vector<uint32_t>{parent->id}));

  // Switched to mode 1 on the way down: the object's handler runs again after its children.
  Deliveries().clear();
  parent->handler = SwitchToUp;
  e = Ev(parent, TRELK_EVENT_TICK, TRELK_MODE_DOWN);
  TRELK_Event_Handle(root, parent, &e);
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_TICK), (std::vector<uint32_t>{parent->id, child->id, parent->id}));
}

TEST_F(KitEvents, ResizeDeliversALayoutEventAtOnce) {
  TRELK_Object* layout = MakeObject(root, kit.top(), RecordingHandler);
  // With resize masked out the handler does not record the resize itself, so the layout event is
  // the only delivery.
  layout->event_mask &= ~uint32_t(TRELK_EVENT_RESIZE);
  TRELK_Event resize = Ev(layout, TRELK_EVENT_RESIZE);
  resize.data.value = 0x12345678;
  // Byte 5 lies outside the value set above. The layout event should carry the value but not this
  // byte, which arrives as 0.
  resize.data.bytes[5] = 9;
  TRELK_Event_Enqueue(root, &resize);
  kit.Run();
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].type, TRELK_EVENT_LAYOUT);
  EXPECT_EQ(Deliveries()[0].data.value, 0x12345678);
  EXPECT_EQ(Deliveries()[0].data.bytes[5], 0);
  EXPECT_EQ(Pending(root), 0u);
}

TEST_F(KitEvents, SelectAndDigitKeysQueueActivation) {
  TRELK_Object* focus = MakeObject(root, kit.top(), RecordingHandler);
  TRELK_Object* slot5 = MakeObject(root, kit.top(), RecordingHandler);
  // The key events themselves are still delivered; what must be missing is the activation.
  kit.Key(TRELK_KEY_SELECT);  // no focus: nothing
  kit.Key('5');               // empty slot: nothing
  kit.Run();
  EXPECT_TRUE(DeliveredIds(TRELK_EVENT_ACTIVATE).empty());

  root->focus_object = focus;
  // The table index is the digit itself, so the key '5' looks up entry 5.
  root->actionables[5] = slot5;
  kit.Key(0x100 | TRELK_KEY_SELECT);  // only the low byte counts
  kit.Key('5');
  kit.Run();
  // Both activations arrive at the focus object, and their data names what was activated: the
  // focus object for select, the slot's object for the digit.
  std::vector<void*> data;
  for (const Delivery& d : Deliveries())
    if (d.type == TRELK_EVENT_ACTIVATE && d.object == focus) data.push_back(d.data.object);
  EXPECT_EQ(data, (std::vector<void*>{focus, slot5}));

  // While a widget tracks the pointer the kit does no key work.
  Deliveries().clear();
  root->capture_object = slot5;
  kit.Key(TRELK_KEY_SELECT);
  kit.Run();
  // One key press gives two records because both objects record it. Capture stops the kit's own
  // reaction, not the delivery.
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_KEY).size(), 2u);
  EXPECT_TRUE(DeliveredIds(TRELK_EVENT_ACTIVATE).empty());
}

// The hook lambdas capture nothing, so they report through these globals, and the test has to
// reset the list and the call count itself.
std::vector<uint32_t> g_moves;
TRELK_Object* g_focus_set_to;
int g_focus_set_calls;

TEST_F(KitEvents, FocusKeysGoThroughTheFocusModule) {
  g_moves.clear();
  g_focus_set_calls = 0;
  g_TRELK_Hooks.focus_move_left_right = [](TRELK_Root*, uint32_t* key, int retried) {
    // Packs both arguments into one number: a retried call for key 21 would show up as 1021, so
    // plain key values prove that retried was 0.
    g_moves.push_back(*key + uint32_t(retried) * 1000);
  };
  g_TRELK_Hooks.focus_set = [](TRELK_Root* root, TRELK_Object* object) {
    g_focus_set_calls++;
    g_focus_set_to = object;
    // The stub stands in for the real function, so it has to move the focus itself for the later
    // steps to see it.
    root->focus_object = object;
  };
  // 19 to 22 are the direction keys and reach the hook; 24 is not one and must leave no trace.
  for (uint32_t k : {19u, 20u, 21u, 22u, 24u}) kit.Key(k);
  kit.Key(TRELK_KEY_FOCUSUP);  // no focus object: nothing
  kit.Run();
  EXPECT_EQ(g_moves, (std::vector<uint32_t>{19, 20, 21, 22}));
  EXPECT_EQ(g_focus_set_calls, 0);

  TRELK_Object* group = MakeObject(root, kit.top(), RecordingHandler);
  TRELK_Object* control = MakeObject(root, group, RecordingHandler);
  root->focus_object = control;
  root->frame_rate = 30;
  root->actionable_count = 2;
  kit.Key(TRELK_KEY_FOCUSUP);
  kit.Run();
  EXPECT_EQ(g_focus_set_to, group);
  // Five times the frame rate: 5 * 30 = 150.
  EXPECT_EQ(root->badges_shown, 150);
  // The scope did not change: its draw was queued and ran.
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DRAW).size(), 2u);

  // The next tick hides the badges again and redraws the scope.
  Deliveries().clear();
  kit.Tick();
  kit.Run();
  EXPECT_EQ(root->badges_shown, 0);
  // Two records again, the group and the control inside it. A single tick event took badges_shown
  // from 150 to 0.
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DRAW).size(), 2u);
}

TEST_F(KitEvents, TickCountsAndStartCallbackAndScratch) {
  // Compared as a difference, so the test does not depend on what the counter held before.
  uint32_t ticks = root->tick_count;
  kit.Tick(3);
  kit.Tick(1);
  kit.Run();
  EXPECT_EQ(root->tick_count, ticks + 2);  // one per event, whatever its count
  EXPECT_EQ(kit.video().blits, 0);         // nothing drawn, no blit

  // Freed before the pointer is cleared, or the old buffer would leak. The null pointer then lets
  // the check show that the event allocated a new one.
  HOST_Mem_Free(root->scratch);
  root->scratch = nullptr;
  TRELK_Event scratch = Ev(kit.top(), TRELK_EVENT_SCRATCH, TRELK_MODE_UP);
  TRELK_Event_Enqueue(root, &scratch);
  kit.Run();
  EXPECT_NE(root->scratch, nullptr);
}

TEST_F(KitEvents, FocusRingIsABlendOverTheFocusObject) {
  TRELK_Object* field = MakeObject(root, kit.top(), RecordingHandler);
  field->x = 0;
  field->y = 0;
  field->w = 16384;
  field->h = 16384;
  field->focus_ring = 1;
  root->focus_object = field;
  // The ring takes this colour entry and mixes it half and half with what is there. White over
  // black halves the 565 channels 31, 63, 31 to 15, 31, 15, which is 0x7BEF.
  root->colours[0][39] = 0xFFFF;
  kit.Fill(0);
  TRELK_Object_Draw(root, field);
  kit.Run();
  EXPECT_EQ(kit.Pixel565(0, 0), 0x7BEFu);
  // 16384 of 32768 over 100 pixels gives 50, so 49 is the last covered column and row and 50 is
  // the first outside.
  EXPECT_EQ(kit.Pixel565(49, 49), 0x7BEFu);
  EXPECT_EQ(kit.Pixel(50, 0), 0u);
  EXPECT_EQ(kit.Pixel(0, 50), 0u);
  EXPECT_EQ(root->focus_ring_redraw, 0);

  // Suppressed: nothing painted, the flag stays.
  root->focus_ring_suppressed = 1;
  kit.Fill(0);
  TRELK_Object_Draw(root, field);
  kit.Run();
  EXPECT_EQ(kit.Pixel(0, 0), 0u);
  EXPECT_EQ(root->focus_ring_redraw, 1);
  // One blit for each of the two runs, so a suppressed ring does not stop the blit for the draw.
  EXPECT_EQ(kit.video().blits, 2);
}

TEST_F(KitEvents, BadgesAreDrawnAfterDrawEventsWhileShown) {
  // Static because a lambda without captures can still name it. It then outlives the test body,
  // hence the clear.
  static std::vector<TRELK_Object*> drawn;
  drawn.clear();
  g_TRELK_Hooks.actionable_draw = [](TRELK_Root*, TRELK_Object* object) { drawn.push_back(object); };
  TRELK_Object* button = MakeObject(root, kit.top(), RecordingHandler);
  // The slot number on the object and the table entry below must agree, as a refresh of the slots
  // would leave them.
  button->actionable_slot = 2;
  root->actionables[2] = button;
  TRELK_Object_Draw(root, kit.top());
  kit.Run();
  EXPECT_TRUE(drawn.empty());  // badges not shown
  EXPECT_EQ(root->badge_redraw[2], 0);
  // Any draw while this is above zero should bring the badges with it; the earlier draw ran with
  // it at zero.
  root->badges_shown = 10;
  TRELK_Object_Draw(root, kit.top());
  kit.Run();
  EXPECT_EQ(drawn, (std::vector<TRELK_Object*>{button}));
}

TEST_F(KitEvents, PenEventsFromTheHarnessCollapse) {
  TRELK_Object* view = MakeObject(root, kit.top(), RecordingHandler);
  kit.PenDown(10, 20, 1);
  kit.PenMove(11, 21, 1);
  kit.PenMove(12, 22, 1);
  kit.PenMove(13, 23, 1);
  kit.PenUp(13, 23, 1);
  // The three moves end as one delivery between down and up, and it carries the newest position,
  // 13 and 23.
  kit.Run();
  std::vector<int32_t> types;
  for (const Delivery& d : Deliveries())
    if (d.object == view) types.push_back(d.type);
  EXPECT_EQ(types, (std::vector<int32_t>{TRELK_EVENT_PENDOWN, TRELK_EVENT_PENMOVE, TRELK_EVENT_PENUP}));
  for (const Delivery& d : Deliveries())
    if (d.type == TRELK_EVENT_PENMOVE) {
      EXPECT_EQ(d.data.pen[0], 13);
      EXPECT_EQ(d.data.pen[1], 23);
      EXPECT_EQ(d.data.pen[2], 1);
    }
}

TEST_F(KitEvents, DestroyTeardownRunsChildrenFirst) {
  TRELK_Object* form = MakeObject(root, kit.top(), RecordingHandler);
  TRELK_Object* a = MakeObject(root, form, RecordingHandler);
  TRELK_Object* b = MakeObject(root, form, RecordingHandler);
  // Ids are copied now because the objects are gone after the run and may no longer be read
  // through these pointers.
  std::vector<uint32_t> expected = {a->id, b->id, form->id};
  uint32_t count = root->object_count;
  // Up mode is what makes both children go before the form.
  TRELK_Event destroy = Ev(form, TRELK_EVENT_DESTROY, TRELK_MODE_UP);
  TRELK_Event_Enqueue(root, &destroy);
  TRELK_Object_Draw(root, form);  // pending draw of a destroyed object: target cleared
  kit.Run();
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DESTROY), expected);
  EXPECT_TRUE(DeliveredIds(TRELK_EVENT_DRAW).empty());
  // The form and its two children.
  EXPECT_EQ(root->object_count, count - 3);
}

}  // namespace
