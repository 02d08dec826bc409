// The vector math against long double: relative error bounds of the
// exponential, powers and cube roots and the absolute bound of the logarithm
// over their domains, NaN outside them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/core/vector_math.h"

namespace {

struct MathRng {
  uint64_t s;
  double Unit() {  // [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) * 0x1p-53;
  }
};

// Fewer under the sanitizers and in 32-bit builds (run by an emulator).
#if UINTPTR_MAX <= 0xffffffffu || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMathSamples = 1 << 14;
#else
constexpr size_t kMathSamples = 1 << 18;
#endif

// The largest relative error of f against exact over x, in units of 2^-52.
template <typename F, typename Exact>
long double WorstRelative(const std::vector<double>& x, F f, Exact exact) {
  std::vector<double> out(x.size());
  f(x.data(), out.data(), x.size());
  long double worst = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const long double want = exact(static_cast<long double>(x[i]));
    worst = std::fmax(worst, std::fabs((static_cast<long double>(out[i]) - want) / want) * 0x1p52L);
  }
  return worst;
}

// Samples spread evenly in log from 2^lo to 2^hi, with 1 and its neighbours.
std::vector<double> Spread(double lo, double hi, uint64_t seed) {
  MathRng rng{seed};
  std::vector<double> x(kMathSamples);
  for (double& v : x) v = std::exp2(lo + (hi - lo) * rng.Unit());
  for (int k = -8; k <= 8; ++k) x[size_t(k + 8)] = 1 + std::ldexp(double(k), -52);
  return x;
}

}  // namespace

TEST(VectorMath, WithinTheirBounds) {
  if (LDBL_MANT_DIG <= DBL_MANT_DIG) GTEST_SKIP() << "long double is no wider than double here";
  MathRng rng{5};
  std::vector<double> z(kMathSamples);
  for (double& v : z) v = rng.Unit() < 0.5 ? 1400 * rng.Unit() - 700 : 2 * rng.Unit() - 1;
  EXPECT_LE(WorstRelative(z, Velmora_VectorMath_Exp, [](long double v) { return std::exp(v); }),
            kVelmora_VectorExpError);
  // The powers of the sRGB curve, the cube root's exponent and others, each over
  // |y log x| <= 8.
  for (double y : {2.4, 0.4166666666666667, 1.0 / 3, -3.7, 7.9}) {
    const double reach = 8 / std::fabs(y) / std::log(2.0);
    const std::vector<double> x = Spread(-reach, reach, 11);
    auto pow = [y](const double* in, double* out, size_t n) { Velmora_VectorMath_Pow(in, y, out, n); };
    EXPECT_LE(WorstRelative(x, pow, [y](long double v) { return std::pow(v, static_cast<long double>(y)); }),
              kVelmora_VectorPowError)
        << "y " << y;
  }
  EXPECT_LE(WorstRelative(Spread(-20, 20, 12), Velmora_VectorMath_Cbrt, [](long double v) { return std::cbrt(v); }),
            kVelmora_VectorCbrtError);
  // The logarithm over the whole normal range: off by at most 2^-52 (1 + |log x|).
  const std::vector<double> x = Spread(-1020, 1020, 13);
  std::vector<double> out(x.size());
  Velmora_VectorMath_Log(x.data(), out.data(), x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const long double want = std::log(static_cast<long double>(x[i]));
    ASSERT_LE(std::fabs(static_cast<long double>(out[i]) - want), 0x1p-52L * (1 + std::fabs(want))) << x[i];
  }
}

TEST(VectorMath, OutsideTheDomainIsNaN) {
  if (!Velmora_VectorMath_Usable()) GTEST_SKIP() << "the C library's answers there";
  const std::vector<double> x = {0.0, -0.0, -1.0, -1e-300, 1e-320, INFINITY, -INFINITY, NAN};
  std::vector<double> out(x.size());
  Velmora_VectorMath_Log(x.data(), out.data(), x.size());
  for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << "log of " << x[i];
  Velmora_VectorMath_Pow(x.data(), 2.4, out.data(), x.size());
  for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << x[i] << "^2.4";
}
