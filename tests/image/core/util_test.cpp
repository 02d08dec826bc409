// Shared small routines: strings, progress line, Gaussian fit, processor queries, root.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/core/util.h"

// Runs the small shared routines on inputs whose answers can be worked out by hand, mostly as
// tables of cases looped over under a trace that names the failing one. The edges get as much room
// as the plain cases: null and empty text, counts past the end, fits that have no solution,
// negative roots. The tests share no data with each other.
TEST(Util, Strings) {
  EXPECT_EQ(Velmora_Util_StringLength(nullptr), 0u);
  EXPECT_EQ(Velmora_Util_StringLength("abc"), 3u);
  EXPECT_EQ(Velmora_Util_StringCompare("abc", "abc"), 0);
  EXPECT_LT(Velmora_Util_StringCompare("ab", "abc"), 0);
  EXPECT_GT(Velmora_Util_StringCompare("\xff", "a"), 0);  // unsigned bytes
  EXPECT_EQ(Velmora_Util_StringNCompare("abcx", "abcy", 3), 0);
  EXPECT_LT(Velmora_Util_StringNCompare("abcx", "abcy", 4), 0);
  EXPECT_EQ(Velmora_Util_StringNCompare("ab", "ab", 10), 0);
}

TEST(Util, FindCharPositions) {
  struct Case {
    const char* text;
    uint32_t n;
    int32_t first, last;
  };
  // The count limits the search: with n = 3 only "a/b" is looked at, so the slash at index 1 is
  // both first and last. With n = 100 the search stops at the end of the text. No match, no text
  // and a count of 0 all give -1.
  const Case cases[] = {
      {"a/b/c", 5, 1, 3}, {"a/b/c", 3, 1, 1},   {"a/b/c", 1, -1, -1}, {"a/b/c", 0, -1, -1},
      {"", 5, -1, -1},    {nullptr, 5, -1, -1}, {"a/b/c", 100, 1, 3}, {"ab", 100, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(null)") << " n=" << c.n);
    EXPECT_EQ(Velmora_Util_FindCharPos(c.text, '/', c.n), c.first);
    EXPECT_EQ(Velmora_Util_FindLastCharPos(c.text, '/', c.n), c.last);
  }
}

TEST(Util, ProgressLineOverwritesThePreviousOne) {
  testing::internal::CaptureStdout();
  Velmora_Util_ProgressIndicator("Loading file", 3, 0);
  Velmora_Util_ProgressIndicator("Blur", 1, 4);
  Velmora_Util_ProgressIndicator(nullptr, 1, 2);
  Velmora_Util_ProgressIndicator(nullptr, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // A call first blanks what the previous one left: 12 spaces for "Loading file", 11 for "Blur [
  // 25%]". A total of 0 prints no percentage, and a null label leaves the bracket alone.
  const std::string want =
      "\r\rLoading file\r"
      "\r" +
      std::string(12, ' ') +
      "\rBlur [ 25%]\r"
      "\r" +
      std::string(11, ' ') +
      "\r[ 50%]\r"
      "\r" +
      std::string(5, ' ') + "\r";
  EXPECT_EQ(out, want);
}

TEST(Util, FitGaussianRecoversAnExactGaussian) {
  struct Case {
    double h, mu, sigma;
    int n;
  };
  const Case cases[] = {{1000, 8, 2.5, 15}, {3.5, 4.25, 1.2, 9}, {65535, 20.5, 6, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h=" << c.h << " mu=" << c.mu << " sigma=" << c.sigma);
    double y[64];
    for (int i = 0; i < c.n; ++i) {
      // The curve is sampled at x = 1 .. n but the fit counts from 0, so the centre expected below
      // is mu - 1: 7 for mu = 8.
      const double x = i + 1;
      y[i] = c.h * std::exp(-(x - c.mu) * (x - c.mu) / (2 * c.sigma * c.sigma));
    }
    double w = 0, h = 0, centre = 0;
    ASSERT_TRUE(Velmora_Util_FitGaussian(uint32_t(c.n), y, &w, &h, &centre));
    EXPECT_NEAR(h, c.h, c.h * 1e-9);
    EXPECT_NEAR(centre, c.mu - 1, 1e-9);
    EXPECT_NEAR(w, 1.666671896460128 * c.sigma * std::sqrt(2.0), 1e-9);
  }
}

TEST(Util, FitGaussianFailuresZeroTheOutputs) {
  const double flat[5] = {1, 1, 1, 1, 1};  // ln y = 0: P is exactly 0
  // ln y climbs in a straight line, so it has no curvature to place a peak.
  const double rising[5] = {1, 2, 4, 8, 16};
  // Two points cannot fix the three unknowns of a Gaussian.
  const double two[2] = {1, 3};
  // The middle sample has no finite logarithm.
  const double zero[3] = {1, 0, 1};
  struct Case {
    const char* name;
    uint32_t n;
    const double* y;
  };
  const Case cases[] = {
      {"empty", 0, flat}, {"flat", 5, flat}, {"rising", 5, rising}, {"two", 2, two}, {"zero", 3, zero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nonzero starts show that a failed fit writes its outputs instead of leaving them.
    double w = 9, h = 9, centre = 9;
    EXPECT_FALSE(Velmora_Util_FitGaussian(c.n, c.y, &w, &h, &centre));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(centre, 0);
  }
  EXPECT_FALSE(Velmora_Util_FitGaussian(5, flat, nullptr, nullptr, nullptr));
}

TEST(Util, ProcessorQueries) {
  EXPECT_GE(Velmora_Util_GetNumCores(), 1);
#if defined(__i386__) || defined(__x86_64__)
  uint32_t regs[4];
  const uint32_t eax = Velmora_Util_GetCPUID(0, regs);
  EXPECT_EQ(eax, regs[0]);
  EXPECT_GE(eax, 1u);      // highest standard leaf
  EXPECT_NE(regs[1], 0u);  // vendor text
#endif
}

TEST(Util, IntegerSquareRoot) {
  struct Case {
    int64_t a, root;
  };
  // Roots round down: 999999 gives 999 because 1000 squared is one more. A negative value gives 0.
  const Case cases[] = {{0, 0},       {1, 1},          {3, 1},        {4, 2},  {65535, 255},
                        {65536, 256}, {1000000, 1000}, {999999, 999}, {-5, 0}, {2147483647, 46340}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_Squareroot(Velmora_VIB_Sample(c.a)), c.root) << c.a;
  if (sizeof(Velmora_VIB_Sample) == 8) {
    // 65536 squared less one, and below it 65535 squared: the two ends of the range whose root is
    // 65535. Neither fits a signed 32-bit sample.
    EXPECT_EQ(int64_t(Velmora_Squareroot(Velmora_VIB_Sample(4294967295LL))), 65535);
    EXPECT_EQ(int64_t(Velmora_Squareroot(Velmora_VIB_Sample(4294836225LL))), 65535);
  }
}
