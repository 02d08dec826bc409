// The code table's lists as arrays against the walk of the lists they copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/list_arrays.h"
#include "image/geometry/scale.h"
#include "search_ladder.h"

using namespace bandtest;

namespace {

// A sky on a few steps of brightness (`step` 1: every sample), so that equal
// patches and equal scores are common, with a pattern of bright spots.
Velmora_VIB* ArraySky(int32_t w, int32_t h, uint32_t seed, Sample grain, Sample step, bool grey) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 3;
  return MakeImage(w, h, [=, &state](int32_t x, int32_t y, int c) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    Sample v = kMax / 6 + Sample(y) * (kMax / 40) / h + Sample((state >> 33) % uint64_t(grain + 1));
    if (!grey) v += Sample(c) * (kMax / 89);
    if ((x * 5 + y * 11) % 23 == 0) v += kMax / 4;
    return std::min(v / step * step, kMax);
  });
}

struct ArrayCase {
  const char* name;
  int32_t width, height;
  Sample grain, step;
  bool grey;
  std::vector<int32_t> levelWidths;
  int32_t dropped;  // a level without its image, or -1
  int32_t workers;
};

}  // namespace

// Every source pixel against every list of the table (the empty ones too),
// from no match and from the best of the lists before it (so that equal
// scores meet a match found elsewhere): the same best and the same answer as
// the walk of the list.
// Every pixel queries every list; under the sanitizers every third column.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kArrayColumnStep = 3;
#else
constexpr int32_t kArrayColumnStep = 1;
#endif

TEST(ListArrays, ScoreAsTheWalkOfTheirList) {
  const ArrayCase cases[] = {
      {"grey, coarse steps, odd sizes", 39, 27, kMax / 20, kMax / 64, true, {37, 19, 9}, -1, 1},
      {"colour, fine grain", 36, 29, kMax / 300, 1, false, {35, 17, 8}, -1, 3},
      {"grey, two steps, a level without its image", 31, 23, kMax / 4, kMax / 2, true, {29, 15, 7, 5}, 1, 8},
      {"colour, steps and spots, five levels", 47, 21, kMax / 40, kMax / 256, false, {45, 23, 12, 7, 5}, -1, 2},
  };
  for (const ArrayCase& c : cases) {
    WorkerCount scope(c.workers);
    search_ladder::Ladder ladder(ArraySky(c.width, c.height, 7, c.grain, c.step, c.grey), c.levelWidths, c.dropped);
    fractal_search::ListArrays arrays;
    ASSERT_TRUE(fractal_search::ListArrays_Build(&arrays, ladder.context, ladder.table)) << c.name;
    std::vector<uint32_t> listed;
    for (uint32_t code = 0; code < kVelmora_PatchCodeCount; ++code)
      if (ladder.table[code]) listed.push_back(code);
    ASSERT_GT(listed.size(), 8u) << c.name;
    listed.push_back(0x5A5A5A);  // most likely empty: both walks find nothing
    uint64_t ties = 0, longest = 0;
    for (uint32_t code : listed) longest = std::max<uint64_t>(longest, arrays.starts[code + 1] - arrays.starts[code]);
    EXPECT_GT(longest, 8u) << c.name << ": no list long enough to fetch ahead";
    for (int32_t y = 2; y < c.height - 2; ++y)
      for (int32_t x = 2 + y % kArrayColumnStep; x < c.width - 2; x += kArrayColumnStep) {
        fractal_search::Query q;
        fractal_search::Query_Init(&q, ladder.source, Velmora_VIB_Index(ladder.source, x, y));
        fractal_search::Best before;
        for (uint32_t code : listed) {
          for (const fractal_search::Best& start : {fractal_search::Best{}, before}) {
            fractal_search::Best want = start, got = start;
            const bool w = fractal_search::ScoreList(ladder.context, q, ladder.table[code], 1, want);
            const bool g = fractal_search::ScoreArrayed(ladder.context, arrays, q, code, 1, got);
            ASSERT_EQ(search_ladder::Outcome(want, w), search_ladder::Outcome(got, g))
                << c.name << " at " << x << ", " << y << ", code " << code;
            ties += start.level >= 0 && want.score == start.score;
          }
          fractal_search::ScoreList(ladder.context, q, ladder.table[code], 0, before);
        }
      }
    EXPECT_GT(ties + (c.step == 1), 0u) << c.name << ": no equal scores met";
    fractal_search::ListArrays_Free(&arrays);
  }
}
