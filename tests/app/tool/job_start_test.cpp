#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/realtime_run.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"

namespace {

std::atomic<bool> g_release{false};
int g_runs = 0;

// A job that holds until the test lets it end.
void HeldJob(void*) {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void CountRun(TRELK_Root*) { ++g_runs; }

void WaitForJobEnd() {
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using ToolJobs = apptest::ShellTest;

// A change while a run goes (and while its completion is still to come)
// cancels that run and marks a restart; the completion's tail starts the run
// once, and not at all while the tool closes. Without a run nothing is marked.
TEST_F(ToolJobs, ChangeDuringARunRestartsItOnce) {
  uint8_t restart = 0;
  state()->bReadyForNextUIThread = 1;
  EXPECT_FALSE(Application_Velmora_Tool_RestartLater(state(), &restart));
  EXPECT_EQ(restart, 0);

  g_release = false;
  Application_Velmora_CommenceNonUIThread(root(), HeldJob, nullptr);
  EXPECT_TRUE(Application_Velmora_Tool_RestartLater(state(), &restart));
  EXPECT_EQ(restart, 1);
  EXPECT_EQ(state()->bCancelRequested, 1);
  g_release = true;
  WaitForJobEnd();
  // Finished, completion not run yet: still a restart, no new cancel request.
  state()->bCancelRequested = 0;
  restart = 0;
  EXPECT_TRUE(Application_Velmora_Tool_RestartLater(state(), &restart));
  EXPECT_EQ(restart, 1);
  EXPECT_EQ(state()->bCancelRequested, 0);
  Application_Velmora_JobCompletion(root());

  for (bool startAgain : {true, false}) {
    g_runs = 0;
    restart = 1;
    Application_Velmora_Tool_EndRun(root(), nullptr, &restart, startAgain, CountRun);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(g_runs, startAgain ? 1 : 0);
    Application_Velmora_Tool_EndRun(root(), nullptr, &restart, startAgain, CountRun);
    EXPECT_EQ(g_runs, startAgain ? 1 : 0);
  }
}

// A set-up form's Next: no form active, the progress popup up, a stale cancel
// and continuation cleared, the return code set; at the end the popup is gone,
// the code cleared and the popup's Cancel reported once.
TEST_F(ToolJobs, SetupJobBehindTheProgressPopup) {
  TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
  TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
  kit.Run();
  for (bool cancel : {false, true}) {
    state()->bCancelRequested = 1;
    state()->bCancelSeen = 1;
    state()->continuation = CountRun;
    g_release = false;
    Application_Velmora_Tool_StartSetupJob(root(), HeldJob, VELMORA_JOB_SHARP_SETUP_DONE);
    EXPECT_NE(TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Prog")), nullptr);
    EXPECT_EQ(state()->jobReturnCode, VELMORA_JOB_SHARP_SETUP_DONE);
    EXPECT_EQ(state()->continuation, nullptr);
    EXPECT_EQ(state()->bCancelRequested, 0);
    EXPECT_EQ(state()->bCancelSeen, 0);
    if (cancel) state()->bCancelSeen = 1;  // the popup's Cancel
    g_release = true;
    WaitForJobEnd();
    EXPECT_EQ(Application_Velmora_Tool_EndSetupJob(root()), cancel);
    kit.Run();
    EXPECT_EQ(TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Prog")), nullptr);
    EXPECT_EQ(state()->jobReturnCode, VELMORA_JOB_NONE);
    EXPECT_EQ(state()->bCancelSeen, 0);
    EXPECT_FALSE(Application_Velmora_Tool_EndSetupJob(root()));
    state()->nonUIThreadReturnHandler = nullptr;
    Application_Velmora_JobCompletion(root());
  }
}

// A working set beyond what the process can take: each job start shows the
// "Not enough memory" popup and starts nothing (the set-up form stays the
// active one); a set that fits starts the job.
TEST_F(ToolJobs, AWorkingSetThatDoesNotFitStartsNothing) {
  TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
  TRELK_Object* main = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm"));
  const uint64_t huge = 2 * HOST_Kernel_GetAvailableMemory();  // more than the machine has
  const std::function<bool()> starts[] = {
      [&] { return Application_Velmora_Tool_StartRun(root(), nullptr, HeldJob, nullptr, huge); },
      [&] { return Application_Velmora_Tool_StartProgressJob(root(), HeldJob, nullptr, 0, nullptr, huge); },
      [&] { return Application_Velmora_Tool_StartSetupJob(root(), HeldJob, VELMORA_JOB_SHARP_SETUP_DONE, huge); }};
  for (const auto& start : starts) {
    TRELK_Form_SetActiveForm(root(), main);
    kit.Run();
    state()->bReadyForNextUIThread = 1;
    EXPECT_FALSE(start());
    EXPECT_FALSE(HOST_Kernel_IsNonUIThreadRunning());
    EXPECT_EQ(state()->bReadyForNextUIThread, 1);
    EXPECT_EQ(TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Prog")), nullptr);
    ASSERT_NE(root()->active_object, nullptr);
    EXPECT_NE(root()->active_object, main);  // the popup
    EXPECT_EQ(TRELK_Form_GetRecord(root(), root()->active_object)->kind, 1);
    TRELK_Form_DestructForm(root(), root()->active_object);
    kit.Run();
  }
  state()->bReadyForNextUIThread = 1;
  g_release = true;
  EXPECT_TRUE(Application_Velmora_Tool_StartRun(root(), nullptr, HeldJob, nullptr, 0));
  WaitForJobEnd();
  Application_Velmora_JobCompletion(root());
}

}  // namespace
