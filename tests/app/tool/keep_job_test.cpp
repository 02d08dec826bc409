#include <atomic>
#include <chrono>
#include <thread>

#include "app/job/job.h"
#include "app/tool/keep_job.h"
#include "app/undo/undo.h"
#include "app_fixture.h"

namespace {

using KeepJob = apptest::ShellTest;

int g_pendingEnds = 0;
void CountPendingEnd(TRELK_Root*) { ++g_pendingEnds; }

// Keep's commit runs as the job behind the progress popup, which is the
// active form while it runs; the tool's finish follows once, on the window's
// thread, after the job's end has been handled.
TEST_F(KeepJob, CommitRunsAsTheJobAndFinishAfterIt) {
  state()->bReadyForNextUIThread = 1;
  state()->hImage = Velmora_VIB_New(8, 6);
  Velmora_VIB* next = Velmora_VIB_New(8, 6);
  std::atomic<int> onJob{-1};
  int finished = 0;
  bool committedBeforeFinish = false;
  Application_Velmora_Tool_KeepInJob(
      root(),
      [&](Velmora_State* s) {
        onJob = HOST_Kernel_IsOnNonUIThread();
        Application_Velmora_SetUndo(s, next, nullptr, 0);
      },
      [&](TRELK_Root* r) {
        ++finished;
        committedBeforeFinish = Application_Velmora_GetState(r)->hImage == next;
        EXPECT_EQ(HOST_Kernel_IsOnNonUIThread(), 0);
      });
  ASSERT_NE(root()->active_object, nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("Prog"));
  EXPECT_EQ(finished, 0);
  Settle();
  EXPECT_EQ(onJob.load(), 1);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(committedBeforeFinish);
  EXPECT_EQ(state()->hImage, next);
  EXPECT_NE(root()->active_object ? root()->active_object->id : 0, TRELK_OBJECT_ID("Prog"));
  FreeUndo();
}

// While another job's end with a handler of its own is still to be handled,
// no job can start: the commit and the finish run in place, and the pending
// end is handled at the next tick as before.
TEST_F(KeepJob, WithAnotherJobsEndPendingTheCommitRunsInPlace) {
  state()->bReadyForNextUIThread = 1;
  g_pendingEnds = 0;
  Application_Velmora_CommenceNonUIThread(
      root(), [](void*) {}, CountPendingEnd);
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int onJob = -1, finished = 0;
  Application_Velmora_Tool_KeepInJob(
      root(), [&](Velmora_State*) { onJob = HOST_Kernel_IsOnNonUIThread(); }, [&](TRELK_Root*) { ++finished; });
  EXPECT_EQ(onJob, 0);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(g_pendingEnds, 0);
  Settle();
  EXPECT_EQ(g_pendingEnds, 1);
  EXPECT_EQ(finished, 1);
}

// The end of a cancelled job that left only the empty handler (a tool's stop
// replaces the handler) is handled first, and the commit still runs as a job.
TEST_F(KeepJob, AnEmptyPendingEndIsHandledFirst) {
  state()->bReadyForNextUIThread = 1;
  Application_Velmora_CommenceNonUIThread(
      root(), [](void*) {}, Application_Velmora_EmptyNonUIThreadReturnHandler);
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> onJob{-1};
  int finished = 0;
  Application_Velmora_Tool_KeepInJob(
      root(), [&](Velmora_State*) { onJob = HOST_Kernel_IsOnNonUIThread(); }, [&](TRELK_Root*) { ++finished; });
  EXPECT_EQ(finished, 0);
  Settle();
  EXPECT_EQ(onJob.load(), 1);
  EXPECT_EQ(finished, 1);
}

}  // namespace
