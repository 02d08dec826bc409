// A thread's row buffers: grown as a vector grows, each thread's own, handed
// back when the thread ends, and a buffer that cannot be had gives the step
// up, on a thread's first use too (where a thread_local vector's destructor
// registration, failing, ends the process).
#include "image/core/thread_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "image/colour/cielab_vector.h"
#include "image/colour/desaturate.h"
#include "image/core/vib.h"
#include "refused_allocation.h"

namespace {

TEST(ThreadScratch, GrowsAsAVectorEachThreadItsOwnAndHandedBackAtTheThreadsEnd) {
  static Velmora_ThreadScratch room;
  int32_t* small = room.Get<int32_t>(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(small[i], 0);
  for (int i = 0; i < 4; ++i) small[i] = i + 1;
  EXPECT_EQ(room.Get<int32_t>(3), small) << "a smaller ask takes the buffer there is";
  const int32_t* grown = room.Get<int32_t>(1000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(grown[i], i + 1) << "growth keeps what was there";
  for (int i = 4; i < 1000; ++i) ASSERT_EQ(grown[i], 0) << "the new part is zero";

  const bool noted = velmora_test::AllocationRefusalsAvailable();
  if (noted) velmora_test::NoteAllocations();
  const int32_t* other = nullptr;
  int heldThere = 0;
  std::thread([&] {
    other = room.Get<int32_t>(8);
    heldThere = Velmora_ThreadScratch_Held();
  }).join();
  EXPECT_NE(other, grown) << "another thread has a buffer of its own";
  EXPECT_EQ(heldThere, 1);
  if (noted) {
    EXPECT_EQ(velmora_test::NotedBlocksLeft(), 0) << "the ended thread's buffer was kept";
  }
}

// Each of the first allocations of a thread's first rows refused in turn,
// in a give-up scope: the rows complete or give up, and the process lives.
TEST(ThreadScratch, ARefusedBufferOnAThreadsFirstRowsGivesUp) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  Velmora_VIB* image = Velmora_VIB_NewRGB(64, 4);
  static Velmora_ThreadScratch room;
  struct Row {
    const char* name;
    void (*rows)(Velmora_VIB* image);
  };
  const Row rows[] = {
      {"the helper", [](Velmora_VIB*) { room.Get<double>(64); }},
      {"desaturate", [](Velmora_VIB* im) { Velmora_VIB_DesaturateRows(im, 0.5, 0.299, 0.114, 0, im->height); }},
  };
  for (const Row& row : rows)
    for (long k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << row.name << ", allocation " << k << " refused");
      bool gaveUp = false;
      std::thread([&] {
        const Velmora_VIB_GiveUpScope scope;
        velmora_test::RefuseAllocationAfter(k);
        try {
          row.rows(image);
        } catch (const Velmora_VIB_OutOfMemoryError&) {
          gaveUp = true;
        }
        velmora_test::RefuseAllocationAfter(-1);
      }).join();
      if (row.rows == rows[0].rows && k == 0) {
        EXPECT_TRUE(gaveUp);
      }
    }
  // Desaturate's rows take a buffer where the vector rows run.
  if (!Velmora_VIB_CIELABVectorUsable()) std::printf("desaturate's rows ran without their buffer\n");
  Velmora_VIB_Free(image);
}

}  // namespace
