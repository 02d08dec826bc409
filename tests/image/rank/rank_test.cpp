// Rank filters: every worker against a reference that sorts the clamped window
// of each pixel, the sorted-list primitives, the cases worth remembering, and
// the threading (short images, cancel, progress).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/rank/rank.h"
#include "image/rank/rank_frame.h"

using namespace bandtest;

namespace {

// ---- The reference: sort the window ----

struct Entry {
  Sample value;
  // Position after clamping, so a repeated edge sample carries the edge pixel's own coordinates.
  // RefWeightedMean measures its distances from these, not from the unclamped offset.
  int32_t column, row;
};

// The clamped window of (x, y), ascending by value.
std::vector<Entry> RankWindow(const Velmora_VIB* im, const Sample* plane, int32_t x, int32_t y, int32_t rx,
                              int32_t ry) {
  std::vector<Entry> w;
  // The window has (2 rx + 1)(2 ry + 1) entries even at the edges, because clamping repeats
  // samples and drops none. That count is odd, so w[n / 2] is the true middle value.
  for (int32_t dx = -rx; dx <= rx; ++dx)
    for (int32_t dy = -ry; dy <= ry; ++dy) {
      const int32_t c = std::clamp(x + dx, 0, im->width - 1), r = std::clamp(y + dy, 0, im->height - 1);
      w.push_back({At(im, plane, c, r), c, r});
    }
  std::stable_sort(w.begin(), w.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });
  return w;
}

int64_t Sum(const std::vector<Entry>& w) {
  // The total is kept in 64 bits because a window of large 32-bit samples could overflow a Sample.
  int64_t s = 0;
  for (const Entry& e : w) s += e.value;
  return s;
}

Sample RefMode(const std::vector<Entry>& w) {
  const int64_t n = int64_t(w.size());
  // Three medians less two means, where the mean is truncated before it is doubled. A window of 0,
  // 1, 1 has mean 2 / 3 = 0, so the estimate is 3 and the clamp brings it down to 1.
  const int64_t e = 3 * int64_t(w[size_t(n / 2)].value) - 2 * (Sum(w) / n);
  return Sample(std::clamp<int64_t>(e, w.front().value, w.back().value));
}

int32_t RefRank(const std::vector<Entry>& w, Sample p) {
  int32_t c = 0;
  // Ties count, so the rank is the number of values not above p, less one for the pixel itself. A
  // 5 x 5 window of equal values gives 25 - 1 = 24.
  for (const Entry& e : w) c += e.value <= p;
  return c > 0 ? c - 1 : 0;
}

Sample RefCLAHE(const std::vector<Entry>& w, Sample p, Sample m) {
  const int64_t n = int64_t(w.size());
  const int64_t mean = Sum(w) / n;
  double z = 0;
  for (const Entry& e : w) z += double(e.value - mean) * double(e.value - mean);
  // Standard deviation as a fraction of m, taken around the truncated mean. The reciprocals are
  // multiplied in that order on purpose: the result is compared for equality, and a differently
  // rounded step could move the final truncation by one.
  const double s = std::sqrt(z * (1.0 / double(n))) * (1.0 / double(m));
  const double d = 1.0 - std::min(s, 1.0);
  // The weight of the source pixel is d to the fifth power. A flat window has s = 0 and weight 1,
  // so p comes back unchanged; s = 0.5 leaves p only 0.03125, and s >= 1 leaves it nothing.
  const double wt = d * (d * d * (d * d));
  // The rank scaled to the range of m and truncated: rank 4 of 9 with m = 10 gives 4.44, so 4.
  const double eq = double(int64_t(double(RefRank(w, p)) * (double(m) * (1.0 / double(n)))));
  return Sample(wt * double(p) + eq * (1.0 - wt));
}

// The bisection search on the sorted array: a node's position is the number of
// values below it.
Sample RefBisection(const std::vector<Entry>& w) {
  const int32_t n = int32_t(w.size());
  int64_t lo = w.front().value, hi = w.back().value;
  // u is the number of values still in play and cur the search position. cur is kept from round to
  // round, so each walk starts where the last one stopped.
  int32_t u = n, cur = n / 2;
  // Five 10s and four 20s: mid is 15, cur walks from 4 to 5, and half 4 < 5 sets hi = 20, u = 5.
  // Next cur walks back to 4, half 2 < 4 sets hi = 10, the bounds meet and 10 is returned.
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    // The walk stops at the first value on the other side of mid, or at the end of the array, so
    // cur stays a valid index.
    if (w[size_t(cur)].value < mid)
      while (cur < n - 1 && w[size_t(cur)].value < mid) ++cur;
    else if (w[size_t(cur)].value > mid)
      while (cur > 0 && w[size_t(cur)].value > mid) --cur;
    const int32_t below = cur, half = u / 2;
    const Sample v = w[size_t(cur)].value;
    if (half < below) {
      hi = v;
      // u drops by at least one in either branch, even when below is 0 or not less than u. Without
      // the u - 1 cases the search could repeat a round for ever.
      u = u > below ? below : u - 1;
    } else if (half == below) {
      return v;
    } else {
      lo = v;
      u = below > 0 ? u - below : u - 1;
    }
    if (u <= 1 || lo == hi) return v;
    // With two values left the answer is the middle of the bounds, which need not be a value that
    // occurs in the window.
    if (u == 2) return Sample((lo + hi) / 2);
  }
}

Sample RefCentralMean(const std::vector<Entry>& w) {
  // f values on each side of the median are averaged with it. For nine values f = 2 and indexes 2
  // to 6 are used; for one or three values f = 0 and the result is the median itself.
  const int32_t n = int32_t(w.size()), f = n / 4;
  int64_t s = 0;
  for (int32_t i = n / 2 - f; i <= n / 2 + f; ++i) s += w[size_t(i)].value;
  return Sample(s / (2 * f + 1));
}

Sample RefWeightedMean(const std::vector<Entry>& w, int32_t x, int32_t y, int32_t r) {
  const int32_t n = int32_t(w.size()), f = n / 4;
  int64_t s = 0, t = 0;
  for (int32_t i = n / 2 - f; i <= n / 2 + f; ++i) {
    const int32_t di = std::abs(y - w[size_t(i)].row), dj = std::abs(x - w[size_t(i)].column);
    // A Gaussian that halves at distance r + 1, scaled to 256 and truncated. For r = 1 a side
    // neighbour weighs 215 and a diagonal one 181. The farthest corner still weighs at least 64,
    // so the division by t is never by zero.
    const int64_t wt = int64_t(
        256.0 * std::exp(double(dj * dj + di * di) * (-(1.0 / double((r + 1) * (r + 1))) * 0.6931471805599453)));
    s += wt * w[size_t(i)].value;
    t += wt;
  }
  return Sample(s / t);
}

// ---- The table ----

typedef std::vector<std::vector<Sample>> Planes;  // the filter's output planes

struct RankFilter {
  std::string name;
  Velmora_VIB_WorkerFn entry;
  int outputs;       // 1, or 3 for the estimate with the window minimum and maximum
  bool interleaved;  // rows i, i + n, ... instead of bands
  bool distinct;     // needs distinct values (the list's history would order ties)
  // Called with image, plane, x, y and size; returns one value per output, in the order estimate,
  // minimum, maximum, to match the planes of RunWorkers.
  std::function<std::vector<Sample>(const Velmora_VIB*, const Sample*, int32_t, int32_t, int32_t)> ref;
};

// Runs a filter's thread entry over n records split as the channel operation
// splits them, one after the other on this thread. The rectangular filter gets
// width size s and height size 7 - s, CLAHE the image's maximum.
Planes RunWorkers(const RankFilter& f, const Velmora_VIB* im, const Sample* plane, int32_t size, int32_t n) {
  // Filled with -1 so that a pixel no record covers stands out against a reference made of
  // non-negative samples.
  Planes out(size_t(f.outputs), std::vector<Sample>(Velmora_VIB_PlaneSamples(im), -1));
  for (int32_t i = 0; i < n; ++i) {
    // Value-initialised, so dstMin and dstMax stay null for filters with one output.
    Velmora_VIB_RankFilterJob job{};
    job.dst = out[0].data();
    if (f.outputs == 3) {
      job.dstMin = out[1].data();
      job.dstMax = out[2].data();
    }
    job.src = plane;
    job.width = im->width;
    job.height = im->height;
    job.stride = im->stride;
    job.windowSize = size;
    job.windowHeight = 7 - size;
    job.maxValue = im->maxValue;
    // The two record fields change meaning here: for an interleaved filter endRow holds the number
    // of records, which is the step between its rows, not a row limit.
    if (f.interleaved) {
      job.firstRow = i;
      job.endRow = n;
    } else {
      // With more records than rows some bands are empty, and the entry is still run on them. A
      // height of 1 split three ways is such a case.
      Velmora_VIB_Workers_Band(im->height, n, i, &job.firstRow, &job.endRow);
    }
    f.entry(&job);
  }
  return out;
}

std::vector<RankFilter> Filters() {
  typedef const std::vector<Entry>& W;
  // Adapts a function of window, centre sample and image to the ref signature. Both radii are size
  // / 2, so 6 and 7 give the same 7 x 7 window, and 0 and 1 a single pixel.
  auto square = [](auto f) {
    return [f](const Velmora_VIB* im, const Sample* p, int32_t x, int32_t y, int32_t size) {
      return std::vector<Sample>{f(RankWindow(im, p, x, y, size / 2, size / 2), At(im, p, x, y), im)};
    };
  };
  // Minimum and maximum are the two ends of the sorted window, so f has to supply just the
  // estimate.
  auto three = [](auto f) {
    return [f](const Velmora_VIB* im, const Sample* p, int32_t x, int32_t y, int32_t size) {
      const std::vector<Entry> w = RankWindow(im, p, x, y, size / 2, size / 2);
      return std::vector<Sample>{f(w), w.front().value, w.back().value};
    };
  };
  return {
      {"Median", Velmora_VIB_MedianAltThreadStart, 1, false, false,
       square([](W w, Sample, const Velmora_VIB*) { return w[w.size() / 2].value; })},
      {"MedianHorizontal", Velmora_VIB_MedianHorizontalAltThreadStart, 1, false, false,
       [](const Velmora_VIB* im, const Sample* p, int32_t x, int32_t y, int32_t s) {
         // A vertical radius of 0 keeps the window within the pixel's own row.
         const std::vector<Entry> w = RankWindow(im, p, x, y, s / 2, 0);
         return std::vector<Sample>{w[w.size() / 2].value};
       }},
      {"Mode", Velmora_VIB_ModeAltThreadStart, 1, false, false,
       square([](W w, Sample, const Velmora_VIB*) { return RefMode(w); })},
      {"LHO", Velmora_VIB_LHOAltThreadStart, 1, false, false,
       square([](W w, Sample p, const Velmora_VIB*) { return Sample(RefRank(w, p)); })},
      {"CLAHE", Velmora_VIB_CLAHEAltThreadStart, 1, false, false,
       square([](W w, Sample p, const Velmora_VIB* im) { return RefCLAHE(w, p, im->maxValue); })},
      {"ModeAndMinMax", Velmora_VIB_ModeAndMinMaxAltThreadStart, 3, false, false, three(RefMode)},
      {"ModeHRMAndMinMax", Velmora_VIB_ModeHRMAndMinMaxAltThreadStart, 3, false, false, three(RefBisection)},
      {"MeanOfMedianHalf", Velmora_VIB_MeanOfMedianHalfAltThreadStart, 1, false, false,
       square([](W w, Sample, const Velmora_VIB*) { return RefCentralMean(w); })},
      // Odd shapes: width size s by height size 7 - s, from 0 x 7 to 7 x 0.
      {"MeanOfMedianHalfCustomXYWindow", Velmora_VIB_MeanOfMedianHalfCustomXYWindowAltThreadStart, 1, false, false,
       [](const Velmora_VIB* im, const Sample* p, int32_t x, int32_t y, int32_t s) {
         // Each side is halved separately: s = 3 gives radii 1 and 2, a window of 3 x 5, and s = 0
         // gives 1 x 7.
         return std::vector<Sample>{RefCentralMean(RankWindow(im, p, x, y, s / 2, (7 - s) / 2))};
       }},
      {"MeanOfMedianHalfDistanceWeighted", Velmora_VIB_MeanOfMedianHalfDistanceWeightedAlt, 1, true, true,
       [](const Velmora_VIB* im, const Sample* p, int32_t x, int32_t y, int32_t s) {
         return std::vector<Sample>{RefWeightedMean(RankWindow(im, p, x, y, s / 2, s / 2), x, y, s / 2)};
       }},
  };
}

// Test images: full-range noise, four grey levels (many ties), distinct values.
Velmora_VIB* FourLevels(int32_t w, int32_t h, uint32_t seed) {
  return MakeImage(w, h, [seed](int32_t x, int32_t y, int c) {
    // The arithmetic is unsigned, so the products wrap instead of overflowing. The remainder by 4
    // leaves the values 0, 1000, 2000 and 3000.
    return Sample(((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ (seed + uint32_t(c) * 97u)) % 4u * 1000u);
  });
}
Velmora_VIB* Distinct(int32_t w, int32_t h, uint32_t seed) {
  return MakeImage(w, h, [w, h, seed](int32_t x, int32_t y, int c) {
    const uint32_t i = uint32_t(c) * uint32_t(w * h) + uint32_t(y * w + x);
    // 7919 is odd and so shares no factor with 32768: different i below 32768 give different
    // values. A plane must therefore not exceed 32768 pixels if its samples are to stay distinct.
    return Sample(((i + seed) * 7919u) % 32768u);  // a permutation of 0 .. 32767
  });
}

struct Shape {
  int32_t w, h;
};

TEST(RankFilters, EveryWorkerMatchesTheSortedWindow) {
  // Apart from the first, each shape is below 7 in at least one direction, so large windows are
  // clamped on both sides at once.
  const Shape shapes[] = {{9, 7}, {1, 1}, {1, 6}, {6, 1}, {2, 3}, {140, 4}};
  // Even sizes run with 3 records and odd ones with 5; both counts exceed the height of the
  // one-row images.
  const int32_t workers[] = {3, 5};
  for (const RankFilter& f : Filters()) {
    for (const Shape& shape : shapes) {
      for (int kind = 0; kind < 3; ++kind) {
        // Repeated edge samples still tie in the Distinct image, but they are the same pixel with
        // the same weight, so their order cannot change the weighted sum.
        if (f.distinct && kind != 2) continue;
        Velmora_VIB* im = kind == 0   ? Random(shape.w, shape.h, uint32_t(shape.w * 31 + shape.h))
                          : kind == 1 ? FourLevels(shape.w, shape.h, uint32_t(shape.h))
                                      : Distinct(shape.w, shape.h, uint32_t(shape.w));
        for (int32_t size = 0; size <= 7; ++size) {
          // The plane rotates with the size, so the three planes are covered without running each
          // size three times.
          const Sample* plane = size % 3 == 0 ? im->red : size % 3 == 1 ? im->green : im->blue;
          const Planes got = RunWorkers(f, im, plane, size, workers[size % 2]);
          // Cleared at the first wrong pixel to end both loops, which limits the report to one
          // pixel per size. The other outputs of that pixel are still compared.
          bool same = true;
          for (int32_t y = 0; y < shape.h && same; ++y)
            for (int32_t x = 0; x < shape.w && same; ++x) {
              const std::vector<Sample> want = f.ref(im, plane, x, y, size);
              for (size_t k = 0; k < want.size(); ++k) {
                if (got[k][size_t(y) * size_t(shape.w) + size_t(x)] == want[k]) continue;
                ADD_FAILURE() << f.name << " size " << size << " image " << shape.w << "x" << shape.h << " kind "
                              << kind << " output " << k << " at (" << x << ", " << y
                              << "): " << got[k][size_t(y) * size_t(shape.w) + size_t(x)] << " != " << want[k];
                same = false;
              }
            }
        }
        Velmora_VIB_Free(im);
      }
    }
  }
}

// The vectorised small medians against the sliding list on rows narrower than
// a vector and wide rows of every remainder modulo the block and lane widths.
TEST(RankFilters, SmallMedianMatchesTheList) {
  for (int32_t w : {1, 15, 33, 127, 128, 129, 263}) {
    Velmora_VIB* im = Random(w, 5, uint32_t(w));
    Velmora_VIB* few = FourLevels(w, 5, 3);
    // Noise has few equal samples and the four-level image has many, so ties are tried on both
    // paths.
    for (const Velmora_VIB* source : {static_cast<const Velmora_VIB*>(im), static_cast<const Velmora_VIB*>(few)})
      for (int32_t size : {3, 5}) {
        std::vector<Sample> fast(size_t(w) * 5), list(size_t(w) * 5);
        for (int32_t y = 0; y < 5; ++y) Velmora_VIB_MedianSmallRow(source->red, fast.data(), w, 5, w, size / 2, y);
        // One pass over rows 0 to 4; the callback reads each pixel's result from the window's
        // median node. This is the yardstick for both vectorised forms below.
        Velmora_VIB_RankRows(source->red, w, 5, w, size / 2, size / 2, false, 0, 5, 1, nullptr, nullptr,
                             [&](const Velmora_VIB_RankWindow& win, int32_t x, int32_t y) {
                               list[size_t(y) * size_t(w) + size_t(x)] = win.median->value;
                             });
        EXPECT_EQ(fast, list) << "width " << w << " size " << size;
        // MedianSmallRows takes no radius and is compared with the 3 x 3 result, so size 5 ends
        // here.
        if (size != 3) continue;
        // Runs of 1 .. the most rows, the last one cut at the bottom edge.
        for (int32_t count = 1; count <= kVelmora_VIB_MedianSmallRowsMax; ++count) {
          std::vector<Sample> runs(size_t(w) * 5);
          for (int32_t y = 0; y < 5; y += count)
            Velmora_VIB_MedianSmallRows(source->red, runs.data(), w, 5, w, y, std::min(count, 5 - y));
          EXPECT_EQ(runs, list) << "width " << w << " runs of " << count << " rows";
        }
      }
    Velmora_VIB_Free(im);
    Velmora_VIB_Free(few);
  }
}

// ---- The sorted list ----

TEST(RankList, InsertionKeepsOrderAndEqualValuesGoAbove) {
  Velmora_VIB_MedianNode* top = nullptr;
  std::vector<Velmora_VIB_MedianNode*> nodes;
  // nodes keeps insertion order (5, 9, 1, 5, 7) while the list is sorted, which lets the checks
  // below name a node by identity, not just by value. top is passed by address because a new
  // largest value becomes the new top.
  for (Sample v : {5, 9, 1, 5, 7}) nodes.push_back(Velmora_VIB_MedianAltAddValue(v, &top));
  std::vector<Sample> order;
  for (Velmora_VIB_MedianNode* n = top; n; n = n->next) order.push_back(n->value);
  EXPECT_EQ(order, (std::vector<Sample>{9, 7, 5, 5, 1}));
  EXPECT_EQ(top->next->next, nodes[3]);  // the second 5 above the first
  // The head is the end with the smallest value and the tail the end with the largest, which is
  // where top points. Either can be reached from a node inside the list.
  EXPECT_EQ(Velmora_VIB_MedianGetHeadEntryHandle(nodes[0])->value, 1);
  EXPECT_EQ(Velmora_VIB_MedianGetTailEntryHandle(nodes[2]), top);
  // For a count of 5 the middle has 5 / 2 = 2 nodes above it, so it is the third from the top: 9,
  // 7, then the second 5.
  Velmora_VIB_MedianNode* median = Velmora_VIB_MedianGetMiddleEntryHandle(top, 5);
  EXPECT_EQ(median, nodes[3]);
  // The nodes above the median are marked, and the marks add up to count / 2.
  EXPECT_EQ(top->above + top->next->above, 2);
  EXPECT_EQ(Velmora_VIB_MedianGetMiddleEntryHandle(top, 1), top);
  EXPECT_EQ(Velmora_VIB_MedianGetMiddleEntryHandle(nullptr, 5), nullptr);
  // A count of 13 asks for six nodes above the middle, but the list has five nodes in all.
  EXPECT_EQ(Velmora_VIB_MedianGetMiddleEntryHandle(top, 13), nullptr);  // the list ends first

  // Replacing keeps count / 2 nodes above the median: swap 9 for 0, then the median for 8.
  Velmora_VIB_MedianNode* spare = static_cast<Velmora_VIB_MedianNode*>(calloc(1, sizeof(Velmora_VIB_MedianNode)));
  // The new value goes into the spare node and the node that leaves becomes the next spare, so no
  // memory is allocated. The list is now 7, 5, 5, 1, 0 with its median still a 5.
  median = Velmora_VIB_MedianReplaceValue(median, nodes[1], 0, &spare);
  EXPECT_EQ(spare, nodes[1]);
  EXPECT_EQ(median->value, 5);
  median = Velmora_VIB_MedianReplaceValue(median, median, 8, &spare);  // one of the 5s leaves
  EXPECT_EQ(median->value, 5);
  order.clear();
  // The start is looked up again from the median because top still points to the node that held 9,
  // which has left the list.
  Velmora_VIB_MedianNode* n = Velmora_VIB_MedianGetTailEntryHandle(median);
  for (; n; n = n->next) order.push_back(n->value);
  EXPECT_EQ(order, (std::vector<Sample>{8, 7, 5, 1, 0}));
  for (Velmora_VIB_MedianNode* m = Velmora_VIB_MedianGetTailEntryHandle(median); m;) {
    // Read before the node is freed. The spare is outside the list and is freed separately below.
    Velmora_VIB_MedianNode* next = m->next;
    free(m);
    m = next;
  }
  free(spare);
}

TEST(RankList, ColumnValueAtFraction) {
  // Column 0 is all zeros, so reading the wrong column would give 0 instead of a multiple of 10.
  Velmora_VIB* five = MakeImage(2, 5, [](int32_t x, int32_t y, int) { return Sample(x == 1 ? 10 * (y + 1) : 0); });
  // The fraction counts from the largest value down: 0.5 x 5 truncates to position 2, which holds
  // 30 after 50 and 40.
  EXPECT_EQ(test_getmedian(five, five->red, 1, 0.5), 30);  // third largest of 10 .. 50
  EXPECT_EQ(test_getmedian(five, five->red, 1, 0.0), 50);
  EXPECT_EQ(test_getmedian(five, five->red, 1, 1.0), 0);  // position 5 does not exist
  Velmora_VIB* four = MakeImage(1, 4, [](int32_t, int32_t y, int) { return Sample(y + 1); });
  // Position 0.5 x 4 = 2 in 4, 3, 2, 1.
  EXPECT_EQ(test_getmedian(four, four->red, 0, 0.5), 2);  // the lower middle value
  EXPECT_EQ(test_getmedian(four, four->red, 0, -0.5), 0);
  // A NaN passes neither a "below 0" nor an "above 1" test, so a range check has to be written
  // with that in mind to answer 0 here.
  EXPECT_EQ(test_getmedian(four, four->red, 0, std::nan("")), 0);
  Velmora_VIB_Free(five);
  Velmora_VIB_Free(four);
}

// ---- Cases worth remembering ----

// One plane through a channel operation of one output.
std::vector<Sample> Channel(Sample* (*op)(const Velmora_VIB*, const Sample*, int32_t, Velmora_VIB_ProgressFn, void*),
                            const Velmora_VIB* im, int32_t size) {
  Sample* out = op(im, im->red, size, nullptr, nullptr);
  std::vector<Sample> v = Plane(im, out);
  // The operation hands over a new plane, which the caller must free; the samples are copied out
  // first.
  Velmora_VIB_PlaneFree(out);
  return v;
}

Velmora_VIB* FromValues(int32_t w, int32_t h, std::vector<Sample> v) {
  // Values are in row order and identical in each colour plane. The lambda holds its own copy of
  // them, and v needs at least w x h entries.
  return MakeImage(w, h, [w, v](int32_t x, int32_t y, int) { return v[size_t(y * w + x)]; });
}

TEST(RankCases, CornerMedianCountsTheRepeatedEdges) {
  // Bright corner, dark neighbours: four of nine window samples are bright.
  Velmora_VIB* im = FromValues(3, 3, {900, 10, 10, 10, 10, 10, 10, 10, 10});
  // At (0, 0) the clamped columns are 0, 0, 1 and so are the rows: the corner counts four times,
  // each side neighbour twice and the diagonal once. Sorted, index 4 is the last of five 10s.
  EXPECT_EQ(Channel(Velmora_VIB_MedianChannel, im, 3)[0], 10);
  Velmora_VIB_Free(im);
  // The corner and its right neighbour bright: 4 + 2 of nine.
  im = FromValues(3, 3, {900, 800, 10, 10, 10, 10, 10, 10, 10});
  EXPECT_EQ(Channel(Velmora_VIB_MedianChannel, im, 3)[0], 800);
  Velmora_VIB_Free(im);
}

TEST(RankCases, BisectionModeOfTwoLevels) {
  Sample *mode, *lo, *hi;
  for (const auto& values : {std::vector<Sample>{10, 20, 10, 20, 10, 20, 10, 20, 10},
                             std::vector<Sample>{20, 10, 20, 10, 20, 10, 20, 10, 20}}) {
    Velmora_VIB* im = FromValues(3, 3, values);
    Velmora_VIB_ModeHRMAndMinMaxChannel(im, im->red, &mode, &lo, &hi, 3, nullptr, nullptr);
    // The second image has more 20s than 10s and still yields 10: the bisection narrows the bounds
    // by position and meets at the lower level, so the result is not simply the most frequent
    // value.
    EXPECT_EQ(At(im, mode, 1, 1), 10);  // whole window: five 10s and four 20s, or four and five
    EXPECT_EQ(At(im, lo, 1, 1), 10);
    EXPECT_EQ(At(im, hi, 1, 1), 20);
    for (Sample* p : {mode, lo, hi}) Velmora_VIB_PlaneFree(p);
    Velmora_VIB_Free(im);
  }
  Velmora_VIB* flat = Constant(4, 3, 77);
  Velmora_VIB_ModeHRMAndMinMaxChannel(flat, flat->red, &mode, &lo, &hi, 5, nullptr, nullptr);
  EXPECT_EQ(Plane(flat, mode), std::vector<Sample>(12, 77));
  for (Sample* p : {mode, lo, hi}) Velmora_VIB_PlaneFree(p);
  // The worker writes only the planes it is given.
  std::vector<Sample> only(12, -1);
  Velmora_VIB_ModeHRMAndMinMaxAlt(flat->red, nullptr, only.data(), nullptr, 4, 3, 4, 3, nullptr, nullptr, 0, 3);
  EXPECT_EQ(only, std::vector<Sample>(12, 77));
  Velmora_VIB_Free(flat);
}

TEST(RankCases, ModeIsClampedToTheWindowRange) {
  // median 10, mean 50 / 9 = 5: 3 x 10 - 2 x 5 = 20 lies above the maximum 10.
  Velmora_VIB* im = FromValues(3, 3, {0, 10, 0, 10, 10, 0, 10, 0, 10});
  EXPECT_EQ(At(im, Channel(Velmora_VIB_ModeChannel, im, 3).data(), 1, 1), 10);
  Velmora_VIB_Free(im);
}

TEST(RankCases, MeanOfMedianHalfIgnoresTheOutlier) {
  Velmora_VIB* im = FromValues(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // f = 2 averages the sorted values 3 to 7. Replacing 9 by 100 below changes index 8, outside
  // that slice, so the mean stays 5.
  EXPECT_EQ(At(im, Channel(Velmora_VIB_MeanOfMedianHalfChannel, im, 3).data(), 1, 1), 5);
  Velmora_VIB_Free(im);
  im = FromValues(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 100});
  EXPECT_EQ(At(im, Channel(Velmora_VIB_MeanOfMedianHalfChannel, im, 3).data(), 1, 1), 5);
  // A 3 x 1 window has no quarter: the horizontal median.
  Sample* rect = Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(im, im->red, 3, 1, nullptr, nullptr);
  EXPECT_EQ(Plane(im, rect), Channel(Velmora_VIB_MedianHorizontalChannel, im, 3));
  Velmora_VIB_PlaneFree(rect);
  Velmora_VIB_Free(im);
}

TEST(RankCases, StrictMinimumAndMaximumRanks) {
  Velmora_VIB* im = FromValues(3, 3, {5, 6, 7, 8, 1, 9, 4, 3, 2});
  // The centre is the single smallest value: one sample is not above it, less one gives 0. As the
  // largest, 99 has all nine and gives 8.
  EXPECT_EQ(At(im, Channel(Velmora_VIB_LHOChannel, im, 3).data(), 1, 1), 0);
  Velmora_VIB_Free(im);
  im = FromValues(3, 3, {5, 6, 7, 8, 99, 9, 4, 3, 2});
  EXPECT_EQ(At(im, Channel(Velmora_VIB_LHOChannel, im, 3).data(), 1, 1), 8);
  Velmora_VIB_Free(im);
  im = Constant(4, 4, 3);
  EXPECT_EQ(Channel(Velmora_VIB_LHOChannel, im, 5), std::vector<Sample>(16, 24));
  // A one-pixel window has rank 0 whatever the sample, which is why LHO is missing from
  // SizeZeroAndOneReturnTheSource.
  EXPECT_EQ(Channel(Velmora_VIB_LHOChannel, im, 1), std::vector<Sample>(16, 0));
  Velmora_VIB_Free(im);
}

TEST(RankCases, CLAHEKeepsAConstantImageAndEqualisesAWideWindow) {
  Velmora_VIB* im = Constant(5, 4, 12345);
  const std::vector<Sample> flat = Plane(im, im->red);
  for (int32_t size : {1, 3, 6}) {
    Sample* out = Velmora_VIB_CLAHEChannel(im, im->red, size, nullptr, nullptr, im->maxValue);
    EXPECT_EQ(Plane(im, out), flat) << size;
    Velmora_VIB_PlaneFree(out);
  }
  Velmora_VIB_Free(im);
  // Deviation beyond the maximum (m = 10): w = 0, output = trunc(rank x m / N).
  im = FromValues(3, 3, {0, 100, 0, 100, 50, 100, 0, 100, 0});
  Sample* out = Velmora_VIB_CLAHEChannel(im, im->red, 3, nullptr, nullptr, 10);
  // The deviation is about 47, well beyond m = 10. The centre 50 has rank 4, after four zeros, so
  // the result is 4.
  EXPECT_EQ(At(im, out, 1, 1), Sample(4 * (10.0 * (1.0 / 9.0))));
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(im);
}

// Blocks with samples beyond 32 bits take the wide lanes; the result is still exact.
TEST(RankCases, MedianOfSamplesBeyondThirtyTwoBits) {
  // The shift by 33 below needs a Sample of 64 bits.
  if (sizeof(Sample) <= 4) GTEST_SKIP() << "samples are 32 bits wide here";
  // Wide values only in the second block of row 2 (and negative ones in row 4).
  Velmora_VIB* im = MakeImage(300, 6, [](int32_t x, int32_t y, int) {
    const Sample v = Sample(uint64_t(x * 7 + y * 13) % 23);
    // Windows in the neighbouring rows mix these wide samples with small ones, and in rows near
    // both 2 and 4 with negative ones too, so the order must hold across widths and signs.
    return y == 2 && x > 140 ? Sample(uint64_t(v) << 33) : y == 4 ? -v * 1000 : v;
  });
  for (int32_t size : {3, 5}) {
    const std::vector<Sample> got = Channel(Velmora_VIB_MedianChannel, im, size);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 300; ++x) {
        const std::vector<Entry> w = RankWindow(im, im->red, x, y, size / 2, size / 2);
        ASSERT_EQ(got[size_t(y * 300 + x)], w[w.size() / 2].value) << size << " " << x << ", " << y;
      }
  }
  Velmora_VIB_Free(im);
}

TEST(RankCases, SizeZeroAndOneReturnTheSource) {
  Velmora_VIB* im = Random(7, 5, 11);
  const std::vector<Sample> src = Plane(im, im->red);
  // Both sizes give radius 0. A one-sample window maps to itself in each of these filters: the
  // mode is 3v - 2v, and the weighted mean is 256v / 256.
  for (int32_t size : {0, 1}) {
    for (auto op : {Velmora_VIB_MedianChannel, Velmora_VIB_MedianHorizontalChannel, Velmora_VIB_ModeChannel,
                    Velmora_VIB_MeanOfMedianHalfChannel, Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel})
      EXPECT_EQ(Channel(op, im, size), src) << size;
  }
  Velmora_VIB_Free(im);
  Velmora_VIB* one = Constant(1, 1, 42);
  // All 49 window positions clamp to the one pixel.
  EXPECT_EQ(Channel(Velmora_VIB_MedianChannel, one, 7), std::vector<Sample>{42});
  EXPECT_EQ(Channel(Velmora_VIB_MeanOfMedianHalfChannel, one, 9), std::vector<Sample>{42});
  Velmora_VIB_Free(one);
}

// ---- Image operations and threading ----

struct Calls {
  // Atomic because the workers call back from their own threads. answer is a plain int: set it
  // before the operation starts, as the callbacks just read it.
  std::atomic<int> count{0};
  std::atomic<int> rows[64] = {};
  int answer = 0;
};

int CountRankProgress(void* context, int32_t done, int32_t total) {
  Calls* c = static_cast<Calls*>(context);
  c->count++;
  // A row number outside the 64 slots is left out of rows but still counted.
  if (done >= 0 && done < 64) c->rows[done]++;
  return c->answer;
}

TEST(RankThreads, ImageOperationsFilterEveryChannelAndKeepTheHeader) {
  Velmora_VIB* im = Random(23, 11, 5);
  const uint8_t blob[3] = {1, 2, 3};
  ASSERT_TRUE(Velmora_VIB_SetMetadata(im, blob, 3));
  Velmora_VIB_AttachAlphaChannel(im);
  typedef Velmora_VIB* (*ImageOp)(const Velmora_VIB*, int32_t, Velmora_VIB_ProgressFn, void*);
  typedef Sample* (*ChannelOp)(const Velmora_VIB*, const Sample*, int32_t, Velmora_VIB_ProgressFn, void*);
  struct Pair {
    ImageOp image;
    ChannelOp channel;
    // True where the operation filters alpha along with the colours; for the others the result
    // must have no alpha plane.
    bool allPlanes;
  };
  const Pair ops[] = {
      {Velmora_VIB_Median, Velmora_VIB_MedianChannel, false},
      {Velmora_VIB_MedianHorizontal, Velmora_VIB_MedianHorizontalChannel, false},
      {Velmora_VIB_Mode, Velmora_VIB_ModeChannel, false},
      {Velmora_VIB_LHO, Velmora_VIB_LHOChannel, false},
      {Velmora_VIB_MeanOfMedianHalf, Velmora_VIB_MeanOfMedianHalfChannel, true},
      {Velmora_VIB_MeanOfMedianHalfDistanceWeighted, Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel, false},
  };
  for (const Pair& op : ops) {
    WorkerCount scope(4);
    Calls calls;
    Velmora_VIB* out = op.image(im, 5, CountRankProgress, &calls);
    // One call per row and plane: 33 for three planes of 11 rows, 44 with alpha.
    EXPECT_EQ(calls.count.load(), 11 * (op.allPlanes ? 4 : 3));
    EXPECT_EQ(out->width, 23);
    EXPECT_EQ(out->maxValue, im->maxValue);
    ASSERT_EQ(out->metadataLength, 3u);
    EXPECT_EQ(std::memcmp(out->metadata, blob, 3), 0);
    // The metadata must be a copy: both images are freed on their own, and a shared block would be
    // freed twice.
    EXPECT_NE(out->metadata, im->metadata);
    EXPECT_EQ(out->lum, nullptr);
    EXPECT_EQ(out->alpha != nullptr, op.allPlanes);
    Sample* in[5] = {im->red, im->green, im->blue, im->alpha, nullptr};
    Sample* got[5] = {out->red, out->green, out->blue, out->alpha, nullptr};
    for (int c = 0; c < (op.allPlanes ? 4 : 3); ++c) {
      // The image operation with four workers must equal the channel operation run on each plane
      // alone.
      Sample* want = op.channel(im, in[c], 5, nullptr, nullptr);
      EXPECT_EQ(Plane(im, got[c]), Plane(im, want)) << c;
      Velmora_VIB_PlaneFree(want);
    }
    Velmora_VIB_Free(out);
  }
  Calls calls;
  Velmora_VIB* out = Velmora_VIB_MeanOfMedianHalfCustomXYWindow(im, 3, 5, CountRankProgress, &calls);
  EXPECT_NE(out->alpha, nullptr);
  EXPECT_EQ(calls.count.load(), 11 * 4);
  Velmora_VIB_Free(out);
  out = Velmora_VIB_CLAHE(im, 3, nullptr, nullptr);
  // CLAHE as an image operation takes the maximum from the image, so the same value is passed to
  // the channel call.
  Sample* want = Velmora_VIB_CLAHEChannel(im, im->blue, 3, nullptr, nullptr, im->maxValue);
  EXPECT_EQ(Plane(im, out->blue), Plane(im, want));
  Velmora_VIB_PlaneFree(want);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

TEST(RankThreads, ImageShorterThanTheWorkersIsDoneByTheLast) {
  Velmora_VIB* im = Random(9, 2, 8);
  for (int32_t size : {3, 7}) {
    std::vector<Sample> one, many;
    {
      // The inner block ends this scope before the count of 8 is set.
      WorkerCount scope(1);
      one = Channel(Velmora_VIB_MedianChannel, im, size);
    }
    WorkerCount scope(8);
    Calls calls;
    Sample* out = Velmora_VIB_MedianChannel(im, im->red, size, CountRankProgress, &calls);
    many = Plane(im, out);
    Velmora_VIB_PlaneFree(out);
    EXPECT_EQ(many, one);
    EXPECT_EQ(calls.count.load(), 2);  // the empty bands report nothing
    // Together with the total of 2 this shows that no call named a row other than 0 or 1.
    EXPECT_EQ(calls.rows[0].load() + calls.rows[1].load(), 2);
  }
  Velmora_VIB* row = Random(6, 1, 9);
  WorkerCount scope(3);
  Calls calls;
  Velmora_VIB_Free(Velmora_VIB_Mode(row, 3, CountRankProgress, &calls));
  EXPECT_EQ(calls.count.load(), 3);  // one row, once per channel
  EXPECT_EQ(calls.rows[0].load(), 3);
  Velmora_VIB_Free(row);
  Velmora_VIB_Free(im);
}

TEST(RankThreads, CancelStopsEveryWorkerAfterItsFirstRow) {
  Velmora_VIB* im = Random(10, 12, 4);
  const std::vector<Sample> full = Channel(Velmora_VIB_MedianChannel, im, 7);
  const std::vector<Sample> fullSmall = Channel(Velmora_VIB_MedianChannel, im, 3);
  for (int32_t size : {3, 7}) {
    WorkerCount scope(3);  // bands 0-3, 4-7, 8-11
    Calls calls;
    calls.answer = 0x101;  // only the lowest byte counts
    Velmora_VIB* out = Velmora_VIB_Median(im, size, CountRankProgress, &calls);
    // Three workers in each of three channels stop after one row. A cancel in one channel does not
    // keep the next from starting, hence nine calls.
    EXPECT_EQ(calls.count.load(), 3 * 3);
    for (int32_t y : {0, 4, 8}) {
      EXPECT_EQ(calls.rows[y].load(), 3) << y;
      // The first row of each band was finished before its callback answered, so it must match the
      // uncancelled result. The other rows are not compared.
      for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(At(im, out->red, x, y), (size == 7 ? full : fullSmall)[size_t(y * 10 + x)]);
    }
    Velmora_VIB_Free(out);
  }
  // A stop answer of 0x100 has a zero lowest byte: every row is done.
  WorkerCount scope(3);
  Calls calls;
  calls.answer = 0x100;
  Velmora_VIB_Free(Velmora_VIB_Median(im, 7, CountRankProgress, &calls));
  // Three channels of 12 rows, with nothing skipped.
  EXPECT_EQ(calls.count.load(), 3 * 12);
  Velmora_VIB_Free(im);
}

}  // namespace
