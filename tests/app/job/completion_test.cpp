#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app_fixture.h"
#include "image/core/workers.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"

namespace {

std::string g_trace;

void Job(void*) {}
void Handler(TRELK_Root*) { g_trace += "handler;"; }
void Continuation(TRELK_Root*) { g_trace += "continuation;"; }
void CodeAction(TRELK_Root*) { g_trace += "code;"; }
// A return handler that starts the next job at once: the continuation waits.
void Restarting(TRELK_Root* root) {
  g_trace += "restart;";
  Application_Velmora_CommenceNonUIThread(root, Job, Handler);
}

void RunJobToEnd(TRELK_Root* root, void (*handler)(TRELK_Root*)) {
  Application_Velmora_CommenceNonUIThread(root, Job, handler);
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using JobCompletion = apptest::ShellTest;

TEST_F(JobCompletion, HandlerOrCodeThenContinuation) {
  struct Case {
    void (*handler)(TRELK_Root*);
    int32_t code;
    const char* trace;
  } cases[] = {
      {Handler, 0, "handler;continuation;"},
      {nullptr, 5, "code;continuation;"},
      {Handler, 5, "handler;continuation;"},  // a handler takes precedence over a code
      {nullptr, 0, "continuation;"},
  };
  g_Velmora_JobReturnCodeActions[5] = CodeAction;
  for (const Case& c : cases) {
    g_trace.clear();
    state()->jobReturnCode = c.code;
    state()->continuation = Continuation;
    state()->bCancelSeen = 1;
    // Nothing happens before the job has finished.
    Application_Velmora_JobCompletion(root());
    EXPECT_EQ(g_trace, "");
    RunJobToEnd(root(), c.handler);
    EXPECT_EQ(state()->bReadyForNextUIThread, 0);
    Application_Velmora_JobCompletion(root());
    EXPECT_EQ(g_trace, c.trace);
    EXPECT_EQ(state()->bReadyForNextUIThread, 1);
    EXPECT_EQ(state()->nonUIThreadReturnHandler, nullptr);
    EXPECT_EQ(state()->continuation, nullptr);
    EXPECT_EQ(state()->bCancelSeen, c.handler ? 0 : 1);
    // The finished flag was consumed: a second tick does nothing.
    Application_Velmora_JobCompletion(root());
    EXPECT_EQ(g_trace, c.trace);
  }
  g_Velmora_JobReturnCodeActions[5] = nullptr;
}

TEST_F(JobCompletion, ContinuationWaitsForTheJobAHandlerStarts) {
  g_trace.clear();
  state()->continuation = Continuation;
  RunJobToEnd(root(), Restarting);
  Application_Velmora_JobCompletion(root());
  EXPECT_EQ(g_trace, "restart;");
  EXPECT_EQ(state()->nonUIThreadReturnHandler, Handler);
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Application_Velmora_JobCompletion(root());
  EXPECT_EQ(g_trace, "restart;handler;continuation;");
}

// A body that allocates more than can be had on a band worker.
void FailingBody(void*) {
  Velmora_VIB_Workers_ForBands(4, [](int32_t, int32_t) { Velmora_VIB_Free(Velmora_VIB_New(65536, 65536)); });
  g_trace += "not reached;";
}
void GivingUpJob(void* state) { Application_Velmora_RunGivingUpOnMemory(FailingBody, state); }
void CancelSeenHandler(TRELK_Root* root) {
  g_trace += Application_Velmora_GetState(root)->bCancelRequested ? "cancelled;" : "not cancelled;";
}

// A job that gives up on a failed allocation ends as a cancelled one: its
// handler runs and sees the cancel, then the "Not enough memory" popup is up
// (once, also after a second such job); the process goes on.
TEST_F(JobCompletion, AJobThatGivesUpOnMemoryEndsCancelledWithTheRefusal) {
  auto refusal = [&] { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Not ")); };
  for (int run = 0; run < 2; ++run) {
    g_trace.clear();
    state()->bCancelRequested = 0;
    Application_Velmora_CommenceNonUIThread(root(), GivingUpJob, CancelSeenHandler);
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Application_Velmora_JobCompletion(root());
    EXPECT_EQ(g_trace, "cancelled;");
    EXPECT_EQ(state()->bJobOutOfMemory, 0);
    EXPECT_NE(refusal(), nullptr);
  }
  // One refusal was up: closed, none is left.
  TRELK_Form_Popup_Close(root(), refusal());
  kit.Run();
  EXPECT_EQ(refusal(), nullptr);
  // A job that does not fail shows nothing.
  state()->bCancelRequested = 0;
  g_trace.clear();
  RunJobToEnd(root(), CancelSeenHandler);
  Application_Velmora_JobCompletion(root());
  EXPECT_EQ(g_trace, "not cancelled;");
  EXPECT_EQ(refusal(), nullptr);
}

std::atomic<int> g_firstRuns{0}, g_secondRuns{0};
std::atomic<bool> g_firstMayEnd{false};
void FirstBody(void*) {
  ++g_firstRuns;
  while (!g_firstMayEnd.load()) std::this_thread::yield();
}
void SecondBody(void*) { ++g_secondRuns; }

// A start while a job ends runs its own body or none, never the body of the
// job before (with its own return handler): the body goes with the start.
// The second start comes at spread moments around the first job's end.
TEST_F(JobCompletion, AStartNeverRunsTheBodyOfTheJobBefore) {
  for (int round = 0; round < 3000; ++round) {
    g_firstRuns = 0, g_secondRuns = 0, g_firstMayEnd = false;
    Application_Velmora_CommenceNonUIThread(root(), FirstBody, Handler);
    while (g_firstRuns.load() == 0) std::this_thread::yield();
    g_firstMayEnd = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(round % 500 * 4);
    while (std::chrono::steady_clock::now() < until) {
    }
    Application_Velmora_CommenceNonUIThread(root(), SecondBody, Handler);
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::yield();
    ASSERT_EQ(g_firstRuns.load(), 1) << "round " << round;
    ASSERT_LE(g_secondRuns.load(), 1) << "round " << round;
    HOST_Kernel_IsNonUIThreadFinished();
  }
  state()->nonUIThreadReturnHandler = nullptr;
  state()->bReadyForNextUIThread = 1;
}

}  // namespace
