// The minimum, maximum and mid-range filters pinned sample for sample:
// checksums of their R, G and B on seeded planes of odd sizes (working-range
// samples, and samples spread over +-2^40, or over the whole word where it is
// 32 bits), for square and oblong windows, at several worker counts. The
// values were taken from the row-ring sweep; every faster form must
// reproduce them exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "band_test_images.h"
#include "image/filters/minmax_filter.h"
#include "image/filters/minmax_rows.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

enum MinMaxWhat { kPinMin, kPinMax, kPinMid };

// Working-range samples, or wide ones: +-2^40 on 64-bit words (+-2^29 on
// 32-bit ones), with a few at the word's extremes where `extremes`.
Velmora_VIB* MinMaxSeeded(int32_t w, int32_t h, bool wide, bool extremes, uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 3;
  return MakeImage(w, h, [&state, wide, extremes](int32_t, int32_t, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t bits = state ^ (state >> 29);
    if (!wide) return Sample((bits >> 33) % uint64_t(VELMORA_VIB_WORKING_MAX + 1));
    if (extremes && (bits & 511) == 0)
      return (bits >> 9) & 1 ? std::numeric_limits<Sample>::min() : std::numeric_limits<Sample>::max();
    const int bound = sizeof(Sample) == 8 ? 40 : 29;
    return Sample(int64_t((bits >> 20) % (uint64_t(1) << (bound + 1))) - (int64_t(1) << bound));
  });
}

struct MinMaxPin {
  int32_t w, h;
  bool wide;
  MinMaxWhat what;
  int32_t a, b;  // reach along the rows and the columns
  uint64_t sum64, sum32;
};

const MinMaxPin kMinMaxPins[] = {
    {1001, 13, false, kPinMin, 1, 1, 15813013315123453251ull, 18005630866043612379ull},
    {1001, 13, true, kPinMax, 1, 1, 10138825115653120585ull, 9080792664831071708ull},
    {777, 21, true, kPinMin, 2, 2, 13223802913705417899ull, 3323876198463319150ull},
    {777, 21, false, kPinMax, 2, 2, 12977149178375228137ull, 6651966472789769441ull},
    {13, 301, true, kPinMax, 2, 2, 7127874735509954503ull, 10620901851720475735ull},
    {9, 7, true, kPinMin, 2, 2, 16113809464693376398ull, 9367662581226699419ull},
    {3, 5, false, kPinMax, 1, 1, 18094568009994126031ull, 17295783991832788774ull},
    {1, 11, true, kPinMin, 2, 2, 15030041865679296099ull, 13799783605587549363ull},
    {17, 1, true, kPinMax, 1, 1, 1983144501282348567ull, 2194872909335163658ull},
    {2, 2, true, kPinMin, 2, 2, 11449180309379926251ull, 250149511781734995ull},
    {515, 9, true, kPinMin, 1, 2, 4637389257254535044ull, 13773524088588669679ull},
    {515, 9, true, kPinMax, 2, 1, 3483407516670637169ull, 14995148424988051840ull},
    {259, 31, true, kPinMid, 1, 1, 7144794016986193787ull, 8959972960777436601ull},
    {259, 31, false, kPinMid, 2, 2, 6490389916091321362ull, 884238081403610451ull},
    {131, 40, true, kPinMin, 3, 4, 6892828573575099220ull, 9651527298773086726ull},
    {33, 99, true, kPinMax, 5, 40, 5991229745229902082ull, 6843123323023653702ull},
};

uint64_t MinMaxChecksum(const Velmora_VIB* image) {
  const size_t n = size_t(image->width) * size_t(image->height);
  return SampleChecksum(image->red, n) * 3 + SampleChecksum(image->green, n) * 5 + SampleChecksum(image->blue, n);
}

}  // namespace

TEST(MinMaxPinned, ChecksumsAtEveryWorkerCount) {
  for (const MinMaxPin& c : kMinMaxPins) {
    Velmora_VIB* image = MinMaxSeeded(c.w, c.h, c.wide, c.what != kPinMid, uint32_t(c.w * 131 + c.h));
    const uint64_t want = sizeof(Sample) == 8 ? c.sum64 : c.sum32;
    // The AVX-512, AVX2 and plain rows, as far as the level in force goes.
    for (Velmora_SimdLevel level : simdtest::EachLevel())
      for (int32_t workers : {1, 3, 8}) {
        WorkerCount scope(workers);
        simdtest::Scope unit(level);
        Velmora_VIB* out = c.what == kPinMid   ? Velmora_VIB_MinMaxFilter(image, c.a)
                           : c.what == kPinMin ? Velmora_VIB_MinFilterNonSquare(image, 2 * c.a, 2 * c.b)
                                               : Velmora_VIB_MaxFilterNonSquare(image, 2 * c.a, 2 * c.b);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(MinMaxChecksum(out), want)
            << c.w << "x" << c.h << " wide " << c.wide << " what " << int(c.what) << " reach " << c.a << "," << c.b
            << " workers " << workers << " level " << Velmora_Simd_LevelName(level);
        Velmora_VIB_Free(out);
      }
    Velmora_VIB_Free(image);
  }
}
