// The worker frame called from one of its own workers: the inner operation's
// bands run on that worker, in order, and the outer call still ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image/core/workers.h"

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

}  // namespace

TEST(Workers, AnOperationCalledOnAWorkerRunsItsBandsThere) {
  Outer outer[4];
  for (Outer& o : outer) o.rows.assign(37, 0);
  Velmora_VIB_Workers_Run(OuterRecord, outer, sizeof(Outer), 4);
  for (const Outer& o : outer) {
    EXPECT_EQ(o.rows, std::vector<int>(37, 1));
    EXPECT_TRUE(o.sameThread);
  }
}
