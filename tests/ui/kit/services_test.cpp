// The kit cache, the fallback allocator, tasks, transitions and the wait cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/mem.h"
#include "kit_harness.h"
#include "reference_picture.h"
#include "test_handlers.h"

namespace {

// The block is 16 bytes whatever size an entry claims, since the cache budget counts the size
// passed to EntryNew. A stored block belongs to the cache; a refused one stays with the caller.
void* Block() { return HOST_Mem_Allocate(16); }

// An entry is found only when key length, key bytes and bucket all agree, and the three failing
// lookups below each change one of them. With length 6 the bytes would still match, so the length
// has to be compared too.
TEST(KitCache, StoresFindsAndDeletes) {
  KitHarness kit(16, 16);
  TRELK_Root* root = kit.root();
  TRELK_Cache* cache = TRELK_Cache_Construct(root, 100);
  const char key[] = "glyph-a";
  void* data = Block();
  EXPECT_EQ(TRELK_Cache_EntryNew(root, cache, 7, key, 0x1205, data, 40), 1);
  EXPECT_EQ(cache->used, 40u);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 7, key, 0x05), data);  // bucket = low 8 bits
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 6, key, 0x05), nullptr);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 7, "glyph-b", 0x05), nullptr);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 7, key, 0x06), nullptr);
  // A binary key without a terminator: keys are compared by the given length and not as strings.
  uint8_t key8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(TRELK_Cache_EntryNew(root, cache, 8, key8, 9, Block(), 10), 1);
  TRELK_Cache_EntryDelete8(root, cache, key8, 9);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 8, key8, 9), nullptr);
  // Deleting takes the bucket in the same form as finding, so 5 reaches the entry stored under
  // 0x1205. With the 10 bytes of the other entry already gone, its 40 bring the total to 0.
  TRELK_Cache_EntryDelete(root, cache, 7, key, 5);
  EXPECT_EQ(cache->used, 0u);
  TRELK_Cache_Destruct(root, cache);
  TRELK_Cache_Destruct(root, nullptr);
}

// The stamps decide who goes. Three hits take bucket 1 from 1 to 4, bucket 3 has 3 and bucket 2
// has 2, so bucket 2 is the lowest although bucket 1 was filled first.
TEST(KitCache, BudgetEvictsTheLeastUsedBucket) {
  KitHarness kit(16, 16);
  TRELK_Root* root = kit.root();
  TRELK_Cache* cache = TRELK_Cache_Construct(root, 100);
  ASSERT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "a", 1, Block(), 30), 1);  // stamp 1
  ASSERT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "b", 2, Block(), 30), 1);  // stamp 2
  ASSERT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "c", 3, Block(), 30), 1);  // stamp 3
  // Hits raise a bucket's stamp: bucket 1 reaches 4 and survives.
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "a", 1), nullptr);
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "a", 1), nullptr);
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "a", 1), nullptr);
  EXPECT_EQ(cache->highest_stamp, 4u);
  // 90 + 10 reaches the budget exactly: refused, and bucket 2 (stamp 2) emptied.
  void* refused = Block();
  // A refused call still evicts, but does not try again by itself. It returns 0 and leaves 90 - 30
  // = 60 in use, so the second attempt below fits with 70.
  EXPECT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "d", 4, refused, 10), 0);
  EXPECT_EQ(cache->used, 60u);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 1, "b", 2), nullptr);
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "a", 1), nullptr);
  // The caller still owns the refused data and stores it later.
  EXPECT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "d", 4, refused, 10), 1);
  EXPECT_EQ(cache->used, 70u);
  TRELK_Cache_Destruct(root, cache);
}

// x goes first into the higher bucket 7 and y later into bucket 3. After one hit both have stamp
// 2, and y is lost, which shows that the bucket number breaks the tie and not the age.
TEST(KitCache, EvictionTieGoesToTheLowestBucket) {
  KitHarness kit(16, 16);
  TRELK_Root* root = kit.root();
  TRELK_Cache* cache = TRELK_Cache_Construct(root, 50);
  ASSERT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "x", 7, Block(), 20), 1);  // stamp 1
  ASSERT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "y", 3, Block(), 20), 1);  // stamp 2
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "x", 7), nullptr);        // stamp 2
  // 40 + 20 is over the budget of 50, so the entry is refused. Passing null leaves the test no
  // block to free afterwards.
  EXPECT_EQ(TRELK_Cache_EntryNew(root, cache, 1, "z", 9, nullptr, 20), 0);
  EXPECT_EQ(TRELK_Cache_EntryFind(root, cache, 1, "y", 3), nullptr);
  EXPECT_NE(TRELK_Cache_EntryFind(root, cache, 1, "x", 7), nullptr);
  TRELK_Cache_Destruct(root, cache);
}

TEST(KitCache, SmartAllocateSucceedingAtOnceQueuesNothing) {
  KitHarness kit(16, 16);
  void* block = TRELK_Mem_SmartAllocate(kit.root(), 64);
  EXPECT_NE(block, nullptr);
  // An empty queue shows that the first attempt succeeded without asking anyone to release memory.
  EXPECT_EQ(kit.root()->queue->pending, 0u);
  HOST_Mem_Free(block);
  // A size of 0 gives null, while a missing root below does not prevent the allocation.
  EXPECT_EQ(TRELK_Mem_SmartAllocate(kit.root(), 0), nullptr);
  void* no_root = TRELK_Mem_SmartAllocate(nullptr, 8);
  EXPECT_NE(no_root, nullptr);
  HOST_Mem_Free(no_root);
}

// Tasks ------------------------------------------------------------------

struct TaskLog {
  std::vector<int32_t> results;  // last_result seen at each call
  int32_t answer = 0;
  // With -1 the countdown never starts, because only a positive value is decremented, and the body
  // returns answer on every call.
  int calls_left = -1;  // answer -4 when it reaches 0
};
// The body receives just the root and its task, so the log it writes to is global. Each test
// resets it before creating its first task.
TaskLog g_log;

// last_result is logged before a new answer is given. The log therefore shows what the kit had
// stored before the call, including the ending mark it sets for the final one.
int32_t TaskBody(TRELK_Root*, TRELK_Task* task) {
  g_log.results.push_back(task->last_result);
  if (g_log.calls_left > 0 && --g_log.calls_left == 0) return TRELK_TASK_DONE;
  return g_log.answer;
}

TEST(KitTasks, LifeCycle) {
  KitHarness kit(16, 16);
  TRELK_Root* root = kit.root();
  g_log = TaskLog();
  g_log.answer = 7;
  // Asks for 12 bytes of zeroed task data and for one call per tick. The body already runs once
  // inside this call, before the task is started.
  TRELK_Task* task = TRELK_Task_New(root, TaskBody, 12, 0);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(g_log.results.size(), 1u);  // called once at once
  EXPECT_EQ(task->last_result, 7);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t*>(task->data)[i], 0);

  TRELK_Task_ExecuteTick(root);  // not running
  EXPECT_EQ(g_log.results.size(), 1u);
  TRELK_Task_Start(root, task);
  // Two ticks are used up by the sleep, and the third one calls the body again.
  TRELK_Task_Sleep(root, task, 2);
  TRELK_Task_ExecuteTick(root);
  TRELK_Task_ExecuteTick(root);
  EXPECT_EQ(g_log.results.size(), 1u);
  TRELK_Task_ExecuteTick(root);
  EXPECT_EQ(g_log.results.size(), 2u);
  TRELK_Task_Pause(root, task);
  TRELK_Task_ExecuteTick(root);
  EXPECT_EQ(g_log.results.size(), 2u);

  // Killing calls the body one last time with the ending mark in last_result and then takes the
  // task off the list, so the pointer is not used after this.
  TRELK_Task_Kill(root, task);
  EXPECT_EQ(g_log.results.back(), TRELK_TASK_ENDING);
  EXPECT_EQ(root->tasks, nullptr);
}

TEST(KitTasks, RunToCompletionAndDoneAndDestruct) {
  KitHarness kit(16, 16);
  TRELK_Root* root = kit.root();
  g_log = TaskLog();
  g_log.calls_left = 5;
  // The final 1 lets the task run to its end within one tick. Creating it makes call 1, and the
  // single tick below makes calls 2 to 5, the fifth answering done.
  TRELK_Task* task = TRELK_Task_New(root, TaskBody, 0, 1);
  TRELK_Task_Start(root, task);
  TRELK_Task_ExecuteTick(root);  // runs until it answers -4, then it is gone
  EXPECT_EQ(g_log.results.size(), 5u);
  EXPECT_EQ(root->tasks, nullptr);

  g_log = TaskLog();
  TRELK_Task* a = TRELK_Task_New(root, TaskBody, 4, 0);
  // A task without a callback is accepted. It is started later and must be skipped by the final
  // calls.
  TRELK_Task* b = TRELK_Task_New(root, nullptr, 0, 0);
  TRELK_Task_Start(root, a);
  a->kill = 1;
  TRELK_Task_ExecuteTick(root);  // killed after its call
  EXPECT_EQ(TRELK_LinkedList_Count(root->tasks), 1u);
  TRELK_Task_Start(root, b);
  TRELK_Task* c = TRELK_Task_New(root, TaskBody, 0, 0);
  TRELK_Task_Start(root, c);
  // Counted after c was created, since creation itself calls the body. Of the two tasks left, b
  // has no callback and only c adds a call.
  size_t calls = g_log.results.size();
  TRELK_Task_Destruct(root);  // the running task with a callback gets a final call
  EXPECT_EQ(g_log.results.size(), calls + 1);
  EXPECT_EQ(g_log.results.back(), TRELK_TASK_ENDING);
  EXPECT_EQ(root->tasks, nullptr);
}

// Transitions ----------------------------------------------------------------

TEST(KitTransitions, InertWithoutARecord) {
  // Start and Stop do nothing until a transition record has been constructed, so drawing keeps
  // going straight to the video buffer.
  KitHarness kit(32, 32);
  TRELK_TransitionFX_Start(kit.root(), 1, 5, nullptr, false);
  TRELK_TransitionFX_Stop(kit.root(), true);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(kit.root()->transition, nullptr);
  EXPECT_EQ(kit.root()->framebuffer, kit.video().pixels.data());
}

TEST(KitTransitions, CrossFadeStepsOnTicks) {
  KitHarness kit(32, 32);
  TRELK_Root* root = kit.root();
  kit.Fill(0x00000000);
  TRELK_TransitionFX_Construct(root);
  TRELK_TransitionFX_Start(root, 1, 4, nullptr, false);
  uint32_t* screen = kit.video().pixels.data();
  ASSERT_NE(root->framebuffer, screen);  // drawing goes off-screen now
  // The new screen is white.
  TRELK_Gfx_DrawFilledRectangle(root, 0, 0, 32, 32, 0, 0xFFFF, 0xFFFF, TRELK_FILL_SOLID, 0);
  EXPECT_EQ(kit.Pixel(5, 5), 0u);

  // Each tick mixes old and new with a weight a out of 256, the new frame getting 255 - a. With a
  // = 192 that is 63 x 0xF8 / 256 = 61, then 123 and 185. White ends at 0xF8 because the five
  // colour bits are only shifted up.
  std::vector<uint32_t> seen;
  for (int tick = 0; tick < 4; ++tick) {
    kit.Tick();
    kit.Run();
    seen.push_back(kit.Pixel(5, 5) & 0xFF);
  }
  // a = remaining x 256 / 4 -> 192, 128, 64, then the final copy.
  EXPECT_EQ(seen, (std::vector<uint32_t>{(63 * 0xF8) >> 8, (127 * 0xF8) >> 8, (191 * 0xF8) >> 8, 0xF8}));
  EXPECT_EQ(root->framebuffer, screen);
  // The record outlives the transition and can be started again; only its off-screen frame is
  // released.
  EXPECT_EQ(root->transition->remaining, 0u);
  EXPECT_EQ(root->transition->new_frame, nullptr);
  EXPECT_EQ(kit.video().blits, 4);
}

TEST(KitTransitions, SlideAndLimitedRectangle) {
  KitHarness kit(40, 20);
  TRELK_Root* root = kit.root();
  kit.Fill(0);
  TRELK_Object* area = MakeObject(root, kit.top());
  area->x = 0;
  area->w = 16384;  // the left 20 pixels
  TRELK_TransitionFX_Construct(root);
  TRELK_TransitionFX_Start(root, 2, 2, area, true);
  // This lands in the off-screen frame, because Start has already moved the drawing there. The
  // visible buffer stays black until the tick.
  TRELK_Gfx_FillFrameBuffer(root, 0x00FFFFFF);
  kit.Tick();
  kit.Run();
  // Shifted right by 20 x 1 / 2 = 10 pixels inside the area; nothing outside it.
  EXPECT_EQ(kit.Pixel(9, 3), 0u);
  EXPECT_EQ(kit.Pixel(10, 3), 0x00FFFFFFu);
  EXPECT_EQ(kit.Pixel(25, 3), 0u);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(kit.Pixel(25, 3), 0x00FFFFFFu);  // the final copy covers everything
  TRELK_TransitionFX_Destruct(root);
  EXPECT_EQ(root->transition, nullptr);
}

TEST(KitTransitions, ResizeStopsWithoutTheFinalFrame) {
  KitHarness kit(20, 20);
  TRELK_Root* root = kit.root();
  TRELK_TransitionFX_Construct(root);
  // Each type gets one tick out of three, so every Start after the first arrives while another
  // transition is still running and has to replace it.
  for (uint32_t type : {3u, 4u, 5u, 6u, 7u}) {
    TRELK_TransitionFX_Start(root, type, 3, nullptr, false);
    kit.Tick();
    kit.Run();
  }
  TRELK_TransitionFX_Start(root, 1, 10, nullptr, false);
  // The video buffer is reallocated at a new size in the middle of a transition. The off-screen
  // frame no longer fits, so it is dropped instead of copied, and drawing returns to the new
  // buffer.
  kit.Resize(30, 10);
  kit.Run();
  EXPECT_EQ(root->framebuffer, kit.video().pixels.data());
  EXPECT_EQ(root->transition->new_frame, nullptr);
}

// Wait cursor --------------------------------------------------------------

TEST(KitWaitCursor, SpinsOnTicksWhileShownAndUsable) {
  KitHarness kit(90, 60);
  TRELK_Root* root = kit.root();
  kit.Fill(0);
  TRELK_Object* cursor = TRELK_WaitCursor_New(root, kit.top());
  auto* record = static_cast<TRELK_WaitCursor*>(cursor->type_data);
  EXPECT_EQ(cursor->type, TRELK_TYPE_WAITCURSOR);
  ASSERT_NE(record->canvas, nullptr);
  EXPECT_EQ(record->canvas->parent, cursor);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(record->phase, 1);
  EXPECT_EQ(kit.video().blits, 1);
  // R = 26, r = 20 around the centre (45, 30): spoke 0 points straight down.
  EXPECT_EQ(kit.Pixel(45, 30), 0u);
  // Distances below the centre: 23 lies between the two radii and is drawn, 28 is beyond the outer
  // one and 18 is inside the inner one.
  EXPECT_NE(kit.Pixel(45, 30 + 23), 0u);
  EXPECT_EQ(kit.Pixel(45, 30 + 28), 0u);
  EXPECT_EQ(kit.Pixel(45, 30 + 18), 0u);
  // Spoke 0 with phase 1: g = (1 x 191 + 191) / 16 + 64 = 87.
  EXPECT_EQ(kit.Pixel565(45, 50), ((87u >> 3) << 11) | ((87u >> 2) << 5) | (87u >> 3));
  // The picture is written before it is compared, so it is there to look at when the comparison
  // fails.
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("wait_cursor.png")));
  EXPECT_TRUE(MatchesReference(kit, "wait_cursor.png"));

  TRELK_Object_Hide(root, cursor);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(record->phase, 1);
  // Shown again first, so that the missing input bits are the only reason left for the phase to
  // stand still.
  TRELK_Object_Show(root, cursor);
  TRELK_Object_Unusable(root, cursor);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(record->phase, 1);
}

}  // namespace
