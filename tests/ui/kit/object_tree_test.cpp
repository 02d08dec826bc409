// The kit root and the object tree: identifiers, masks, depth, lookups,
// visibility and usability, destruction, geometry and the system entities.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/kernel.h"
#include "host/resources.h"
#include "kit_harness.h"
#include "test_handlers.h"

namespace {

// Names are passed with their ampersand and semicolon. Each caller compares the returned string at
// once, so nothing here depends on how long the pointer stays valid.
const char* Entity(TRELK_Root* root, const char* name) {
  return TRELK_XML_GetEntityDecodedStringByReference(root, root->entities, name);
}

// The harness has already handled one resize event when it returns, so these values describe a
// root that has been through its first resize, not one fresh from construction.
TEST(KitRoot, ConstructionState) {
  KitHarness kit(320, 200);
  TRELK_Root* root = kit.root();
  EXPECT_EQ(root->screen_width, 320);
  EXPECT_EQ(root->screen_height, 200);
  EXPECT_EQ(root->pixels_per_row, 320);
  ASSERT_NE(root->root_object, nullptr);
  EXPECT_EQ(root->root_object->id, 1u);
  EXPECT_EQ(root->root_object->type, TRELK_TYPE_CANVAS);
  EXPECT_EQ(root->root_object->event_mask, TRELK_EVENTMASK_ROOT);
  EXPECT_EQ(root->root_object->usable, 1);
  EXPECT_EQ(root->root_object->focus_scope, 0);
  EXPECT_EQ(root->focus_scope, root->root_object);
  EXPECT_EQ(root->object_count, 1u);
  // This is 0x7FFFFFFF. The first object constructed after the root object gets 0x80000000, the
  // next value up, as IdsMasksAndDepth checks; the root object keeps its own id 1, outside that
  // run.
  EXPECT_EQ(root->id_counter, 2147483647);
  EXPECT_NE(root->scratch, nullptr);
  EXPECT_NE(root->cache, nullptr);
  EXPECT_EQ(root->cache->budget, TRELK_CACHE_BUDGET);
  EXPECT_EQ(root->frame_rate, 0);
  EXPECT_EQ(root->quick_keys_enabled, 0);
  EXPECT_EQ(root->transition, nullptr);
  // 200 / 19 = 10 pixels.
  EXPECT_EQ(root->min_object_x, 10);
  // Both axes get the same value. The width alone would give 320 / 19 = 16, so on this screen the
  // height decides for both.
  EXPECT_EQ(root->min_object_y, 10);
  EXPECT_STREQ(Entity(root, "&system-orientation;"), "landscape");
  EXPECT_STREQ(Entity(root, "&system-language;"), "english");
  EXPECT_STREQ(Entity(root, "&lf;"), "\n");
  // The result is still text holding two character references, for the UTF-8 bytes C3 and B6,
  // whereas the line feed entity above yields the real character.
  EXPECT_STREQ(Entity(root, "&ouml;"), "&#xc3;&#xb6;");
  EXPECT_STREQ(Entity(root, "&system-osname;"), "unknown");
}

// The five groups of slots together cover 0 to 46 with no slot named twice, so a changed default
// fails in exactly one place. Values are 16-bit 5-6-5 colours: 0x7BEF is a middle grey, 0xF800 red
// and 0x07E0 green.
TEST(KitRoot, ColourDefaultsOfSchemeZero) {
  KitHarness kit(64, 64);
  const uint32_t* s = kit.root()->colours[0];
  for (int slot : {2, 6, 9, 10, 14, 20, 23, 24, 34, 41, 44}) EXPECT_EQ(s[slot], 0x7BEFu) << slot;
  for (int slot : {4, 11, 13, 16, 17, 19, 25, 26, 29, 30, 35, 36, 39, 46}) EXPECT_EQ(s[slot], 0xFFFFu) << slot;
  for (int slot : {5, 21, 31}) EXPECT_EQ(s[slot], 0xF800u) << slot;
  EXPECT_EQ(s[38], 0x07E0u);
  for (int slot : {0, 1, 3, 7, 8, 12, 15, 18, 22, 27, 28, 32, 33, 37, 40, 42, 43, 45}) EXPECT_EQ(s[slot], 0u);
  // Schemes 1 and 2 have no defaults and stay zero in all 47 slots.
  for (int scheme = 1; scheme < 3; ++scheme)
    for (int slot = 0; slot < 47; ++slot) EXPECT_EQ(kit.root()->colours[scheme][slot], 0u);
}

TEST(KitRoot, ResizeFillsWithSlotZeroAndFollowsOrientation) {
  KitHarness kit(40, 30, 8);
  // The value needs more than 16 bits, so any conversion from a 5-6-5 colour on the way to the
  // screen would change it and show up below.
  kit.root()->colours[0][0] = 0x123456;  // raw value, written unchanged
  kit.Fill(0xABCDEF);
  // The fake driver reallocates its buffer with zeros here, which wipes the 0xABCDEF fill, so the
  // colour found afterwards was written by the kit. Run is not called, so the checks do not depend
  // on the queued resize and draw events.
  kit.Resize(30, 30);
  EXPECT_EQ(kit.root()->screen_width, 30);
  // 30 visible pixels plus the 8 extra ones the harness was given for each row.
  EXPECT_EQ(kit.root()->pixels_per_row, 38);
  EXPECT_EQ(kit.Pixel(0, 0), 0x123456u);
  EXPECT_EQ(kit.Pixel(29, 29), 0x123456u);
  // Padding at the end of each row is not part of the screen.
  EXPECT_EQ(kit.video().pixels[30], 0u);
  EXPECT_STREQ(Entity(kit.root(), "&system-orientation;"), "portrait");  // square
  kit.Resize(20, 50);
  EXPECT_STREQ(Entity(kit.root(), "&system-orientation;"), "portrait");
}

TEST(KitRoot, MinimumObjectSize) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  TRELK_SetMinimumObjectSizePixels(root, 50, 40, 48, 48);  // one over its cap replaces both
  EXPECT_EQ(root->min_object_x, 48);
  EXPECT_EQ(root->min_object_y, 48);
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixels;"), "48");
  // The derived entities follow from the capped 48: half is 24, a button is three quarters or 36,
  // its multiples are 72 and 108, and the label inset is 48 x 0.33 = 15.84, cut to 15.
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixelsHalf;"), "24");
  EXPECT_STREQ(Entity(root, "&system-buttonSizePixels;"), "36");
  EXPECT_STREQ(Entity(root, "&system-sliderHeightPixels;"), "36");
  EXPECT_STREQ(Entity(root, "&system-buttonSizePixelsX2;"), "72");
  EXPECT_STREQ(Entity(root, "&system-buttonSizePixelsX3;"), "108");
  EXPECT_STREQ(Entity(root, "&system-labelInsetPixels;"), "15");
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixelsX16;"), "768");

  // Zero is raised to 1, so an object never gets an empty minimum. The half entity is still an
  // integer division, 1 / 2 = 0, and can therefore be zero when the minimum itself is not.
  TRELK_SetMinimumObjectSizePixels(root, 0, 0, 48, 48);
  EXPECT_EQ(root->min_object_x, 1);
  EXPECT_EQ(root->min_object_y, 1);
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixelsHalf;"), "0");
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixels;"), "1");
  EXPECT_STREQ(Entity(root, "&system-minimalobjectsizepixelsX3;"), "3");

  // The caps belong to the single call and are not remembered: 54 would have been over the earlier
  // cap of 48, but is kept as it is under 96.
  TRELK_SetMinimumObjectSizePixels(root, 54, 54, 96, 96);
  EXPECT_EQ(root->min_object_x, 54);
  EXPECT_STREQ(Entity(root, "&system-labelInsetPixels;"), "17");  // 54 x 0.33 = 17.82
}

TEST(KitRoot, StartAndTerminateCallbacks) {
  // Static locals can be used in a lambda without a capture, and only a lambda without captures
  // converts to a plain function pointer.
  static int starts, terminates;
  // Statics keep their values when the test is repeated in one process, so they are reset by hand.
  starts = terminates = 0;
  {
    KitHarness kit(
        32, 32, 0, 100, [](TRELK_Root*) { starts++; }, [](TRELK_Root*) { terminates++; });
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(terminates, 0);
    ASSERT_NE(TRELK_UserData_GetPtr(kit.root()), nullptr);
    const auto* block = static_cast<const uint8_t*>(TRELK_UserData_GetPtr(kit.root()));
    // The 100 bytes asked for through the harness arrive zeroed, so a program can rely on its user
    // data starting at null and 0.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], 0);
  }
  // The inner braces end the harness before this check, because terminate is called while the root
  // is being destroyed and not earlier.
  EXPECT_EQ(terminates, 1);
}

TEST(KitRoot, CursorsGoToTheVideoDriver) {
  KitHarness kit(16, 16);
  TRELK_SetCursorWait(kit.root());
  TRELK_SetCursorDrag(kit.root());
  TRELK_SetCursorArrow(kit.root());
  // A null root is ignored: the arrow count below stays at 1.
  TRELK_SetCursorArrow(nullptr);
  EXPECT_EQ(kit.video().cursor_wait, 1);
  EXPECT_EQ(kit.video().cursor_drag, 1);
  EXPECT_EQ(kit.video().cursor_arrow, 1);
}

// The tree is root, a, b, with lone outside it. Depth is the parent's depth plus one, and an
// object without a parent has depth 0 like the root object.
TEST(KitObjects, IdsMasksAndDepth) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  TRELK_Object* a = TRELK_Object_Construct(root, root->root_object);
  TRELK_Object* b = TRELK_Object_Construct(root, a);
  TRELK_Object* lone = TRELK_Object_Construct(root, nullptr);
  EXPECT_EQ(a->id, 0x80000000u);
  EXPECT_EQ(b->id, 0x80000001u);
  EXPECT_EQ(lone->id, 0x80000002u);
  EXPECT_EQ(a->depth, 1);
  EXPECT_EQ(b->depth, 2);
  EXPECT_EQ(lone->depth, 0);
  // Without a parent there is no mask to take over, so lone gets the root mask, yet it does not
  // become usable as the root object is.
  EXPECT_EQ(lone->event_mask, TRELK_EVENTMASK_ROOT);
  EXPECT_EQ(lone->parent, nullptr);
  EXPECT_EQ(a->usable, 1);
  EXPECT_EQ(lone->usable, 0);
  // The root object and the three above; lone counts although it hangs in no tree.
  EXPECT_EQ(root->object_count, 4u);

  // A child of a hidden parent starts hidden.
  TRELK_Object_Hide(root, a);
  TRELK_Object* c = TRELK_Object_Construct(root, a);
  EXPECT_EQ(c->event_mask & TRELK_EVENT_DRAW, 0u);
  // Constructing c had brought the count to 5, so destroying lone returns it to 4.
  TRELK_Object_Destruct(root, lone);
  EXPECT_EQ(root->object_count, 4u);
}

// The tree under form is first with its child inner, then second. inner and second share an id on
// purpose, to pin down the search order.
TEST(KitObjects, FindByIdentifier) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  TRELK_Object* form = TRELK_Object_Construct(root, root->root_object);
  form->id = TRELK_OBJECT_ID("MFrm");
  // The four characters are packed with the first in the highest byte: M is 4D, F is 46, r is 72
  // and m is 6D.
  EXPECT_EQ(form->id, 0x4D46726Du);
  TRELK_Object* first = TRELK_Object_Construct(root, form);
  TRELK_Object* inner = TRELK_Object_Construct(root, first);
  TRELK_Object* second = TRELK_Object_Construct(root, form);
  inner->id = TRELK_OBJECT_ID("LvS1");
  second->id = TRELK_OBJECT_ID("LvS1");

  EXPECT_EQ(TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm")), form);
  EXPECT_EQ(TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("MFrm")), form);  // the top itself
  // Two objects with one id: pre-order meets the deeper one under the first child first.
  EXPECT_EQ(TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("LvS1")), inner);
  // The search covers only the object passed in and what lies below it, so starting at second
  // finds second although inner comes first in the whole tree.
  EXPECT_EQ(TRELK_Object_GetHandle(root, second, TRELK_OBJECT_ID("LvS1")), second);
  EXPECT_EQ(TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("none")), nullptr);
  EXPECT_EQ(TRELK_Object_GetHandle(root, nullptr, 1), nullptr);
  EXPECT_EQ(TRELK_Object_GetHandle(root, root->root_object, 1), root->root_object);

  EXPECT_TRUE(TRELK_Object_Exist(root, form, inner));
  // inner is in the tree, but under first and not under second, so the answer depends on the top
  // that is given.
  EXPECT_FALSE(TRELK_Object_Exist(root, second, inner));
  EXPECT_FALSE(TRELK_Object_Exist(root, nullptr, inner));
  EXPECT_EQ(TRELK_Object_FindParentByType(root, inner, TRELK_TYPE_CANVAS), root->root_object);
  // The climb starts at the object itself, so an object of the wanted type is its own answer and
  // not its parent.
  EXPECT_EQ(TRELK_Object_FindParentByType(root, inner, TRELK_TYPE_OBJECT), inner);
  EXPECT_EQ(TRELK_Object_FindParentByType(root, inner, TRELK_TYPE_FORM), nullptr);
  EXPECT_EQ(TRELK_Object_GetNextSibling(root, first), second);
  EXPECT_EQ(TRELK_Object_GetNextSibling(root, second), nullptr);
  // Null gives 0, an id that none of the objects made here has.
  EXPECT_EQ(TRELK_Object_GetID(root, nullptr), 0u);
  EXPECT_EQ(TRELK_Object_GetID(root, second), TRELK_OBJECT_ID("LvS1"));
}

TEST(KitObjects, HideShowAndUsableReachTheWholeSubtree) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  TRELK_Object* parent = TRELK_Object_Construct(root, root->root_object);
  TRELK_Object* child = TRELK_Object_Construct(root, parent);
  TRELK_Object* grandchild = TRELK_Object_Construct(root, child);

  TRELK_Object_Hide(root, grandchild);  // hidden on its own first
  TRELK_Object_Hide(root, parent);
  for (TRELK_Object* o : {parent, child, grandchild}) EXPECT_EQ(o->event_mask & TRELK_EVENT_DRAW, 0u);
  // Showing the parent also shows grandchild, which had been hidden by itself: the draw bit is the
  // whole state, and nothing remembers who cleared it.
  TRELK_Object_Show(root, parent);
  for (TRELK_Object* o : {parent, child, grandchild}) EXPECT_NE(o->event_mask & TRELK_EVENT_DRAW, 0u);

  root->capture_object = grandchild;
  // Input bits go in the whole subtree, and the capture is released because its holder lies inside
  // it. The draw bit is separate, so the object stays visible.
  TRELK_Object_Unusable(root, parent);
  for (TRELK_Object* o : {parent, child, grandchild}) EXPECT_EQ(o->event_mask & TRELK_EVENTMASK_INPUT, 0u);
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_NE(parent->event_mask & TRELK_EVENT_DRAW, 0u);
  // Usable works downwards only. The child takes input again while its parent still does not.
  TRELK_Object_Usable(root, child);
  EXPECT_EQ(child->event_mask & TRELK_EVENTMASK_INPUT, TRELK_EVENTMASK_INPUT);
  EXPECT_EQ(parent->event_mask & TRELK_EVENTMASK_INPUT, 0u);

  // A capture object outside the subtree stays.
  TRELK_Object* other = TRELK_Object_Construct(root, root->root_object);
  root->capture_object = other;
  TRELK_Object_Unusable(root, parent);
  EXPECT_EQ(root->capture_object, other);
  // Null objects are accepted by both calls.
  TRELK_Object_Hide(root, nullptr);
  TRELK_Object_Unusable(root, nullptr);
}

// Puts a reference to focus in every place checked below: the actionables table, the three root
// pointers, a quick key and the event queue. Destroying it must clear these without disturbing
// entries that belong to receiver.
TEST(KitObjects, DestructClearsEveryReference) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  Deliveries().clear();
  TRELK_Object* receiver = MakeObject(root, root->root_object, RecordingHandler);
  TRELK_Object* focus = TRELK_Object_Construct(root, root->root_object);
  // The link runs both ways, the slot number in the object and the object in the table, so both
  // sides are set by hand.
  focus->actionable_slot = 3;
  root->actionables[3] = focus;
  root->focus_object = focus;
  root->capture_object = focus;
  root->active_object = focus;
  TRELK_QuickKey entry = {'4', focus};
  __TRELK_LinkedList_Node_AttachCopyAppend(root, &root->quick_keys, &entry, sizeof entry);
  TRELK_QuickKey other = {'6', receiver};
  __TRELK_LinkedList_Node_AttachCopyAppend(root, &root->quick_keys, &other, sizeof other);

  // Each of the three queued events tests a different case: focus as event data, focus as target,
  // and focus as data of a type whose data is not treated as an object.
  TRELK_Event activate = TRELK_Event_Make(receiver, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
  activate.data.object = focus;
  TRELK_Event_Enqueue(root, &activate);
  TRELK_Event draw = TRELK_Event_Make(focus, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
  TRELK_Event tick = TRELK_Event_Make(receiver, TRELK_MODE_DOWN, TRELK_EVENT_TICK);
  tick.data.object = focus;  // not an object-data type: left alone
  TRELK_Event_Enqueue(root, &tick);

  TRELK_Object_Destruct(root, focus);
  EXPECT_EQ(root->focus_object, nullptr);
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_EQ(root->active_object, nullptr);
  EXPECT_EQ(root->actionables[3], nullptr);
  // The draw event stays queued with its target cleared, so the events behind it keep their
  // positions. Positions count from 0, with activate at the front because the harness left the
  // queue empty.
  EXPECT_EQ(TRELK_Event_Pending(root, 1)->target, nullptr);
  // Only the pointer value is compared. The object is gone by now and must not be read through it.
  EXPECT_EQ(TRELK_Event_Pending(root, 2)->data.object, static_cast<void*>(focus));
  ASSERT_EQ(TRELK_LinkedList_Count(root->quick_keys), 1u);
  EXPECT_EQ(static_cast<TRELK_QuickKey*>(root->quick_keys->payload)->object, receiver);

  kit.Run();
  // The activate event is still dispatched, with null data.
  ASSERT_EQ(Deliveries().size(), 2u);
  EXPECT_EQ(Deliveries()[0].type, TRELK_EVENT_ACTIVATE);
  EXPECT_EQ(Deliveries()[0].data.object, nullptr);
  EXPECT_EQ(Deliveries()[1].type, TRELK_EVENT_TICK);
}

TEST(KitObjects, DestructUnlinksAndTakesLiveChildrenFirst) {
  KitHarness kit(64, 64);
  TRELK_Root* root = kit.root();
  Deliveries().clear();
  TRELK_Object* panel = MakeObject(root, root->root_object, RecordingHandler);
  TRELK_Object* child = MakeObject(root, panel, RecordingHandler);
  TRELK_Object* grandchild = MakeObject(root, child, RecordingHandler);
  TRELK_Object_Construct(root, panel);  // no handler at all
  // The ids are copied before the destruction, since the objects cannot be asked afterwards. panel
  // is left out although it has the same handler: the recorded destroy events are those of the
  // children taken down with it.
  std::vector<uint32_t> expected = {grandchild->id, child->id};
  uint32_t before = root->object_count;
  TRELK_Object_Destruct(root, panel);
  // panel, child, grandchild and the object without a handler, which is counted down like the
  // others.
  EXPECT_EQ(root->object_count, before - 4);
  EXPECT_EQ(root->root_object->children, nullptr);
  // Children first: the grandchild got its destroy event before the child.
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DESTROY), expected);
}

// Coordinates are fractions of the screen in units of 1/32768. On 1000 x 600, x = 16384 gives 500,
// y = 8192 gives 150, w = 8192 gives 250 and h = 16384 gives 300.
TEST(KitObjects, PixelGeometry) {
  KitHarness kit(1000, 600);
  TRELK_Root* root = kit.root();
  TRELK_Object* o = TRELK_Object_Construct(root, root->root_object);
  o->x = 16384;
  o->y = 8192;
  o->w = 8192;
  o->h = 16384;
  int32_t x = -1, y = -1, w = -1, h = -1;
  TRELK_Object_GetDimensionsAndXYPixels(root, o, &x, &y, &w, &h);
  EXPECT_EQ(x, 500);
  EXPECT_EQ(y, 150);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 300);
  // Outputs the caller does not want may be null; here only the height is asked for.
  TRELK_Object_GetDimensionsAndXYPixels(root, o, nullptr, nullptr, nullptr, &h);
  EXPECT_EQ(TRELK_Object_GetWidthPixels(root, o), 250);
  EXPECT_EQ(TRELK_Object_GetHeightPixels(root, o), 300);
}

TEST(KitObjects, HitTestExcludesRightAndBottomEdges) {
  // The screen is 100 x 100, so 16384 is 50 pixels. An object from 0 with that width holds pixels
  // 0 to 49, and its right neighbour starts at 50, so no pixel belongs to both. A width of 300 is
  // 300 x 100 / 32768, less than one pixel, and is hit nowhere, not even at its own corner.
  struct Case {
    int32_t x, y, w, h, px, py;
    bool inside;
  } cases[] = {
      {0, 0, 16384, 16384, 0, 0, true},      {0, 0, 16384, 16384, 49, 49, true},
      {0, 0, 16384, 16384, 50, 10, false},   {0, 0, 16384, 16384, 10, 50, false},
      {16384, 0, 16384, 32768, 50, 0, true}, {16384, 0, 16384, 32768, 49, 0, false},
      {0, 0, 300, 32768, 0, 0, false},  // narrower than one pixel
      {0, 0, 32768, 300, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TRELK_Coord_IsInObject(100, 100, c.x, c.y, c.w, c.h, c.px, c.py), c.inside)
        << c.x << "," << c.w << " at " << c.px << "," << c.py;
}

TEST(KitObjects, NavigationIds) {
  KitHarness kit(16, 16);
  TRELK_Object* o = TRELK_Object_Construct(kit.root(), kit.top());
  TRELK_Navigation_SetObjectID_Up(kit.root(), o, 1);
  TRELK_Navigation_SetObjectID_Down(kit.root(), o, 2);
  TRELK_Navigation_SetObjectID_Left(kit.root(), o, 3);
  TRELK_Navigation_SetObjectID_Right(kit.root(), o, 4);
  TRELK_Navigation_SetObjectID_Right(kit.root(), nullptr, 4);
  // Each direction takes its own decimal digit, 1 + 20 + 300 + 4000, so two swapped setters would
  // change the sum. The call with a null object has no effect on it.
  EXPECT_EQ(o->nav_up + o->nav_down * 10 + o->nav_left * 100 + o->nav_right * 1000, 4321u);
}

using KitFatalDeathTest = ::testing::Test;

// The block runs in a child process, which is expected to end with exit code 1. The line it prints
// at 65536 shows that the limit was not hit too early; the loop starts at 1 because the root
// object already takes one place.
TEST_F(KitFatalDeathTest, TooManyObjectsEndsTheProcess) {
  EXPECT_EXIT(
      {
        KitHarness kit(16, 16);
        // 65536 objects may live at once (the root object is one of them).
        for (uint32_t i = 1; i < TRELK_MAX_OBJECTS; ++i) TRELK_Object_Construct(kit.root(), nullptr);
        std::fprintf(stderr, "alive at %u\n", kit.root()->object_count);
        TRELK_Object_Construct(kit.root(), nullptr);
      },
      ::testing::ExitedWithCode(1), "alive at 65536\nTRELK: too many objects");
}

}  // namespace

namespace {

// The program's own way: mount "resources" from the working directory.
TEST(KitRoot, ConstructMountsTheContainerInTheWorkingDirectory) {
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which returns from the test on failure and would otherwise leave later tests in the data
  // directory.
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(VELMORA_DATA_DIR);
  HOST_Kernel_Construct(nullptr);
  TRELK_Root* root = TRELK_Construct(nullptr, nullptr, 16);
  std::filesystem::current_path(here);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->resources, nullptr);
  EXPECT_NE(root->resources->vdisk, nullptr);
  EXPECT_EQ(root->screen_width, 0);  // no video driver: an empty screen
  // With a screen height of 0 the computed size would be 0, and it is raised to 1.
  EXPECT_EQ(root->min_object_x, 1);
  // The root goes before the kernel it was built on, the same order the harness uses.
  TRELK_Destruct(root);
  HOST_Kernel_Destruct();
}

// The other harness tests do not check the container. This one fails when the build's container
// could not be opened.
TEST(KitRoot, HarnessRootHoldsTheBuildsContainer) {
  KitHarness kit(16, 16);
  ASSERT_NE(kit.root()->resources, nullptr);
}

}  // namespace
