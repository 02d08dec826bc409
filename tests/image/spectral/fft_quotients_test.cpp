// The FFT convolution's vector quotients against the division of the whole
// total in 128 bits, on sums made to sit at their edges: a remainder of 0 or
// one either side of a multiple of the weight (where the doubles' quotient
// rounds across a whole number), totals of 0 and one either side, bounds
// -offset weight that no double holds, halves (rounded to even), sums and
// quotients at the limits where the lanes stop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "image/spectral/fft_quotients.h"

namespace {

#if defined(__SIZEOF_INT128__)

// Sums from 2^52 to 2^62 that doubles hold (multiples of 2^10) one below
// (side -1) or above (+1) a multiple of the odd weight: their doubles'
// quotient can round across that multiple.
std::vector<double> BesideMultiples(int64_t weight, int side) {
  const __int128 w = weight;
  __int128 inverse = 1;  // of 2^10, modulo the weight
  for (int k = 0; k < 10; ++k) inverse = inverse * ((w + 1) / 2) % w;
  const __int128 m0 = ((w - side) % w) * inverse % w;  // 2^10 m0 = -side (mod w)
  std::vector<double> out;
  for (__int128 t = 0; t < 64 && out.size() < 8; ++t) {
    const __int128 s = (m0 + w * ((__int128(1) << 50) / w + t)) << 10;
    if (s >= (__int128(1) << 52) && s < (__int128(1) << 62)) out.insert(out.end(), {double(s), -double(s)});
  }
  return out;
}

// The output for one value as the division of the total gives it.
int64_t QuotientOfTotal(double value, int64_t offset, int64_t weight) {
  const __int128 total = __int128(int64_t(std::nearbyint(value))) + __int128(offset) * weight;
  return int64_t(total / weight);
}

TEST(FFTQuotients, LanesEqualTheDivisionOfTheTotal) {
  const int64_t weights[] = {1, 3, 28, (int64_t(1) << 31) + 7, (int64_t(1) << 52) - 1};
  const int64_t offsets[] = {
      0, 12345, -12345, (int64_t(1) << 25) + 1, -(int64_t(1) << 25) - 1, int64_t(1) << 62, -(int64_t(1) << 62)};
  bool ran = false;
  for (const int64_t w : weights)
    for (const int64_t o : offsets) {
      SCOPED_TRACE(testing::Message() << "weight " << w << ", offset " << o);
      // Sums: small, multiples of the weight and one either side (up to the
      // quotient limit), about -offset weight, the last double below it,
      // halves.
      std::vector<double> sums = {0.0, -0.0, 0.5, 1.5, -0.5, -2.5, 1.0, -1.0, 7.25, -7.75};
      for (const double k : {1.0, 5.0, 1e6, 0x1p40, 0x1p49, -3.0, -1e9, -0x1p49 + 1})
        for (const double j : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
          const double s = k * double(w) + j;
          if (std::fabs(s) < 0x1p62) sums.push_back(s);
        }
      const __int128 bound = -__int128(o) * w;
      if (bound > -(__int128(1) << 62) && bound < (__int128(1) << 62)) {
        const double b = double(bound);
        for (const double s : {b, std::nextafter(b, -1e300), std::nextafter(b, 1e300), b - 1, b + 1}) sums.push_back(s);
      }
      if (w % 2 == 1)
        for (const int side : {-1, 1}) {
          const std::vector<double> beside = BesideMultiples(w, side);
          sums.insert(sums.end(), beside.begin(), beside.end());
        }
      while (sums.size() % 4 != 0) sums.push_back(3.0);
      for (int part = 0; part < 2; ++part) {
        std::vector<std::complex<double>> row(sums.size());
        for (size_t x = 0; x < sums.size(); ++x)
          row[x] = part ? std::complex<double>(1e300, sums[x]) : std::complex<double>(sums[x], -1e300);
        std::vector<int64_t> out(sums.size(), 0x5555);
        const int32_t count = int32_t(sums.size());
        const int32_t done = Velmora_FFT_OffsetQuotients(row.data(), part, out.data(), count, w, o);
        // It stops only before a group with a quotient past its limit.
        int32_t expected = 0;
        while (expected < count) {
          bool inside = true;
          for (int32_t x = expected; x < expected + 4; ++x)
            inside = inside && std::fabs(std::floor(sums[size_t(x)] / double(w))) < 0x1p50;
          if (!inside) break;
          expected += 4;
        }
        if (done == 0 && expected > 0) GTEST_SKIP() << "no vector quotients on this processor";
        ran = true;
        EXPECT_EQ(done, expected);
        for (int32_t x = 0; x < done; ++x)
          ASSERT_EQ(out[size_t(x)], QuotientOfTotal(sums[size_t(x)], o, w)) << "sum " << sums[size_t(x)];
      }
    }
  EXPECT_TRUE(ran);
}

// Sums of 2^62 or more stop the lanes (the convolution divides those in
// doubles), as does a quotient of 2^50.
TEST(FFTQuotients, LargeSumsAndQuotientsStop) {
  const std::complex<double> row[8] = {{1.0, 0},    {2.0, 0}, {3.0, 0}, {4.0, 0},
                                       {0x1p62, 0}, {5.0, 0}, {6.0, 0}, {7.0, 0}};
  int64_t out[8] = {};
  const int32_t done = Velmora_FFT_OffsetQuotients(row, 0, out, 8, 1 << 13, 9);
  if (done == 0) GTEST_SKIP() << "no vector quotients on this processor";
  EXPECT_EQ(done, 4);
  EXPECT_EQ(Velmora_FFT_OffsetQuotients(row + 4, 0, out, 4, 1 << 13, 9), 0);
  const std::complex<double> far[4] = {{0x1p50, 0}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(Velmora_FFT_OffsetQuotients(far, 0, out, 4, 1, 0), 0);
  EXPECT_EQ(Velmora_FFT_OffsetQuotients(far, 0, out, 4, 2, 0), 4);
  EXPECT_EQ(out[0], int64_t(1) << 49);
}

#endif

}  // namespace
