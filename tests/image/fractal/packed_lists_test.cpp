// The flat copies of long code lists against the walk of the lists they copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/packed_group_vector.h"
#include "image/fractal/packed_lists.h"
#include "image/geometry/scale.h"
#include "search_ladder.h"

using namespace bandtest;

namespace {

// A sky whose samples fall on a few steps (`step` apart; 1: every sample), so
// that equal patches, equal sums and equal scores are common.
Velmora_VIB* SteppedSky(int32_t w, int32_t h, uint32_t seed, Sample grain, Sample step, bool grey) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 11;
  return MakeImage(w, h, [=, &state](int32_t x, int32_t y, int c) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    Sample v = kMax / 5 + Sample(x) * (kMax / 30) / w + Sample((state >> 33) % uint64_t(grain + 1));
    if (!grey) v += Sample(c) * (kMax / 97);
    if ((x * 7 + y * 3) % 29 == 0) v += kMax / 3;
    return std::min(v / step * step, kMax);
  });
}

struct PackedCase {
  const char* name;
  int32_t width, height;
  Sample grain, step;
  bool grey;
  std::vector<int32_t> levelWidths;
  int32_t workers;
};

}  // namespace

// Every source pixel against every packed list, from no match and from the
// match of the list before (so that equal scores meet a match found
// elsewhere): the same best, the same answer as the walk of the list.
TEST(PackedLists, ScoreAsTheWalkOfTheirList) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "builds without 128-bit integers copy no list: every search walks its list";
#endif
  const PackedCase cases[] = {
      {"grey, coarse steps", 41, 27, kMax / 20, kMax / 64, true, {33, 17, 9}, 1},
      {"colour, fine grain", 37, 31, kMax / 200, 1, false, {36, 18}, 3},
      {"grey, two steps", 30, 22, kMax / 4, kMax / 2, true, {29, 15, 7, 5}, 8},
      {"colour, steps and stars", 45, 19, kMax / 40, kMax / 256, false, {44, 22, 11}, 2},
  };
  for (const PackedCase& c : cases) {
    WorkerCount scope(c.workers);
    search_ladder::Ladder ladder(SteppedSky(c.width, c.height, 5, c.grain, c.step, c.grey), c.levelWidths);
    fractal_search::PackedLists packed;
    ASSERT_TRUE(fractal_search::PackedLists_Build(&packed, ladder.context, ladder.table, uint64_t(1) << 30));
    ASSERT_GT(packed.count, 0u) << c.name;
    uint64_t ties = 0;
    for (int32_t y = 2; y < c.height - 2; ++y)
      for (int32_t x = 2; x < c.width - 2; ++x) {
        fractal_search::Query q;
        fractal_search::Query_Init(&q, ladder.source, Velmora_VIB_Index(ladder.source, x, y));
        fractal_search::PackedQuery flat;
        fractal_search::PackedQuery_Init(&flat, q);
        ASSERT_TRUE(flat.valid);
        fractal_search::Best before;
        for (uint32_t k = 0; k < packed.count; ++k) {
          const uint32_t code = packed.codes[k];
          ASSERT_EQ(fractal_search::PackedLists_Find(packed, code, ladder.table[code]), int64_t(k));
          for (const fractal_search::Best& start : {fractal_search::Best{}, before}) {
            fractal_search::Best want = start, got = start;
            const bool w = fractal_search::ScoreList(ladder.context, q, ladder.table[code], 1, want);
            const bool g = fractal_search::ScorePacked(packed, k, flat, 1, got);
            ASSERT_EQ(search_ladder::Outcome(want, w), search_ladder::Outcome(got, g))
                << c.name << " at " << x << ", " << y << ", code " << code;
            ties += start.level >= 0 && want.score == start.score;
          }
          fractal_search::ScoreList(ladder.context, q, ladder.table[code], 0, before);
        }
      }
    EXPECT_GT(ties + (c.step == 1), 0u) << c.name << ": no equal scores met";
    fractal_search::PackedLists_Free(&packed);
  }
}

// Every packed list against all source pixels at once, the pixels in order of
// patch sum (as the expression groups them) and each from no match or from
// the match of the list before: for every pixel the same best and the same
// answer as the walk of the list; groups and tiles of the list are crossed.
TEST(PackedLists, GroupsScoreAsTheWalkOfTheirList) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "builds without 128-bit integers copy no list: every search walks its list";
#endif
  const PackedCase cases[] = {
      {"grey, coarse steps", 41, 27, kMax / 20, kMax / 64, true, {39, 19, 9}, 2},
      {"colour, fine grain", 37, 31, kMax / 200, 1, false, {36, 18}, 1},
      {"grey, two steps", 52, 38, kMax / 4, kMax / 2, true, {50, 25, 13, 7}, 8},
      // Each pixel meets its own patch (score 0): reach ends right at its sum.
      {"colour, the source as a level", 60, 44, kMax / 500, 1, false, {60, 30}, 3},
  };
  for (const PackedCase& c : cases) {
    WorkerCount scope(c.workers);
    search_ladder::Ladder ladder(SteppedSky(c.width, c.height, 13, c.grain, c.step, c.grey), c.levelWidths);
    fractal_search::PackedLists packed;
    ASSERT_TRUE(fractal_search::PackedLists_Build(&packed, ladder.context, ladder.table, uint64_t(1) << 30));
    ASSERT_GT(packed.count, 0u) << c.name;
    std::vector<fractal_search::Query> queries;
    std::vector<fractal_search::PackedQuery> flats;
    for (int32_t y = 2; y < c.height - 2; ++y)
      for (int32_t x = 2; x < c.width - 2; ++x) {
        queries.emplace_back();
        fractal_search::Query_Init(&queries.back(), ladder.source, Velmora_VIB_Index(ladder.source, x, y));
        flats.emplace_back();
        fractal_search::PackedQuery_Init(&flats.back(), queries.back());
      }
    std::vector<uint32_t> bySum(queries.size());
    for (uint32_t j = 0; j < bySum.size(); ++j) bySum[j] = j;
    std::stable_sort(bySum.begin(), bySum.end(), [&](uint32_t a, uint32_t b) { return flats[a].sum < flats[b].sum; });
    uint64_t longest = 0, ties = 0;
    std::vector<fractal_search::Best> before(queries.size());
    for (uint32_t k = 0; k < packed.count; ++k) {
      longest = std::max<uint64_t>(longest, packed.starts[k + 1] - packed.starts[k]);
      const Velmora_PatchLocation* list = ladder.table[packed.codes[k]];
      for (int from = 0; from < 2; ++from) {
        std::vector<const fractal_search::PackedQuery*> order;
        std::vector<fractal_search::Best> want, got;
        std::vector<bool> wantImproved;
        for (uint32_t j : bySum) {
          order.push_back(&flats[j]);
          fractal_search::Best start = from ? before[j] : fractal_search::Best{};
          got.push_back(start);
          wantImproved.push_back(fractal_search::ScoreList(ladder.context, queries[j], list, 1, start));
          want.push_back(start);
          ties += from && before[j].level >= 0 && start.score == before[j].score;
        }
        // The search this processor takes and the narrow one every processor
        // has (without the wide search they are one and the same).
        for (const auto search : {fractal_search::ScorePackedGroup, fractal_search::ScorePackedGroupNarrow}) {
          if (search == fractal_search::ScorePackedGroupNarrow && !fractal_search::PackedGroupVector()) continue;
          std::vector<fractal_search::Best> bests = got;
          std::unique_ptr<bool[]> improved(new bool[order.size()]);
          search(packed, k, order.data(), uint32_t(order.size()), 1, bests.data(), improved.get());
          for (size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(search_ladder::Outcome(want[i], wantImproved[i]), search_ladder::Outcome(bests[i], improved[i]))
                << c.name << ", list " << k << ", pixel " << bySum[i] << (from ? ", from a match" : "")
                << (search == fractal_search::ScorePackedGroup ? "" : ", narrow");
        }
      }
      for (size_t j = 0; j < queries.size(); ++j)
        fractal_search::ScoreList(ladder.context, queries[j], list, 0, before[j]);
    }
    EXPECT_GT(longest, 64u) << c.name << ": no list crosses its tiles";
    EXPECT_GT(ties + (c.step == 1), 0u) << c.name << ": no equal scores met";
    fractal_search::PackedLists_Free(&packed);
  }
}

// A list that grew after it was copied, a list with a sample out of range and
// a query out of range are all left to the walk.
TEST(PackedLists, ChangedAndOutOfRangeListsAreWalked) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "builds without 128-bit integers copy no list: every search walks its list";
#endif
  search_ladder::Ladder ladder(SteppedSky(34, 26, 9, kMax / 16, kMax / 32, true), {33, 17});
  fractal_search::PackedLists packed;
  ASSERT_TRUE(fractal_search::PackedLists_Build(&packed, ladder.context, ladder.table, uint64_t(1) << 30));
  ASSERT_GT(packed.count, 1u);
  const uint32_t grown = packed.codes[0], bad = packed.codes[1];
  Velmora_PatchLocation_Add(ladder.table, &ladder.chain, grown, 3, 3, 0, 1);
  EXPECT_EQ(fractal_search::PackedLists_Find(packed, grown, ladder.table[grown]), -1);
  EXPECT_EQ(fractal_search::PackedLists_Find(packed, bad, ladder.table[bad]), 1);
  fractal_search::PackedLists_Free(&packed);

  // A negative sample in the patch of one location of `bad`.
  const Velmora_PatchLocation* loc = ladder.table[bad];
  Velmora_VIB* level = ladder.levels[loc->level];
  level->red[Velmora_VIB_Index(level, loc->x - 1, loc->y)] = -1;
  ASSERT_TRUE(fractal_search::PackedLists_Build(&packed, ladder.context, ladder.table, uint64_t(1) << 30));
  EXPECT_EQ(fractal_search::PackedLists_Find(packed, bad, ladder.table[bad]), -1);
  fractal_search::PackedLists_Free(&packed);

  // Room for no list: nothing is copied.
  ASSERT_TRUE(fractal_search::PackedLists_Build(&packed, ladder.context, ladder.table, 64));
  EXPECT_EQ(packed.count, 0u);
  fractal_search::PackedLists_Free(&packed);

  fractal_search::Query q;
  fractal_search::Query_Init(&q, ladder.source, Velmora_VIB_Index(ladder.source, 5, 5));
  q.turned[0][7] = kMax * 4;
  fractal_search::PackedQuery flat;
  fractal_search::PackedQuery_Init(&flat, q);
  EXPECT_FALSE(flat.valid);
}
