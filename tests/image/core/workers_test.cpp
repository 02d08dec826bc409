// The worker frame called from one of its own workers: the inner operation's
// bands run on that worker, in order, and the outer call still ends. Called
// on the window's thread while a job's workers run, a pass ends without them.
// The items a pass hands out one at a time are each taken once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/kernel.h"
#include "image/core/util.h"
#include "image/core/workers.h"
#include "refused_allocation.h"

namespace {

struct Inner {
  std::vector<int>* rows;
  std::thread::id* seen;
  bool* sameThread;
  int32_t firstRow;
  int32_t endRow;
};

void InnerBand(void* record) {
  const Inner* job = static_cast<const Inner*>(record);
  if (std::this_thread::get_id() != *job->seen) *job->sameThread = false;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) ++(*job->rows)[size_t(y)];
}

struct Outer {
  std::vector<int> rows;
  std::thread::id thread;
  bool sameThread = true;
  int32_t index;
};

void OuterRecord(void* record) {
  Outer* job = static_cast<Outer*>(record);
  job->thread = std::this_thread::get_id();
  Inner inner[5];
  inner[0] = Inner{&job->rows, &job->thread, &job->sameThread, 0, 0};
  Velmora_VIB_Workers_RunBands(InnerBand, inner, 5, 37, &Inner::firstRow, &Inner::endRow);
}

// A job whose two workers hold their pass until released (or 60 s pass).
std::atomic<bool> gRelease{false};
std::atomic<int> gHolding{0};
std::atomic<int> gReleased{0};

void HoldUntilReleased(void*) {
  gHolding.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gRelease.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (gRelease.load()) gReleased.fetch_add(1);
}

void HoldingJob(void*) {
  char records[2];
  Velmora_VIB_Workers_Run(HoldUntilReleased, records, 1, 2);
}

void RecordThread(void* record) { *static_cast<std::thread::id*>(record) = std::this_thread::get_id(); }

// Waits (at most 60 s) until done() holds.
template <typename Done>
bool WaitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace

TEST(Workers, APassOnTheWindowsThreadWhileAJobsWorkersRunEndsWithoutThem) {
  gRelease = false;
  gHolding = 0;
  gReleased = 0;
  HOST_Kernel_NonUIThread_Do(HoldingJob, nullptr);
  ASSERT_TRUE(WaitFor([] { return gHolding.load() == 2; }));
  EXPECT_FALSE(Velmora_VIB_Workers_StartWithoutWaiting());
  std::thread::id ran[3];
  Velmora_VIB_Workers_Run(RecordThread, ran, sizeof(std::thread::id), 3);
  // Only now may the job's workers end: a pass that waited for them would
  // have returned after their 60 s, with nothing released.
  gRelease = true;
  for (const std::thread::id& id : ran) EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_TRUE(WaitFor([] { return HOST_Kernel_IsNonUIThreadRunning() == 0; }));
  EXPECT_EQ(gReleased.load(), 2);
  HOST_Kernel_IsNonUIThreadFinished();  // read, for the tests after this one
  EXPECT_TRUE(Velmora_VIB_Workers_StartWithoutWaiting());
}

TEST(Workers, AnOperationCalledOnAWorkerRunsItsBandsThere) {
  Outer outer[4];
  for (Outer& o : outer) o.rows.assign(37, 0);
  Velmora_VIB_Workers_Run(OuterRecord, outer, sizeof(Outer), 4);
  for (const Outer& o : outer) {
    EXPECT_EQ(o.rows, std::vector<int>(37, 1));
    EXPECT_TRUE(o.sameThread);
  }
}

TEST(Workers, TheCountIsTheOverrideThenTheAssumedProcessorsThenTheOnlineOnes) {
  Velmora_VIB_Workers_AssumeProcessors(3);
  EXPECT_EQ(Velmora_VIB_Workers_Count(), 3);
  Velmora_VIB_Workers_OverrideCount(5);
  EXPECT_EQ(Velmora_VIB_Workers_Count(), 5);
  Velmora_VIB_Workers_OverrideCount(0);
  EXPECT_EQ(Velmora_VIB_Workers_Count(), 3);
  Velmora_VIB_Workers_AssumeProcessors(0);
  EXPECT_EQ(Velmora_VIB_Workers_Count(), Velmora_Util_GetNumCores());
  // As the test programs start (tests/test_workers.cpp).
  if (const char* n = std::getenv("VELMORA_TEST_WORKERS")) Velmora_VIB_Workers_AssumeProcessors(std::atoi(n));
}

// Every item is taken once, by a worker below the count asked for, and a
// worker whose body says stop takes no more.
TEST(Workers, ItemsAreEachTakenOnceAndAStoppedWorkerTakesNoMore) {
  for (int32_t workers : {1, 3, 8}) {
    Velmora_VIB_Workers_OverrideCount(workers);
    for (int32_t limit : {0, 2}) {
      std::vector<std::atomic<int32_t>> taken(1000);
      std::atomic<int32_t> highest{-1};
      Velmora_VIB_Workers_ForItems(
          1000,
          [&](int32_t worker, int32_t item) {
            taken[size_t(item)]++;
            int32_t h = highest.load();
            while (worker > h && !highest.compare_exchange_weak(h, worker)) {
            }
            return true;
          },
          limit);
      for (const auto& t : taken) EXPECT_EQ(t.load(), 1);
      EXPECT_LT(highest.load(), limit > 0 ? std::min(limit, workers) : workers);
    }
    std::atomic<int32_t> calls{0};
    Velmora_VIB_Workers_ForItems(1000, [&](int32_t, int32_t) {
      calls++;
      return false;
    });
    EXPECT_LE(calls.load(), workers);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

namespace {

// A record whose worker fails to allocate when it is the marked one.
struct Failing {
  std::atomic<int>* ran;
  int32_t index, failing;
};

void FailOrCount(void* record) {
  const Failing* job = static_cast<const Failing*>(record);
  if (job->index == job->failing) {
    Velmora_VIB* image = Velmora_VIB_New(65536, 65536);  // past the 32-bit plane index: always refused
    Velmora_VIB_Free(image);
  }
  job->ran->fetch_add(1);
}

void PassWithAFailingWorker(void* record) {
  Failing jobs[4];
  jobs[0] = *static_cast<const Failing*>(record);
  Velmora_VIB_Workers_RunIndexed(FailOrCount, jobs, 4, &Failing::index);
}

}  // namespace

// In a give-up scope a worker's failed allocation ends only its own record;
// once every worker has ended, the thread that started the pass gets the
// failure (also through a pass started on a worker), and the frame serves
// the next pass as before. Out of the scope the process ends.
TEST(Workers, AFailedAllocationInAGiveUpScopeReachesThePassesStarter) {
  EXPECT_FALSE(Velmora_VIB_GivesUp());
  for (int32_t failing : {0, 2}) {
    SCOPED_TRACE(failing);
    std::atomic<int> ran{0};
    Failing jobs[3];
    jobs[0] = Failing{&ran, 0, failing};
    {
      const Velmora_VIB_GiveUpScope scope;
      EXPECT_TRUE(Velmora_VIB_GivesUp());
      EXPECT_THROW(Velmora_VIB_Workers_RunIndexed(FailOrCount, jobs, 3, &Failing::index), Velmora_VIB_OutOfMemoryError);
    }
    EXPECT_FALSE(Velmora_VIB_GivesUp());
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);
  }
  std::atomic<int> ran{0};
  Failing outer[2];
  outer[0] = Failing{&ran, 0, 3};
  {
    const Velmora_VIB_GiveUpScope scope;
    EXPECT_THROW(Velmora_VIB_Workers_RunIndexed(PassWithAFailingWorker, outer, 2, &Failing::index),
                 Velmora_VIB_OutOfMemoryError);
  }
  EXPECT_EQ(ran.load(), 6);
  std::thread::id ids[3];
  Velmora_VIB_Workers_Run(RecordThread, ids, sizeof(std::thread::id), 3);
  for (const std::thread::id& id : ids) EXPECT_NE(id, std::thread::id());
  Failing alone[2];
  alone[0] = Failing{&ran, 0, 1};
  EXPECT_EXIT((setenv("PATH", "", 1), Velmora_VIB_Workers_RunIndexed(FailOrCount, alone, 2, &Failing::index)),
              testing::ExitedWithCode(1), "Out of memory");
}

// A band or item pass whose own records cannot be had does not give up over
// them: its rows run on the calling thread as one band, its items there as
// worker 0's, each once, in a give-up scope too.
TEST(Workers, APassWithoutRoomForItsRecordsRunsOnTheCallingThread) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  Velmora_VIB_Workers_OverrideCount(4);
  const std::thread::id self = std::this_thread::get_id();
  const Velmora_VIB_GiveUpScope scope;
  std::vector<int32_t> rows(37, 0);
  std::vector<std::thread::id> where;
  velmora_test::RefuseAllocationAfter(0);
  EXPECT_NO_THROW(Velmora_VIB_Workers_ForBands(37, [&](int32_t first, int32_t end) {
    where.push_back(std::this_thread::get_id());
    for (int32_t y = first; y < end; ++y) rows[size_t(y)]++;
  }));
  EXPECT_LT(velmora_test::RefuseAllocationAfter(-1), 0) << "the records' allocation was not refused";
  EXPECT_EQ(where, std::vector<std::thread::id>{self});
  for (int32_t r : rows) EXPECT_EQ(r, 1);
  std::vector<int32_t> items(20, 0);
  int32_t highest = -1;
  velmora_test::RefuseAllocationAfter(0);
  EXPECT_NO_THROW(Velmora_VIB_Workers_ForItems(20, [&](int32_t worker, int32_t item) {
    items[size_t(item)]++;
    highest = std::max(highest, worker);
    return item < 14;
  }));
  EXPECT_LT(velmora_test::RefuseAllocationAfter(-1), 0);
  EXPECT_EQ(highest, 0);
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(items[size_t(k)], k <= 14 ? 1 : 0) << k;
  Velmora_VIB_Workers_OverrideCount(0);
}
