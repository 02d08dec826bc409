/*
 * Checks how pointer codes turn into pen and key events, and how the minimum object size follows
 * the screen. The event handler works on the globals g_hTRELK and g_oldPointerZ, so its tests set
 * these before sending events. The transition rule and the size rule are checked from tables.
 */
#include "app/startup/startup.h"
#include "app_fixture.h"

namespace {

TEST(PointerTransition, ButtonCodesBecomePenEvents) {
  struct Case {
    // Type 0 means no event, yet the state may still change: previous 1 with z 2 reports nothing
    // and leaves 2.
    int32_t previous, z, type, next;
  } cases[] = {
      {0, 1, TRELK_EVENT_PENDOWN, 1},
      {0, 3, TRELK_EVENT_PENDOWN, 3},
      {1, -1, TRELK_EVENT_PENUP, 0},
      {1, 0, TRELK_EVENT_PENUP, 0},
      {1, 1, TRELK_EVENT_PENMOVE, 1},
      {1, 2, 0, 2},
      {0, 0, 0, 0},
      {0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a call that leaves next unwritten fails.
    int32_t next = 99;
    EXPECT_EQ(Application_PointerTransition(c.previous, c.z, &next), c.type) << c.previous << " " << c.z;
    EXPECT_EQ(next, c.next);
  }
}

using ApplicationEvents = apptest::ShellTest;

// A right-button press is a pen down and then the key 'b' (Before/After).
TEST_F(ApplicationEvents, RightClickQueuesTheBeforeAfterKey) {
  g_hTRELK = root();
  g_oldPointerZ = 0;
  HOST_AppEvent e{};
  e.type = HOST_AppEvent_Input;
  e.input.device = HOST_Input_Pointer;
  e.input.pointer = {10, 20, HOST_Button_Right};
  EXPECT_EQ(Application_EventHandler(&e), 0);
  ASSERT_EQ(root()->queue->pending, 1u);
  TRELK_Event* key = TRELK_Event_Pending(root(), 0);
  EXPECT_EQ(key->type, TRELK_EVENT_KEY);
  EXPECT_EQ(key->data.key, uint32_t('b'));
  // Empties the queue; the key counted above would otherwise spoil the zero check below.
  kit.Run();
  // Moves without a button and releases make no events beyond the pen up.
  e.input.pointer = {12, 22, -HOST_Button_Right};
  Application_EventHandler(&e);
  e.input.pointer = {14, 24, 0};
  Application_EventHandler(&e);
  EXPECT_EQ(root()->queue->pending, 0u);
  EXPECT_EQ(g_oldPointerZ, 0);
}

// A close request without a root answers with the terminate flag and asks nothing.
TEST(ApplicationEventsNoRoot, CloseWithoutRoot) {
  TRELK_Root* saved = g_hTRELK;
  g_hTRELK = nullptr;
  HOST_AppEvent e{};
  e.type = HOST_AppEvent_Close;
  EXPECT_EQ(Application_EventHandler(&e), 0);
  e.type = HOST_AppEvent_Tick;
  EXPECT_EQ(Application_EventHandler(&e), 0);
  // Put back because the global outlives this test.
  g_hTRELK = saved;
}

TEST_F(ApplicationEvents, MinimumObjectSizeRule) {
  struct Case {
    int32_t w, h;
    bool highdpi;
    int32_t size;
  } cases[] = {{1280, 1024, false, 48}, {640, 480, false, 25}, {1280, 1024, true, 51}, {3840, 2160, true, 96}};
  for (const Case& c : cases) {
    // The rule gets only the root and the flag, so the screen must be resized first.
    kit.Resize(c.w, c.h);
    Application_Velmora_MinimumObjectSize(root(), c.highdpi);
    EXPECT_EQ(root()->min_object_x, c.size) << c.w << "x" << c.h << (c.highdpi ? " highdpi" : "");
  }
}

}  // namespace
