// Guards the build settings every result depends on: no fused multiply-add
// contraction, and the machine word as the sample width.
#include <gtest/gtest.h>

#include <cstdint>

namespace {

// volatile keeps the compiler from folding the expression at compile time.
double MulAdd(double a, double b, double c) {
  volatile double va = a, vb = b, vc = c;
  return va * vb + vc;
}

}  // namespace

TEST(BuildFlags, MultiplyAddIsRoundedTwice) {
  // With a fused multiply-add the product is not rounded before the addition
  // and this difference of nearly equal values comes out nonzero.
  const double a = 1.0 + 0x1p-30;
  const double product = a * a;
  EXPECT_EQ(MulAdd(a, a, -product), 0.0);
}

TEST(BuildFlags, PointerIsTheMachineWord) {
  EXPECT_EQ(sizeof(void*), sizeof(intptr_t));
  EXPECT_TRUE(sizeof(void*) == 8 || sizeof(void*) == 4);
}
