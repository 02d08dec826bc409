// Summed-area tables and the exact quotients taken from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/core/summed_area.h"

using namespace bandtest;

// Holds the summed-area table and its quotients to plain integer arithmetic. Windows are taken
// with both corners inclusive, and each must equal a direct loop over the same samples of the
// plane. The two quotient routines, one handed a ready inverse and one not, must agree with C++
// integer division, which truncates toward zero for negative sums as well.
TEST(SummedArea, WindowsEqualDirectSums) {
  Velmora_VIB* image = Random(37, 23, 8);
  uint64_t* sums = Velmora_VIB_SummedAreaNew(37, 23);
  {
    WorkerCount wc(3);
    Velmora_VIB_SummedArea(image->red, 37, 23, 37, sums);
  }
  for (int32_t t = 0; t < 23; t += 3)
    for (int32_t b = t; b < 23; b += 4)
      for (int32_t l = 0; l < 37; l += 5)
        for (int32_t r = l; r < 37; r += 6) {
          int64_t direct = 0;
          for (int32_t y = t; y <= b; ++y)
            for (int32_t x = l; x <= r; ++x) direct += image->red[y * 37 + x];
          ASSERT_EQ(Velmora_VIB_SummedAreaWindow(sums, 37, l, r, t, b), direct);
        }
  std::free(sums);
  Velmora_VIB_Free(image);
}

TEST(SummedArea, QuotientsAreExactTruncations) {
  uint64_t state = 5;
  const auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  for (int k = 0; k < 200000; ++k) {
    const int64_t d = int64_t(next() % 70000) + 1;
    // A 53-bit draw shifted right by 0 to 52 gives sums of widely differing lengths, not just huge
    // ones.
    int64_t sum = int64_t(next() >> (next() % 53));
    if (k % 2) sum = -sum;
    if (k % 97 == 0) sum = d * int64_t(next() % 1000000);  // exact multiples
    const double inv = 1.0 / double(d);
    ASSERT_EQ(Velmora_VIB_QuotientWithInverse(sum, d, inv), sum / d) << sum << " / " << d;
    ASSERT_EQ(Velmora_VIB_TruncatedQuotient(sum, d), sum / d) << sum << " / " << d;
  }
  // INT64_MAX needs 63 bits and a double holds 53, so multiplying by the inverse alone cannot give
  // this quotient.
  EXPECT_EQ(Velmora_VIB_QuotientWithInverse(INT64_MAX, 3, 1.0 / 3), INT64_MAX / 3);
}
