// Truncated products with exponentials on the vector units against the C
// library's formula they replace, bit for bit: corrections of the
// deconvolution's range, products next to integers, the domain's edges and
// values the vector lanes must hand back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/core/exact_exp.h"
#include "image/core/vib.h"

namespace {

int64_t ExpOracle(double a, double z) { return Velmora_VIB_TruncI64(a * std::exp(z)); }

struct ExpCase {
  const char* name;
  std::vector<double> a, z;
};

std::vector<ExpCase> ExpCases() {
  std::vector<ExpCase> cases;
  const double max = double(VELMORA_VIB_WORKING_MAX);
  uint64_t r = 0xB7E151628AED2A6Bull;
  auto next = [&r] {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return r >> 11;
  };
  {  // differences of samples, as the deconvolution's correction takes them
    ExpCase c{"differences", {}, {}};
    for (int k = 0; k < 300000; ++k) {
      const double d = double(int64_t(next() % uint64_t(8 * max + 1)) - int64_t(4 * max));
      c.a.push_back(d);
      c.z.push_back(d / max);
    }
    cases.push_back(c);
  }
  {  // products within a few ulps of an integer
    ExpCase c{"near integers", {}, {}};
    for (int k = 0; k < 100000; ++k) {
      const double z = double(int64_t(next() % 4001) - 2000) / 1000.0;
      const double a = std::nextafter(double(next() % 1000000 + 1) / std::exp(z), 0.0);
      for (double b : {a, std::nextafter(a, 1e300), std::nextafter(std::nextafter(a, 1e300), 1e300), -a}) {
        c.a.push_back(b);
        c.z.push_back(z);
      }
    }
    cases.push_back(c);
  }
  {  // the domain's edges, huge and special values
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    ExpCase c{"edges",
              {1, -1, 3, 1e-300, 1e15, 1e18, -1e18, inf, -inf, nan, 0, -0.0, 2, 1, 1, 1, 5, 7},
              {599.9, -599.9, 600, 650, 20, 10, 10, 0, 1, 0, 700, 1, nan, inf, -inf, -745, 0.5, -3}};
    cases.push_back(c);
  }
  return cases;
}

TEST(ExactTruncTimesExp, MatchesTheFormula) {
  for (const ExpCase& c : ExpCases()) {
    // Every length up to 19 from a few starts (partial vector steps, tails),
    // then the whole list.
    for (size_t start = 0; start < 5; ++start)
      for (size_t n = 0; n < 20 && start + n <= c.a.size(); ++n) {
        std::vector<int64_t> out(n + 1, 77);
        Velmora_ExactTruncTimesExp(c.a.data() + start, c.z.data() + start, out.data(), n);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], ExpOracle(c.a[start + k], c.z[start + k])) << c.name;
        ASSERT_EQ(out[n], 77) << "wrote past the end";
      }
    std::vector<int64_t> out(c.a.size());
    Velmora_ExactTruncTimesExp(c.a.data(), c.z.data(), out.data(), c.a.size());
    for (size_t k = 0; k < c.a.size(); ++k)
      ASSERT_EQ(out[k], ExpOracle(c.a[k], c.z[k])) << c.name << " a " << c.a[k] << " z " << c.z[k];
  }
}

}  // namespace
