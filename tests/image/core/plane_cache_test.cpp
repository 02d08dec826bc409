// Freed large planes come back for the next plane of about their size, and
// only for that; a cleared plane made from a kept block is zero throughout.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/core/plane_cache.h"
#include "image/core/vib.h"
#include "image/core/workers.h"

TEST(PlaneCache, AFreedPlaneServesTheNextOfItsSizeOnly) {
#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  Velmora_PlaneCache_Clear();  // planes freed by earlier tests in this process
  // 8 Mi samples: 32 or 64 MiB, well above the 4 MiB floor.
  Velmora_VIB_Sample* a = Velmora_VIB_PlaneAlloc(2048, 4096);
  ASSERT_NE(a, nullptr);
  Velmora_VIB_PlaneFree(a);
  Velmora_VIB_Sample* wider = Velmora_VIB_PlaneAlloc(4096, 4096);     // twice the size: not served by a
  Velmora_VIB_Sample* narrower = Velmora_VIB_PlaneAlloc(1024, 4096);  // half the size: neither
  EXPECT_NE(wider, a);
  EXPECT_NE(narrower, a);
  Velmora_VIB_Sample* same = Velmora_VIB_PlaneAlloc(2048, 4096);
  EXPECT_EQ(same, a);
  same[size_t(2048) * 4096 - 1] = 1;  // the whole plane is there
  EXPECT_EQ(Velmora_PlaneCache_Take(size_t(2048) * 4096 * sizeof(Velmora_VIB_Sample)), nullptr);
  Velmora_VIB_PlaneFree(same);
  Velmora_VIB_PlaneFree(wider);
  Velmora_VIB_PlaneFree(narrower);
  // A block up to 2 MiB larger than asked for (what the huge-page alignment
  // of the large-block allocator may leave) comes back for 6 MB.
  void* roomy = std::malloc(size_t(6000000) + (size_t(2) << 20) - 65536);
  ASSERT_NE(roomy, nullptr);
  ASSERT_TRUE(Velmora_PlaneCache_Keep(roomy));
  EXPECT_EQ(Velmora_PlaneCache_Take(6000000), roomy);
  std::free(roomy);
  // Small blocks are never kept.
  void* small = std::malloc(4096);
  EXPECT_FALSE(Velmora_PlaneCache_Keep(small));
  std::free(small);
#else
  GTEST_SKIP() << "the store keeps nothing in this build";
#endif
}

TEST(PlaneCache, TheOldestBlocksMakeRoomForTheNewest) {
#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  Velmora_PlaneCache_Clear();
  constexpr size_t kMiB = size_t(1) << 20;
  // Seven blocks of far-apart sizes where six fit: the first one goes.
  void* block[7];
  for (int i = 0; i < 7; ++i) {
    block[i] = std::malloc((size_t(4) << i) * kMiB);
    ASSERT_NE(block[i], nullptr);
    ASSERT_TRUE(Velmora_PlaneCache_Keep(block[i]));
  }
  EXPECT_EQ(Velmora_PlaneCache_Take(4 * kMiB), nullptr);
  for (int i = 1; i < 7; ++i) {
    void* back = Velmora_PlaneCache_Take((size_t(4) << i) * kMiB);
    EXPECT_EQ(back, block[i]) << i;
    std::free(back);
  }
  // Over the byte limit: the older block goes, the newer stays.
  void* older = std::malloc(500 * kMiB);
  void* newer = std::malloc(300 * kMiB);
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(Velmora_PlaneCache_Keep(older));
  ASSERT_TRUE(Velmora_PlaneCache_Keep(newer));
  EXPECT_EQ(Velmora_PlaneCache_Take(500 * kMiB), nullptr);
  EXPECT_EQ(Velmora_PlaneCache_Take(300 * kMiB), newer);
  std::free(newer);
  // A block larger than the whole store is not kept; Clear empties it.
  void* huge = std::malloc(800 * kMiB);
  ASSERT_NE(huge, nullptr);
  EXPECT_FALSE(Velmora_PlaneCache_Keep(huge));
  std::free(huge);
  void* last = std::malloc(8 * kMiB);
  ASSERT_TRUE(Velmora_PlaneCache_Keep(last));
  Velmora_PlaneCache_Clear();
  EXPECT_EQ(Velmora_PlaneCache_Take(8 * kMiB), nullptr);
#else
  GTEST_SKIP() << "the store keeps nothing in this build";
#endif
}

TEST(PlaneCache, ACleanPlaneMadeFromAKeptBlockIsZeroInEveryBand) {
  // Odd geometry past the banded size; the block it reuses was left dirty.
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(1031, 1033);
  for (int32_t workers : {1, 3, 8}) {
    Velmora_VIB_Workers_OverrideCount(workers);
    Velmora_VIB_Sample* dirty = Velmora_VIB_PlaneNew(image);
    const size_t n = Velmora_VIB_PlaneSamples(image);
    for (size_t i = 0; i < n; ++i) dirty[i] = Velmora_VIB_Sample(i % 977) - 400;
    Velmora_VIB_PlaneFree(dirty);
    Velmora_VIB_Sample* plane = Velmora_VIB_PlaneNewZero(image);
    size_t nonZero = 0;
    for (size_t i = 0; i < n; ++i) nonZero += plane[i] != 0;
    EXPECT_EQ(nonZero, 0u) << workers << " workers";
    Velmora_VIB_PlaneFree(plane);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(image);
}
