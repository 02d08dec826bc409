#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/analysis/entropy.h"
#include "image/analysis/repeated_add.h"

namespace {

double PlainAdds(double h, int32_t k, double t) {
  for (; k > 0; --k) h += t;
  return h;
}

}  // namespace

// The repeated add against the plain loop, bit for bit: the window terms the
// entropy sums use (radius 1, 2, 10, 30) from sums that start at 0 and inside
// other binades, terms that round to ties (even and odd ulps), terms below half
// an ulp, terms wider than the sum, and the signs the fast path leaves alone.
TEST(RepeatedAdd, EqualsPlainAdds) {
  struct Case {
    double h, t;
  };
  std::vector<Case> cases = {{1.0, std::ldexp(3.0, -53)},                         // 1.5 ulps of 1: a tie at every step
                             {1.0, std::ldexp(1.0, -53)},                         // half an ulp: ties to even
                             {1.0 + std::ldexp(1.0, -52), std::ldexp(1.0, -53)},  // the same from an odd ulp
                             {3.0, std::ldexp(5.0, -52)},                         // 2.5 ulps of 3
                             {1.0, std::ldexp(1.0, -60)},  // below half an ulp: no step moves the sum
                             {0.0, 0.1},
                             {0.0, 1.0 / 3.0},
                             {7.99, 0.01},
                             {0.001, 5.0},
                             {-1.0, 0.1},
                             {2.0, -0.25},
                             {0.0, -0.0},
                             {1.0, 0.0},
                             {0.0, 1e-310}};
  for (int32_t a : {1, 2, 10, 30}) {
    Velmora_VIB_WindowEntropyScratch s;
    ASSERT_TRUE(Velmora_VIB_WindowEntropyScratch_Init(&s, 8, a));
    const int32_t n = (2 * a + 1) * (2 * a + 1);
    for (int32_t c : {1, 2, 3, n / 2, n - 1}) {
      cases.push_back({0.0, s.terms[c]});
      cases.push_back({s.terms[2] + s.terms[5], s.terms[c]});
      cases.push_back({PlainAdds(0.0, n / 3, s.terms[1]) + s.terms[3], s.terms[c]});
    }
    Velmora_VIB_WindowEntropyScratch_Free(&s);
  }
  uint32_t r = 99;
  for (int i = 0; i < 200; ++i) {
    r = r * 1103515245u + 12345u;
    const double t = std::ldexp(double(r >> 8) + 1.0, -int(r % 40) - 24);
    r = r * 1103515245u + 12345u;
    cases.push_back({std::ldexp(double(r >> 4), -int(r % 30) - 28), t});
  }
  int64_t mismatches = 0;
  for (const Case& c : cases)
    for (int32_t k : {0, 1, 2, 3, 17, 440, 2000, 70000})
      mismatches += !(std::signbit(Velmora_RepeatedAdd(c.h, k, c.t)) == std::signbit(PlainAdds(c.h, k, c.t)) &&
                      Velmora_RepeatedAdd(c.h, k, c.t) == PlainAdds(c.h, k, c.t));
  EXPECT_EQ(mismatches, 0);
}
