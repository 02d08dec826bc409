// The small-window means of the median half (5 x 5, 5 x 1, 1 x 5) held to the
// sliding list they replace, sample for sample: widths around the block and
// the vector sizes (row ends), images shorter and narrower than the window
// (clamped edges), the whole signed 32-bit range, on 64-bit words rows with a
// few samples beyond 32 bits (those blocks fall back to 64-bit lanes) and
// samples near 2^59, whose window sums pass 2^63 while the central sums fit; at
// every instruction-set level up to the one in force.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/rank/rank_frame.h"
#include "image/rank/rank_mean.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

// The list's means of the (2 rx + 1) x (2 ry + 1) window.
std::vector<Sample> ListCentralMeans(const Velmora_VIB* im, const Sample* plane, int32_t rx, int32_t ry) {
  std::vector<Sample> out(size_t(im->width) * size_t(im->height));
  Velmora_VIB_RankRows(plane, im->width, im->height, im->stride, rx, ry, false, 0, im->height, 1, nullptr, nullptr,
                       [&](const Velmora_VIB_RankWindow& w, int32_t x, int32_t y) {
                         const int32_t f = w.count / 4;
                         int64_t sum = w.median->value;
                         const Velmora_VIB_MedianNode* up = w.median;
                         const Velmora_VIB_MedianNode* down = w.median;
                         for (int32_t i = 0; i < f; ++i) {
                           up = up->prev;
                           down = down->next;
                           sum += int64_t(up->value) + int64_t(down->value);
                         }
                         out[size_t(y) * size_t(im->width) + size_t(x)] = Sample(sum / (2 * f + 1));
                       });
  return out;
}

enum class Range { kSigned, kWide, kNear2To59 };

Velmora_VIB* MeanNoise(int32_t w, int32_t h, uint32_t seed, Range range) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 3;
  return MakeImage(w, h, [&state, range](int32_t x, int32_t y, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int64_t v = int64_t(int32_t(uint32_t(state >> 32)));
    if (range == Range::kNear2To59) return Sample((int64_t(1) << 59) - int64_t(state >> 40));
    if (range == Range::kWide && y % 5 == 2 && x % 37 == 3)
      return Sample(v < 0 ? -(int64_t(1) << 41) : int64_t(1) << 41);
    // Runs of equal values now and then, so that ties reach the selection.
    if (x % 11 == 4) return Sample(v & ~Sample(0xffff));
    return Sample(v);
  });
}

TEST(SmallCentralMean, MatchesTheSlidingList) {
  struct Size {
    int32_t w, h;
  };
  static const Size sizes[] = {{1, 1},  {2, 3},  {3, 2},   {4, 5},   {7, 9},   {8, 1},   {15, 6},
                               {16, 4}, {17, 7}, {127, 3}, {128, 5}, {129, 4}, {131, 2}, {263, 6}};
  struct Window {
    int32_t a, b;  // the filter's width and height sizes
  };
  static const Window windows[] = {{5, 5}, {4, 4}, {5, 0}, {5, 1}, {0, 5}, {1, 4}};
  std::vector<Range> ranges = {Range::kSigned};
  if (sizeof(Sample) == 8) ranges.insert(ranges.end(), {Range::kWide, Range::kNear2To59});
  for (Range range : ranges)
    for (const Size& s : sizes) {
      Velmora_VIB* im = MeanNoise(s.w, s.h, uint32_t(s.w * 97 + s.h), range);
      for (const Window& win : windows) {
        const std::vector<Sample> want = ListCentralMeans(im, im->red, win.a / 2, win.b / 2);
        for (Velmora_SimdLevel level : simdtest::EachLevel())
          for (int32_t workers : {1, 3}) {
            WorkerCount scope(workers);
            const simdtest::Scope unit(level);
            Sample* got =
                Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(im, im->red, win.a, win.b, nullptr, nullptr);
            EXPECT_EQ(Plane(im, got), want)
                << s.w << "x" << s.h << " window " << win.a << "x" << win.b << ", range " << int(range) << ", "
                << workers << " workers at " << Velmora_Simd_LevelName(level);
            Velmora_VIB_PlaneFree(got);
          }
      }
      Velmora_VIB_Free(im);
    }
}

}  // namespace
