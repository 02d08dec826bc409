// The background job, the worker threads and the one mutex.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/kernel.h"
#include "thread_start.h"

namespace {

std::atomic<int> gRan{0};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Worker(void* argument) {
  SleepMs(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  gRan.fetch_add(HOST_Kernel_IsOnNonUIThread() == 0 ? 1 : 1000);
}

std::atomic<bool> gRelease{false};
void HeldJob(void*) {
  while (!gRelease.load()) SleepMs(1);
  gRan.fetch_add(1);
}

void WaitForJobEnd() {
  while (HOST_Kernel_IsNonUIThreadRunning()) SleepMs(1);
}

}  // namespace

TEST(HostThreads, WaitWithoutWorkersReturnsAtOnce) {
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);
  const auto start = std::chrono::steady_clock::now();
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  // Nothing to wait for: no sleep or poll interval, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(HostThreads, WaitReturnsAfterTheSlowestWorker) {
  gRan = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int ms : {5, 120, 1, 30}) HOST_Kernel_Thread_Do(Worker, reinterpret_cast<void*>(intptr_t(ms)));
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  EXPECT_EQ(gRan.load(), 4);
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST(HostThreads, ManyShortWorkersAreAllAwaited) {
  gRan = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i) HOST_Kernel_Thread_Do(Worker, nullptr);
    HOST_Kernel_Thread_WaitForAllThreadsToFinish();
    ASSERT_EQ(gRan.load(), 8 * (round + 1));
  }
}

namespace {

// Workers run on stacks the threads layer keeps and hands out again: each
// pass's workers fill megabytes of their stacks (a small or shared stack
// would fault or mix the patterns) on stacks that earlier passes used.
void DeepWorker(void* argument) {
  constexpr size_t kBytes = size_t(3) << 20;
  volatile unsigned char deep[kBytes];
  const unsigned char mark = static_cast<unsigned char>(reinterpret_cast<intptr_t>(argument));
  for (size_t i = 0; i < kBytes; i += 4096) deep[i] = mark;
  std::this_thread::yield();
  bool same = true;
  for (size_t i = 0; i < kBytes; i += 4096) same &= deep[i] == mark;
  if (same) gRan.fetch_add(1);
}

}  // namespace

TEST(HostThreads, PassesOfWorkersUseFullStacksAgain) {
  gRan = 0;
  for (int pass = 0; pass < 6; ++pass) {
    for (intptr_t i = 0; i < 6; ++i) HOST_Kernel_Thread_Do(DeepWorker, reinterpret_cast<void*>(pass * 6 + i + 1));
    HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  }
  EXPECT_EQ(gRan.load(), 36);
}

TEST(HostThreads, BackgroundJobRefusesASecondJobAndReportsItsEndOnce) {
  gRan = 0;
  gRelease = false;
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 0);
  HOST_Kernel_NonUIThread_Do(HeldJob, nullptr);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadRunning(), 1);
  HOST_Kernel_NonUIThread_Do(HeldJob, nullptr);  // refused: one job at a time
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 0);
  gRelease = true;
  WaitForJobEnd();
  EXPECT_EQ(gRan.load(), 1);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 1);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 0);

  // A new job may start before the previous end was read.
  HOST_Kernel_NonUIThread_Do(HeldJob, nullptr);
  WaitForJobEnd();
  EXPECT_EQ(gRan.load(), 2);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 1);

  HOST_Kernel_SetNonUIThreadFinished();
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 1);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 0);
}

TEST(HostThreads, JobStartsWorkersAndWaitsForThem) {
  gRan = 0;
  HOST_Kernel_NonUIThread_Do(
      [](void*) {
        for (int i = 0; i < 4; ++i) HOST_Kernel_Thread_Do(Worker, reinterpret_cast<void*>(intptr_t(2)));
        HOST_Kernel_Thread_WaitForAllThreadsToFinish();
        HOST_Kernel_Mutex_Lock();
        // The job's thread knows itself; its workers and the loop's thread do not.
        gRan.fetch_add(HOST_Kernel_IsOnNonUIThread() == 1 ? 100 : 1000);
        HOST_Kernel_Mutex_Unlock();
      },
      nullptr);
  EXPECT_EQ(HOST_Kernel_IsOnNonUIThread(), 0);
  WaitForJobEnd();
  EXPECT_EQ(gRan.load(), 104);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 1);
}

namespace {

std::atomic<int> gHeldStarted{0};
void HeldWorker(void*) {
  gHeldStarted.fetch_add(1);
  while (!gRelease.load()) SleepMs(1);
  gRan.fetch_add(1);
}

}  // namespace

TEST(HostThreads, TheThreadsOfOnePassServeTheNext) {
  // A first pass of eight workers that all run at once (eight threads).
  gRan = 0;
  gRelease = false;
  gHeldStarted = 0;
  for (int i = 0; i < 8; ++i) HOST_Kernel_Thread_Do(HeldWorker, nullptr);
  while (gHeldStarted.load() < 8) SleepMs(1);
  gRelease = true;
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  const int made = velmora_test::ThreadCreations();
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i) HOST_Kernel_Thread_Do(Worker, reinterpret_cast<void*>(intptr_t(round % 3)));
    HOST_Kernel_Thread_WaitForAllThreadsToFinish();
    ASSERT_EQ(gRan.load(), 8 * (round + 2));
  }
  // Their threads waited for the later passes' workers.
  EXPECT_EQ(velmora_test::ThreadCreations(), made);
}

namespace {

void Pass(int workers) {
  for (int i = 0; i < workers; ++i) HOST_Kernel_Thread_Do(Worker, nullptr);
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
}

}  // namespace

TEST(HostThreads, AForkedChildGivesItsWorkersThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker ends a child of a threaded process that starts a thread";
#endif
  // The parent's threads wait for work, in numbers from 1 to 16; the child
  // has none of them. Its many passes of different sizes hand their workers
  // to the threads the child made. Each fork comes at once after a pass,
  // while the pass's last thread may still hold the lock.
  for (int parent = 1; parent <= 16; parent += 3) {
    for (int child = 0; child < 3; ++child) {
      gRan = 0;
      Pass(parent);
      EXPECT_EXIT(
          {
            gRan = 0;
            int expected = 0;
            for (int pass = 0; pass < 100; ++pass) {
              const int workers = 1 + (pass * 7 + child) % 9;
              Pass(workers);
              expected += workers;
            }
            _exit(gRan.load() == expected ? 3 : 4);
          },
          ::testing::ExitedWithCode(3), "");
      ASSERT_EQ(gRan.load(), parent);
    }
  }
  Pass(4);
  EXPECT_EQ(gRan.load(), 20);
}

TEST(HostThreads, AWorkerWithoutAThreadRunsOnTheCaller) {
  gRan = 0;
  gRelease = false;
  gHeldStarted = 0;
  // The threads of earlier workers wait for new ones: held workers take them
  // all, until one needs a thread of its own; the next worker needs another.
  const int before = velmora_test::ThreadCreations();
  int held = 0;
  while (velmora_test::ThreadCreations() == before) {
    HOST_Kernel_Thread_Do(HeldWorker, nullptr);
    ++held;
  }
  while (gHeldStarted.load() < held) SleepMs(1);
  testing::internal::CaptureStdout();
  velmora_test::FailThreadCreation(true);
  HOST_Kernel_Thread_Do(Worker, nullptr);
  velmora_test::FailThreadCreation(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pthread_create failed with code " + std::to_string(EAGAIN) + "\n");
  EXPECT_EQ(gRan.load(), 1);  // ran before Thread_Do returned
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), held);
  gRelease = true;
  HOST_Kernel_Thread_WaitForAllThreadsToFinish();
  EXPECT_EQ(gRan.load(), 1 + held);
  EXPECT_EQ(HOST_Kernel_Thread_GetNumThreads(), 0);
}

TEST(HostThreads, AJobWithoutAThreadIsRefusedAndTheNextOneStarts) {
  gRan = 0;
  (void)HOST_Kernel_IsNonUIThreadFinished();
  testing::internal::CaptureStdout();
  velmora_test::FailThreadCreation(true);
  const int error = HOST_Kernel_NonUIThread_Do(Worker, nullptr);
  velmora_test::FailThreadCreation(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pthread_create failed with code " + std::to_string(EAGAIN) + "\n");
  EXPECT_EQ(error, EAGAIN);
  // It has not run, is not running and has not ended.
  EXPECT_EQ(gRan.load(), 0);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadRunning(), 0);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 0);
  // The next job starts on a thread of its own.
  EXPECT_EQ(HOST_Kernel_NonUIThread_Do(Worker, nullptr), 0);
  WaitForJobEnd();
  EXPECT_EQ(gRan.load(), 1000);
  EXPECT_EQ(HOST_Kernel_IsNonUIThreadFinished(), 1);
}

TEST(HostThreads, AJobWithoutRoomForItsStackIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
  // A child limits its address space to less than a thread's stack beyond
  // what it holds: the job's thread cannot be made. The child is a fresh run
  // of this program (a forked one would reuse the stacks of the parent's
  // threads, which it has not).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        FILE* status = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!status || std::fscanf(status, "%lu", &pages) != 1) _exit(5);
        std::fclose(status);
        limit.rlim_cur = pages * uint64_t(sysconf(_SC_PAGESIZE)) + (1u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(6);
        const int error = HOST_Kernel_NonUIThread_Do(Worker, nullptr);
        _exit(error != 0 && HOST_Kernel_IsNonUIThreadRunning() == 0 && gRan.load() == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "pthread_create failed with code [0-9]+\n$");
#endif
}
