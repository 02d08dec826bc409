/*
 * Checks the float and double 2D FFT and the DCT pair on small arrays whose right answers can be
 * calculated independently. Samples are interleaved by three channels, so channel ch of pixel (i,
 * k) sits at (i * cols + k) * 3 + ch in separate real and imaginary arrays. A direct sum gives a
 * reference within a tolerance; a scalar radix-2 line, run over bit-reversed rows and then
 * columns, gives one that float results must equal exactly. The other tests cover round trips,
 * known spectra, rejected or raised sizes, early stops and helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

#include "band_test_images.h"
#include "image/spectral/fft.h"

namespace {

// Direct DFT of one channel, divided by the column count (forward) or row count (inverse).
template <typename T>
void DirectDft(int rows, int cols, bool inverse, const std::vector<T>& re, const std::vector<T>& im, int ch,
               std::vector<std::complex<double>>& out) {
  out.assign(size_t(rows) * cols, {});
  // The forward transform has the negative exponent. With 4 rows, u = 1, i = 1 and v = 0 the angle
  // is -pi/2, so the sample is multiplied by -i; the inverse multiplies it by +i.
  const double sign = inverse ? 1.0 : -1.0;
  for (int u = 0; u < rows; ++u)
    for (int v = 0; v < cols; ++v) {
      std::complex<double> sum;
      for (int i = 0; i < rows; ++i)
        for (int k = 0; k < cols; ++k) {
          const size_t idx = (size_t(i) * cols + k) * 3 + ch;
          const double a = sign * 2 * M_PI * (double(u) * i / rows + double(v) * k / cols);
          sum += std::complex<double>(re[idx], im[idx]) * std::complex<double>(std::cos(a), std::sin(a));
        }
      // The two divisors multiply to rows * cols, so forward then inverse restores the input even
      // when the sides differ: 8 and then 4 for a 4 x 8 plane.
      out[size_t(u) * cols + v] = sum / double(inverse ? rows : cols);
    }
}

template <typename T>
void RunFft(int rows, int cols, bool inverse, const std::vector<T>& re, const std::vector<T>& im, std::vector<T>& ore,
            std::vector<T>& oim) {
  // The choice is made at compile time because the untaken call would not accept pointers to T.
  if constexpr (sizeof(T) == 4)
    FFT2Df(rows, uintptr_t(cols), inverse, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
  else FFT2D(rows, cols, char(inverse), re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
}

template <typename T>
void CheckAgainstDft(double tol) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1, 1);
  // The non-square sizes matter: on a square one, swapped row and column counts in the scale would
  // go unnoticed.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {4, 8}, {8, 2}};
  for (auto [rows, cols] : sizes)
    for (bool inverse : {false, true}) {
      const size_t n = size_t(rows) * cols * 3;
      // Outputs start at -7, so a sample that is never written stands out instead of passing for a
      // small result.
      std::vector<T> re(n), im(n), ore(n, T(-7)), oim(n, T(-7));
      for (size_t i = 0; i < n; ++i) {
        re[i] = T(dist(rng));
        im[i] = T(dist(rng));
      }
      RunFft(rows, cols, inverse, re, im, ore, oim);
      for (int ch = 0; ch < 3; ++ch) {
        std::vector<std::complex<double>> ref;
        DirectDft(rows, cols, inverse, re, im, ch, ref);
        for (size_t p = 0; p < ref.size(); ++p) {
          // A failed ASSERT returns from the enclosing function, which is why these helpers return
          // void.
          ASSERT_NEAR(ore[p * 3 + ch], ref[p].real(), tol) << rows << "x" << cols << " inv " << inverse;
          ASSERT_NEAR(oim[p * 3 + ch], ref[p].imag(), tol) << rows << "x" << cols << " inv " << inverse;
        }
      }
    }
}

template <typename T>
void CheckRoundTrip(int n, double tol) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(0, 1);
  const size_t count = size_t(n) * n * 3;
  std::vector<T> re(count), im(count, T(0)), ore(count), oim(count);
  // Only the real part is filled, so after both transforms the imaginary part has to come back as
  // zero.
  for (auto& v : re) v = T(dist(rng));
  RunFft(n, n, false, re, im, ore, oim);
  RunFft(n, n, true, ore, oim, ore, oim);  // in place on the output arrays
  for (size_t i = 0; i < count; ++i) {
    ASSERT_NEAR(ore[i], re[i], tol);
    ASSERT_NEAR(oim[i], 0, tol);
  }
}

}  // namespace

// The radix-2 line with the half-angle twiddle recurrence, one value at a
// time, on a bit-reversed line: the arithmetic the blocked workers must repeat.
void PlainLine(float* x, float* y, size_t step, int stages, bool inverse) {
  // Elements lie `step` floats apart: 3 along a row, cols * 3 down a column. With 0 stages n is 1
  // and the line stays as it is.
  const size_t n = size_t(1) << stages;
  // (c1, c2) is the twiddle step of the current stage. It starts as a half turn, though the first
  // stage has a single j and uses only the factor 1.
  float c1 = -1, c2 = 0;
  for (size_t half = 1; half < n; half *= 2) {
    float u1 = 1, u2 = 0;
    for (size_t j = 0; j < half; ++j) {
      // One twiddle serves every block of the stage. For n = 8, half = 2 and j = 1, p takes 1 and
      // 5, paired with 3 and 7.
      for (size_t p = j; p < n; p += 2 * half) {
        float *xp = x + p * step, *yp = y + p * step, *xq = x + (p + half) * step, *yq = y + (p + half) * step;
        // Both products are taken before the writes below, which overwrite the values they read.
        const float t1 = u1 * *xq - u2 * *yq, t2 = u1 * *yq + u2 * *xq;
        *xq = *xp - t1;
        *yq = *yp - t2;
        *xp = *xp + t1;
        *yp = *yp + t2;
      }
      // The new u1 waits in w1 because the next line still needs the old one.
      const float w1 = u1 * c1 - u2 * c2;
      u2 = u1 * c2 + u2 * c1;
      u1 = w1;
    }
    // Half-angle formulas give the next stage's step: from c1 = -1 come s = 1 and c1 = 0, a
    // quarter turn, then both become about 0.7071. s must be computed before c1 is replaced. The
    // double roots and float rounding are part of the exact result.
    const double s = std::sqrt((1.0 - double(c1)) / 2.0);
    c2 = float(inverse ? s : -s);
    c1 = float(std::sqrt((1.0 + double(c1)) / 2.0));
  }
}

// The smallest b with 2^b >= n: 8 gives 3, 1 gives 0.
int Bits(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}
// Reverses the low `bits` bits: with 3 bits, 1 becomes 4 and 6 becomes 3. Zero bits give 0, which
// suits sides of length 1.
int Rev(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1);
  return r;
}

TEST(Fft, BlockedWorkersRepeatThePlainLineExactly) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1, 1);
  const std::pair<int, int> sizes[] = {{64, 64}, {32, 128}, {128, 8}, {2, 4}, {1, 32}, {16, 1}, {1, 1}, {256, 32}};
  for (auto [rows, cols] : sizes)
    for (bool inverse : {false, true}) {
      const size_t n = size_t(rows) * cols * 3;
      std::vector<float> re(n), im(n);
      for (size_t i = 0; i < n; ++i) re[i] = dist(rng), im[i] = dist(rng);
      // Reference: bit-reversed copy, every row, every column, the scale.
      std::vector<float> wr(n), wi(n);
      for (int i = 0; i < rows; ++i)
        for (int k = 0; k < cols; ++k)
          for (int ch = 0; ch < 3; ++ch) {
            // Row and column are reversed separately. In a 2 x 4 plane, pixel (1, 1) reads from
            // (1, 2), that is offset 18 + ch.
            const size_t from = (size_t(Rev(i, Bits(rows))) * cols + size_t(Rev(k, Bits(cols)))) * 3 + ch;
            wr[(size_t(i) * cols + k) * 3 + ch] = re[from];
            wi[(size_t(i) * cols + k) * 3 + ch] = im[from];
          }
      // Rows go before columns; the other order would round differently and break the exact
      // comparison.
      for (int i = 0; i < rows; ++i)
        for (int ch = 0; ch < 3; ++ch)
          PlainLine(&wr[size_t(i) * cols * 3 + ch], &wi[size_t(i) * cols * 3 + ch], 3, Bits(cols), inverse);
      for (int k = 0; k < cols; ++k)
        for (int ch = 0; ch < 3; ++ch)
          PlainLine(&wr[size_t(k) * 3 + ch], &wi[size_t(k) * 3 + ch], size_t(cols) * 3, Bits(rows), inverse);
      const float scale = 1.0f / float(inverse ? rows : cols);
      for (size_t i = 0; i < n; ++i) wr[i] *= scale, wi[i] *= scale;
      // Exact equality at each count shows that dividing the work changes no rounding.
      for (int workers : {1, 3, 8}) {
        bandtest::WorkerCount count(workers);
        std::vector<float> ore(n), oim(n);
        FFT2Df(rows, uintptr_t(cols), inverse, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
        ASSERT_EQ(ore, wr) << rows << "x" << cols << " workers " << workers;
        ASSERT_EQ(oim, wi) << rows << "x" << cols << " workers " << workers;
        std::vector<float> pre = re, pim = im;  // in place
        FFT2Df(rows, uintptr_t(cols), inverse, pre.data(), pim.data(), pre.data(), pim.data(), nullptr, nullptr);
        ASSERT_EQ(pre, wr) << rows << "x" << cols << " in place";
        ASSERT_EQ(pim, wi) << rows << "x" << cols << " in place";
        // The reordered forms: the input in bit-reversed order, all three
        // channels at once, then each channel as a plane of its own.
        for (size_t e = 0; e < n; ++e) {
          const size_t pixel = e / 3, i = pixel / size_t(cols), k = pixel % size_t(cols);
          // Bit reversal is its own inverse, so scattering to `to` gives the same order as
          // gathering from it. Being a permutation, it also overwrites every old result left in
          // pre and pim.
          const size_t to = (size_t(Rev(int(i), Bits(rows))) * cols + size_t(Rev(int(k), Bits(cols)))) * 3 + e % 3;
          pre[to] = re[e], pim[to] = im[e];
        }
        FFT2Df_Reordered(rows, uintptr_t(cols), 3, inverse, pre.data(), pim.data(), nullptr, nullptr);
        ASSERT_EQ(pre, wr) << rows << "x" << cols << " reordered";
        ASSERT_EQ(pim, wi) << rows << "x" << cols << " reordered";
        // A lone plane has no channel interleaving, so its indices drop the factor 3, yet each
        // value must still equal its interleaved counterpart.
        for (int ch = 0; ch < 3; ++ch) {
          std::vector<float> cre(n / 3), cim(n / 3);
          for (size_t i = 0; i < n / 3; ++i) {
            const size_t k = i % size_t(cols), to = size_t(Rev(int(i / size_t(cols)), Bits(rows))) * cols;
            cre[to + size_t(Rev(int(k), Bits(cols)))] = re[i * 3 + size_t(ch)];
            cim[to + size_t(Rev(int(k), Bits(cols)))] = im[i * 3 + size_t(ch)];
          }
          FFT2Df_Reordered(rows, uintptr_t(cols), 1, inverse, cre.data(), cim.data(), nullptr, nullptr);
          for (size_t i = 0; i < n / 3; ++i) {
            ASSERT_EQ(cre[i], wr[i * 3 + size_t(ch)]) << rows << "x" << cols << " plane " << ch << " at " << i;
            ASSERT_EQ(cim[i], wi[i * 3 + size_t(ch)]) << rows << "x" << cols << " plane " << ch << " at " << i;
          }
        }
      }
    }
}

TEST(Fft, FloatMatchesDirectDft) { CheckAgainstDft<float>(1e-4); }
TEST(Fft, DoubleMatchesDirectDft) { CheckAgainstDft<double>(1e-10); }
TEST(Fft, ForwardThenInverseReturnsInput) {
  CheckRoundTrip<float>(64, 2e-5);
  CheckRoundTrip<double>(64, 1e-12);
}

TEST(Fft, ImpulseAndConstant) {
  const int n = 8;
  const size_t count = size_t(n) * n * 3;
  std::vector<float> re(count, 0), im(count, 0), ore(count), oim(count);
  re[1] = 1;  // impulse at (0, 0), green
  FFT2Df(n, n, 0, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
  for (size_t p = 0; p < size_t(n) * n; ++p) {
    // An impulse of 1 contributes 1 to each frequency, divided by the 8 columns: 0.125 everywhere
    // in green, while red stays zero.
    EXPECT_FLOAT_EQ(ore[p * 3 + 1], 1.0f / n);
    EXPECT_FLOAT_EQ(oim[p * 3 + 1], 0);
    EXPECT_EQ(ore[p * 3], 0);
  }
  std::fill(re.begin(), re.end(), 0.5f);
  FFT2Df(n, n, 0, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
  // The 64 samples of 0.5 sum to 32, and 32 / 8 = 4. The loop starts at 3 to skip this peak in all
  // three channels.
  EXPECT_NEAR(ore[0], 0.5 * n, 1e-5);
  for (size_t i = 3; i < count; ++i) EXPECT_NEAR(ore[i], 0, 1e-5);
}

TEST(Fft, NonPowerOfTwoLeavesOutputUntouched) {
  for (auto [rows, cols] : {std::pair{6, 6}, std::pair{4, 3}, std::pair{0, 4}, std::pair{-2, 4}}) {
    // The arrays fit the largest case, 6 x 6, and the outputs hold 9 so that any write shows.
    std::vector<float> re(36 * 3, 1), im(36 * 3, 1), ore(36 * 3, 9), oim(36 * 3, 9);
    FFT2Df(rows, uintptr_t(cols), 0, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
    for (size_t i = 0; i < ore.size(); ++i) ASSERT_TRUE(ore[i] == 9 && oim[i] == 9);
  }
}

TEST(Fft, DoubleRaisesSizesToPowersOfTwo) {
  // 3 x 3 is handled as 4 x 4: a constant 4 x 4 plane gives its peak at (0, 0).
  std::vector<double> re(48, 1.0), im(48, 0), ore(48), oim(48);
  FFT2D(3, 3, 0, re.data(), im.data(), ore.data(), oim.data(), nullptr, nullptr);
  EXPECT_NEAR(ore[0], 4.0, 1e-12);
  EXPECT_NEAR(ore[3], 0.0, 1e-12);
}

TEST(Fft, CancelledBeforeButterfliesLeavesReorderedCopy) {
  std::vector<float> re(4 * 3), im(4 * 3, 0), ore(4 * 3), oim(4 * 3);
  for (size_t i = 0; i < re.size(); ++i) re[i] = float(i);
  // A non-zero return asks for a stop. The expected output is the plain input, with neither
  // butterflies nor scale applied.
  auto stop = [](void*, int32_t, int32_t) { return 1; };
  FFT2Df(2, 2, 0, re.data(), im.data(), ore.data(), oim.data(), stop, nullptr);
  // 2 x 2: bit reversal of one bit is the identity.
  for (size_t i = 0; i < re.size(); ++i) EXPECT_EQ(ore[i], re[i]);
}

TEST(Dct, ConstantAndRoundTrip) {
  for (unsigned n : {1u, 2u, 5u, 16u}) {
    std::vector<double> src(n, 3.0), dst(n), back(n);
    Velmora_DCT_Forward(src.data(), dst.data(), n);
    // The scaling is orthonormal: for n = 16 the first coefficient is 3 * 4 = 12. Length 5 shows
    // that powers of two are not required.
    EXPECT_NEAR(dst[0], 3.0 * std::sqrt(double(n)), 1e-12);
    for (unsigned i = 1; i < n; ++i) EXPECT_NEAR(dst[i], 0, 1e-12);
    for (unsigned i = 0; i < n; ++i) src[i] = std::sin(i * 1.7) + i;
    Velmora_DCT_Forward(src.data(), dst.data(), n);
    Velmora_DCT_Inverse(dst.data(), back.data(), n);
    for (unsigned i = 0; i < n; ++i) EXPECT_NEAR(back[i], src[i], 1e-12);
  }
  Velmora_DCT_Forward(nullptr, nullptr, 0);  // n = 0 does nothing
}

TEST(Fft, SmallHelpers) {
  float re = 0, im = 0;
  // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i.
  MultiplyComplexf(&re, &im, 1, 2, 3, 4);
  EXPECT_EQ(re, -5);
  EXPECT_EQ(im, 10);
  EXPECT_NEAR(Log2(8.0), 3.0, 1e-15);
}
