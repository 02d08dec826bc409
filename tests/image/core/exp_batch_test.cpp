// The batch window weights against std::exp, bit for bit, over millions of
// values, at every instruction-set level up to the one in force (the AVX-512 and AVX2 wide paths and without): the
// betas the SNR equalisation's sigmas give, betas across and past the wide path's range (tiny, huge, both signs, exact
// integers, subnormal and overflowing weights, the special values), every (a, b) of a window of side 33 and wider ones,
// whole blocks of eight betas and fewer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image/core/exp_batch.h"
#include "simd_levels.h"

namespace {

struct ExpBatchCase {
  const char* name;
  std::vector<double> betas;
  int32_t side;           // every (a, b) with 0 <= b <= a < side
  double settledAtLeast;  // the share the wide path settles, where it runs
};

uint64_t ExpBatchNext(uint64_t& r) {
  r = r * 6364136223846793005ull + 1442695040888963407ull;
  return r >> 11;
}

double ExpBatchUnit(uint64_t& r) { return double(ExpBatchNext(r)) * 0x1p-53; }

std::vector<ExpBatchCase> ExpBatchCases() {
  std::vector<ExpBatchCase> cases;
  uint64_t r = 0x243F6A8885A308D3ull;
  {
    // Gaussian windows: beta = -1 / s^2 and -ln2 / s^2.
    ExpBatchCase c{"window betas", {}, 33, 0.65};
    for (int w = 0; w < 12000; ++w) {
      const double s = 0.05 + 12 * ExpBatchUnit(r) * ExpBatchUnit(r);
      c.betas.push_back((w & 1) ? -1.0 / (s * s) : -0.6931471805599453 / (s * s));
    }
    cases.push_back(c);
  }
  {
    ExpBatchCase c{"uniform betas", {}, 33, 0.0};
    for (int i = 0; i < 3000; ++i) c.betas.push_back((ExpBatchUnit(r) * 2 - 1) * 0.6);
    for (int i = 0; i < 400; ++i) c.betas.push_back((ExpBatchUnit(r) * 2 - 1) * 600);
    cases.push_back(c);
  }
  {
    // Every binade of magnitudes with random mantissas, both signs, exact
    // integers and fractions, the edges of the wide path and the special values.
    ExpBatchCase c{"magnitudes and edges", {}, 33, 0.0};
    for (int e = -1074; e <= 1023; e += 3) {
      const double v = std::ldexp(1.0 + ExpBatchUnit(r), e);
      c.betas.push_back(v);
      c.betas.push_back(-v);
    }
    for (int i = -600; i <= 600; ++i) c.betas.push_back(double(i) / 64);
    for (double edge : {512.0, -512.0, 512.0 / 2048, -512.0 / 2048, 0.25, -0.5, 0.0, -0.0}) {
      double v = edge;
      for (int k = 0; k < 8; ++k) v = std::nextafter(v, -1e9);
      for (int k = 0; k < 16; ++k) c.betas.push_back(v = std::nextafter(v, 1e9));
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300,
                     std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()})
      c.betas.push_back(v);
    cases.push_back(c);
  }
  {
    // Sides beyond the products' reach: every value from the library.
    ExpBatchCase c{"wide windows", {}, 70, 0.0};
    for (int i = 0; i < 40; ++i) c.betas.push_back(-ExpBatchUnit(r) * 0.2);
    cases.push_back(c);
  }
  return cases;
}

void ExpBatchPairs(int32_t side, std::vector<int32_t>& a, std::vector<int32_t>& b) {
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      a.push_back(i);
      b.push_back(j);
    }
}

TEST(ExpBatch, WindowWeightsHaveTheBitsOfTheLibrary) {
  for (Velmora_SimdLevel level : simdtest::EachLevel())
    for (const ExpBatchCase& c : ExpBatchCases()) {
      const simdtest::Scope scope(level);
      const int bits = Velmora_VIB_ExpBatchWidth();
      SCOPED_TRACE(std::string(c.name) + ", " + Velmora_Simd_LevelName(level) + ", " + std::to_string(bits) + " bits");
      size_t settled = 0, values = 0;
      std::vector<int32_t> a, b;
      ExpBatchPairs(c.side, a, b);
      const size_t n = a.size();
      std::vector<double> out(n * kExpBatchLanes);
      size_t wrong = 0;
      double firstBeta = 0;
      // Blocks of eight, then of 1 .. 7 betas.
      for (size_t first = 0, lanes = kExpBatchLanes; first < c.betas.size(); first += lanes) {
        if (first + lanes > c.betas.size() || first >= c.betas.size() / 2) lanes = 1 + first % kExpBatchLanes;
        if (first + lanes > c.betas.size()) lanes = c.betas.size() - first;
        const double* beta = c.betas.data() + first;
        Velmora_VIB_ExpSquaredDistances(beta, int(lanes), a.data(), b.data(), n, out.data());
        settled += Velmora_VIB_ExpSquaredDistancesSettled(beta, int(lanes), a.data(), b.data(), n);
        values += lanes * n;
        for (size_t k = 0; k < n; ++k)
          for (size_t l = 0; l < lanes; ++l) {
            const double want = std::exp(double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]) * beta[l]);
            if (std::memcmp(&want, &out[k * kExpBatchLanes + l], sizeof want) != 0 && wrong++ == 0) firstBeta = beta[l];
          }
      }
      EXPECT_EQ(wrong, 0u) << "first with beta = " << firstBeta;
      // Fifteen sixteenths of uniformly placed values lie within 15/32 ulp of
      // a double; the narrowest windows' weights underflow and go to the
      // library (where the processor has the wide path at all).
      if (bits != 0) {
        EXPECT_GE(double(settled), c.settledAtLeast * double(values));
      }
    }
}

}  // namespace

namespace {

// The masked form: only the chosen lanes' places of a wider row are written,
// each with the library's bits; the rest keep what they held. The pairs are
// given as (b, a), the larger second. The same with the pairs' side given
// (exactly theirs, or beyond it).
TEST(ExpBatch, MaskedLanesWriteOnlyTheirPlaces) {
  std::vector<int32_t> a, b;
  ExpBatchPairs(33, b, a);
  const size_t n = a.size(), stride = 19;
  uint64_t r = 0x13198A2E03707344ull;
  for (Velmora_SimdLevel level : simdtest::EachLevel())
    for (unsigned mask : {0x01u, 0x80u, 0x5Au, 0xFFu, 0x00u}) {
      const simdtest::Scope scope(level);
      const int bits = Velmora_VIB_ExpBatchWidth();
      double beta[kExpBatchLanes];
      for (double& v : beta) v = -1.0 / (0.3 + 8 * ExpBatchUnit(r));
      // Every pair, then with the side given: the pairs out to a few sides
      // (the wide path's limit among them) and a side beyond the pairs'.
      for (int32_t side : {-1, 0, 1, 7, 32, 33}) {
        size_t m = n;
        if (side >= 0) {
          m = 0;
          while (m < n && a[m] <= side && b[m] <= side) ++m;
        }
        std::vector<double> out(m * stride, -3.0);
        if (side < 0) Velmora_VIB_ExpSquaredDistancesMasked(beta, mask, a.data(), b.data(), m, out.data(), stride);
        else
          Velmora_VIB_ExpSquaredDistancesMaskedWithin(beta, mask, a.data(), b.data(), m, side == 7 ? 9 : side,
                                                      out.data(), stride);
        size_t wrong = 0;
        for (size_t k = 0; k < m; ++k)
          for (size_t l = 0; l < stride; ++l) {
            double want = -3.0;
            if (l < size_t(kExpBatchLanes) && ((mask >> l) & 1))
              want = std::exp(double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]) * beta[l]);
            wrong += std::memcmp(&want, &out[k * stride + l], sizeof want) != 0;
          }
        EXPECT_EQ(wrong, 0u) << "mask " << mask << ", side " << side << ", " << bits << " bits";
      }
    }
}

}  // namespace
