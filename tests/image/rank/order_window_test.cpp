// The ranked tile window against the sorted list window it replaced: the list
// formulas of median, mode estimate, local rank, bisection mode, minimum and
// maximum, run through the list's own row loop, are the reference. Random
// images and window sizes, ties, bands that start inside the image, tiles
// crossed, windows larger than the image and samples far beyond 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/rank/order_window.h"
#include "image/rank/rank.h"
#include "image/rank/rank_frame.h"

using namespace bandtest;

namespace {

typedef Velmora_VIB_RankWindow List;

// ---- The list formulas (the filters' previous window) ----

Sample ListMode(const List& w) {
  // Three medians less two means can leave the window's range, hence the clamp: for 0, 0, 0, 0, 10
  // the median is 0 and the mean 2, which gives -4 and is clamped to 0. The division truncates
  // towards zero, which matters for negative sums.
  const int64_t mean = w.sum / w.count;
  return Sample(std::clamp<int64_t>(3 * int64_t(w.median->value) - 2 * mean, w.bottom->value, w.top->value));
}

// Walks upwards from the smallest sample, prev leading to the larger ones, and counts those not
// above p, less one. Ties count in full: in 1, 2, 2, 5 the rank of 2 is 2. The list's end stops
// the walk when p is the maximum.
Sample ListRank(const List& w, Sample p) {
  int32_t count = 0;
  for (const Velmora_VIB_MedianNode* node = w.bottom; node && node->value <= p; node = node->prev) ++count;
  return count > 0 ? count - 1 : 0;
}

// kFilters is the number of filters; kNames follows the same order, and the switches below handle
// kBisectionMinMax in their default branch.
enum Filter { kMedian, kMode, kLocalRank, kModeMinMax, kBisectionMinMax, kFilters };
const char* const kNames[kFilters] = {"Median", "Mode", "LHO", "ModeAndMinMax", "ModeHRMAndMinMax"};

struct Outputs {
  std::vector<Sample> out, low, high;
};

// Runs the list over all rows in one go and picks the statistic per pixel in the callback, which
// makes this the reference for ByWorker.
Outputs ByList(Filter f, const Sample* src, int32_t w, int32_t h, int32_t r) {
  Outputs p{std::vector<Sample>(size_t(w) * size_t(h)), std::vector<Sample>(size_t(w) * size_t(h)),
            std::vector<Sample>(size_t(w) * size_t(h))};
  Velmora_VIB_RankRows(src, w, h, w, r, r, false, 0, h, 1, nullptr, nullptr,
                       [&](const List& win, int32_t x, int32_t y) {
                         const size_t i = size_t(y) * size_t(w) + size_t(x);
                         switch (f) {
                           case kMedian:
                             p.out[i] = win.median->value;
                             break;
                           // Both share one formula; they differ only in whether low and high are
                           // kept.
                           case kMode:
                           case kModeMinMax:
                             p.out[i] = ListMode(win);
                             break;
                           case kLocalRank:
                             p.out[i] = ListRank(win, src[i]);
                             break;
                           default:
                             p.out[i] = Velmora_VIB_RankWindow_BisectionMode(&win);
                             break;
                         }
                         p.low[i] = win.bottom->value;
                         p.high[i] = win.top->value;
                       });
  // Filters without minimum and maximum return empty planes here and in ByWorker, so the test can
  // compare all three vectors for every filter.
  if (f != kModeMinMax && f != kBisectionMinMax) p.low.clear(), p.high.clear();
  return p;
}

// The filter's worker over three bands, the middle one starting inside the image.
Outputs ByWorker(Filter f, const Sample* src, int32_t w, int32_t h, int32_t r) {
  // A pixel that no band writes keeps -1, a value that Samples does not produce for any kind.
  Outputs p{std::vector<Sample>(size_t(w) * size_t(h), -1), std::vector<Sample>(size_t(w) * size_t(h), -1),
            std::vector<Sample>(size_t(w) * size_t(h), -1)};
  // The workers take the full window width where the list takes the radius: r 3 becomes 7.
  const int32_t size = 2 * r + 1;
  for (int32_t band = 0; band < 3; ++band) {
    int32_t first = 0, end = 0;
    // Each band is a separate call writing its own rows of the shared planes, so a worker has to
    // build its window afresh at first. Images of height 1 have fewer rows than bands.
    Velmora_VIB_Workers_Band(h, 3, band, &first, &end);
    switch (f) {
      case kMedian:
        Velmora_VIB_MedianAlt(src, p.out.data(), w, h, w, size, nullptr, nullptr, first, end);
        break;
      case kMode:
        Velmora_VIB_ModeAlt(src, p.out.data(), w, h, w, size, nullptr, nullptr, first, end);
        break;
      case kLocalRank:
        Velmora_VIB_LHOAlt(src, p.out.data(), w, h, w, size, nullptr, nullptr, first, end);
        break;
      case kModeMinMax:
        Velmora_VIB_ModeAndMinMaxAlt(src, p.out.data(), p.low.data(), p.high.data(), w, h, w, size, nullptr, nullptr,
                                     first, end);
        break;
      default:
        Velmora_VIB_ModeHRMAndMinMaxAlt(src, p.out.data(), p.low.data(), p.high.data(), w, h, w, size, nullptr, nullptr,
                                        first, end);
        break;
    }
  }
  if (f != kModeMinMax && f != kBisectionMinMax) p.low.clear(), p.high.clear();
  return p;
}

uint64_t NextRandom(uint64_t* state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  // Keeps the upper 31 bits, since the low bits of a generator modulo 2^64 repeat after short
  // periods.
  return *state >> 33;
}

struct Case {
  int32_t w, h, r;
  int kind;  // 0 full-range noise, 1 five levels, 2 smooth with noise, 3 signed and far beyond 32 bits
};

// The same case and seed give the same image; r plays no part in it.
std::vector<Sample> Samples(const Case& c, uint64_t seed) {
  uint64_t state = seed;
  std::vector<Sample> s(size_t(c.w) * size_t(c.h));
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; ++x) {
      const uint64_t n = NextRandom(&state);
      Sample v = 0;
      switch (c.kind) {
        case 0:
          v = Sample(n % uint64_t(kMax + 1));
          break;
        case 1:
          // Levels are multiples of kMax / 4 from 0 to 4, so windows are full of ties.
          v = Sample(n % 5 * (kMax / 4));
          break;
        case 2:
          // Values stay within 0 and 338: at most 299 from the ramp and 39 from the noise.
          v = Sample((x * 37 + y * 11) % 300 + int32_t(n % 40));
          break;
        default:
          // Magnitudes reach about 1000 * 2^40, or 1.1e15. The largest window used with this kind,
          // 31 x 31, then sums to about 1.1e18, which still fits a signed 64-bit sum. The narrower
          // form stays within 1e9 and so fits 32 bits.
          if constexpr (sizeof(Sample) >= 8)
            v = Sample((int64_t(n % 2001) - 1000) * (int64_t(1) << 40) + int64_t(n % 7));
          else v = Sample(int64_t(n % 2001) - 1000) * 1000000;
          break;
      }
      s[size_t(y) * size_t(c.w) + size_t(x)] = v;
    }
  return s;
}

TEST(OrderWindow, EveryStatisticMatchesTheSortedList) {
  // Tiles are 32 .. 128 pixels wide: the larger shapes cross several.
  const Case cases[] = {
      {1, 1, 3, 0},    {1, 9, 4, 0},    {9, 1, 3, 1},    {5, 4, 9, 0},    {70, 3, 3, 2},  {3, 70, 5, 0},
      {77, 41, 3, 0},  {50, 37, 3, 1},  {45, 30, 7, 2},  {66, 35, 4, 3},  {140, 9, 6, 0}, {60, 14, 12, 0},
      {30, 30, 12, 1}, {24, 17, 20, 2}, {13, 11, 25, 0}, {29, 23, 15, 3},
  };
  uint64_t seed = 17;
  for (const Case& c : cases) {
    // Each case gets its own seed, while all five filters run on the same image.
    const std::vector<Sample> src = Samples(c, ++seed);
    for (int f = 0; f < kFilters; ++f) {
      const Outputs want = ByList(Filter(f), src.data(), c.w, c.h, c.r);
      const Outputs got = ByWorker(Filter(f), src.data(), c.w, c.h, c.r);
      const std::string what = std::string(kNames[f]) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                               " radius " + std::to_string(c.r) + " kind " + std::to_string(c.kind);
      EXPECT_EQ(got.out, want.out) << what;
      EXPECT_EQ(got.low, want.low) << what;
      EXPECT_EQ(got.high, want.high) << what;
    }
  }
}

// Windows of other shapes than the filters use: the cursor walks to the k-th
// sample and counts the samples below every rank of the tile.
TEST(OrderWindow, RectangularWindowCursorsAgreeWithASortedCopy) {
  const int32_t w = 45, h = 17;
  // Kind 1 gives many equal samples; the radius of 0 is only a placeholder, as Samples does not
  // read it.
  const std::vector<Sample> src = Samples({w, h, 0, 1}, 5);
  // The largest window, 61 x 19, exceeds the 45 x 17 image in both directions.
  for (const int32_t rx : {0, 2, 30})
    for (const int32_t ry : {0, 1, 9}) {
      int32_t mismatches = 0;
      Velmora_VIB_OrderRows(
          src.data(), w, h, w, rx, ry, 0, h, nullptr, nullptr, [&](Velmora_VIB_OrderWindow& win, int32_t x, int32_t y) {
            std::vector<Sample> sorted;
            // Coordinates are clamped, so edge samples repeat and the copy always holds (2 rx + 1)
            // * (2 ry + 1) samples. At x 0 with rx 2 the columns read are 0, 0, 0, 1, 2.
            for (int32_t dy = -ry; dy <= ry; ++dy)
              for (int32_t dx = -rx; dx <= rx; ++dx)
                sorted.push_back(
                    src[size_t(std::clamp(y + dy, 0, h - 1)) * size_t(w) + size_t(std::clamp(x + dx, 0, w - 1))]);
            std::sort(sorted.begin(), sorted.end());
            // k changes from pixel to pixel and stays below the count, so the walk from the median
            // goes both down and up.
            const int32_t k = (x * 7 + y) % win.count;
            // The walk moves a copy, which leaves the window's own median cursor where it was.
            Velmora_VIB_OrderCursor c = win.median;
            Velmora_VIB_OrderCursor_Kth(&win, &c, k);
            mismatches += win.values[c.rank] != sorted[size_t(k)];
            mismatches += win.sum != [&] {
              int64_t s = 0;
              for (Sample v : sorted) s += v;
              return s;
            }();
            // The same cursor goes on from the k-th sample, first to rank 0 and then upwards in
            // steps of 3. At each stop below must equal the number of samples strictly smaller
            // than that rank's value, which is what lower_bound finds: in 1, 2, 2, 5 it is 1 for
            // the value 2.
            for (int32_t rank = 0; rank < win.ranks; rank += 3) {
              Velmora_VIB_OrderCursor_Seek(&win, &c, rank);
              mismatches +=
                  c.below != int32_t(std::lower_bound(sorted.begin(), sorted.end(), win.values[rank]) - sorted.begin());
            }
          });
      EXPECT_EQ(mismatches, 0) << rx << " x " << ry;
    }
}

}  // namespace
