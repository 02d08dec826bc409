/*
 * Checks how done and total counts become a percentage, and how a progress report passes through
 * the shared state: it fills progressPercent and raises bProgressPosted, and a set
 * bCancelRequested turns the return value non-zero.
 */
#include <chrono>
#include <thread>

#include "app/job/job.h"
#include "app_fixture.h"

namespace {

TEST(ProgressPercent, TableOfCounts) {
  struct Case {
    int32_t done, total, percent;
  } cases[] = {
      {0, 0, 100},
      {5, 0, 100},
      {0, 10, 0},
      {5, 10, 50},
      {10, 10, 100},
      {11, 10, 100},
      {2147483647, 2147483647, 100},
      {50000000, 100000000, 50},
      {2000000000, 2100000000, 95},  // 32-bit products wrap here
      {-5, 10, 0},
      {3, -1, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Application_Velmora_ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(ThreadStatus, PostsOnceUntilShownAndReportsCancel) {
  Velmora_State state{};
  EXPECT_EQ(Application_Velmora_ThreadStatus(&state, 1, 4), 0);
  EXPECT_EQ(state.bProgressPosted, 1);
  EXPECT_EQ(state.progressPercent, 25);
  // A second report while the first waits to be shown is dropped.
  EXPECT_EQ(Application_Velmora_ThreadStatus(&state, 3, 4), 0);
  EXPECT_EQ(state.progressPercent, 25);
  state.bProgressPosted = 0;  // the applet showed it
  // With the flag cleared the next report gets through. A total of 0 counts as finished, so 3 of 0
  // posts 100 instead of dividing by zero.
  EXPECT_EQ(Application_Velmora_ThreadStatus(&state, 3, 0), 0);
  EXPECT_EQ(state.progressPercent, 100);

  state.bCancelRequested = 1;
  EXPECT_NE(Application_Velmora_ThreadStatus(&state, 1, 2), 0);
  EXPECT_EQ(state.bCancelSeen, 1);
  // A null state has no cancel request to report, so the result is 0.
  EXPECT_EQ(Application_Velmora_ThreadStatus(nullptr, 1, 2), 0);
}

}  // namespace
