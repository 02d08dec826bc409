// The grouped search of a packed list against the walk of the list in order,
// on lists made by hand where the single-precision bound is weakest: samples
// at the ends of the range, scores far below the patches' norms, equal scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/packed_group_vector.h"
#include "image/fractal/packed_lists.h"
#include "image/fractal/packed_score.h"
#include "search_ladder.h"
#include "simd_levels.h"

// Builds without 128-bit integers copy no list (the test is skipped there).
#if defined(__SIZEOF_INT128__)
namespace {

typedef std::vector<int64_t> WidePatch;  // 24 samples in bit order

// A patch about `base` (per sample): each sample moved by up to `spread`
// either way, kept in range.
struct WideMaker {
  uint64_t state;
  uint64_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 17;
  }
  WidePatch Around(const WidePatch& base, int64_t spread) {
    WidePatch p(kVelmora_PatchBits);
    for (int i = 0; i < kVelmora_PatchBits; ++i) {
      const int64_t move = spread ? int64_t(Next() % uint64_t(2 * spread + 1)) - spread : 0;
      p[i] = std::clamp<int64_t>(base[i] + move, 0, fractal_search::kPackedMax);
    }
    return p;
  }
  // One of `bases` at random, moved by up to `spread`.
  WidePatch Pick(const std::vector<WidePatch>& bases, int64_t spread) {
    return Around(bases[Next() % bases.size()], spread);
  }
};

// The query of a 5 x 5 image whose centre's neighbours are `p`.
fractal_search::PackedQuery WideQuery(const WidePatch& p) {
  Velmora_VIB* image = bandtest::MakeImage(5, 5, [&p](int32_t x, int32_t y, int) {
    for (int i = 0; i < kVelmora_PatchBits; ++i)
      if (kVelmora_PatchOffsets[i][0] == y - 2 && kVelmora_PatchOffsets[i][1] == x - 2) return bandtest::Sample(p[i]);
    return bandtest::Sample(0);
  });
  fractal_search::Query q;
  fractal_search::Query_Init(&q, image, Velmora_VIB_Index(image, 2, 2));
  fractal_search::PackedQuery flat;
  fractal_search::PackedQuery_Init(&flat, q);
  Velmora_VIB_Free(image);
  return flat;
}

// The score in exact arithmetic, as the match score takes it (sums past the
// 64-bit range saturate).
int64_t WideScore(const fractal_search::PackedEntry& e, const fractal_search::PackedQuery& q) {
  __int128 sum = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const __int128 d = __int128(e.samples[i]) - q.turned[e.rotation][i];
    sum += d * d;
  }
  return sum > INT64_MAX ? INT64_MAX : int64_t(sum);
}

// The walk of the list in order from `best`.
bool WideWalk(const std::vector<fractal_search::PackedEntry>& entries, const fractal_search::PackedQuery& q,
              uint32_t match, fractal_search::Best& best) {
  std::vector<const fractal_search::PackedEntry*> inOrder(entries.size());
  for (const fractal_search::PackedEntry& e : entries) inOrder[e.order] = &e;
  bool improved = false;
  for (const fractal_search::PackedEntry* e : inOrder) {
    const int64_t score = WideScore(*e, q);
    if (score < best.score) best = fractal_search::Best{score, e->level, e->index, match}, improved = true;
  }
  return improved;
}

struct WideCase {
  const char* name;
  std::vector<WidePatch> bases;  // the patches the list and the queries are made about
  int64_t spread;                // how far the list's samples move from them
  int64_t querySpread;
  uint32_t length, queries;
  bool ties;  // the list's least score met more than once for some query
};

WidePatch WideUniform(int64_t v) { return WidePatch(kVelmora_PatchBits, v); }
WidePatch WideHalves(int64_t lo, int64_t hi) {
  WidePatch p(kVelmora_PatchBits);
  for (int i = 0; i < kVelmora_PatchBits; ++i) p[i] = (i * 7) % 3 ? hi : lo;
  return p;
}

}  // namespace
#endif

// Every query of a group from no match, from a match of the list's best score
// found elsewhere (equal scores keep it) and from one just above it: the same
// bests and answers as the walk, for lists across tiles and groups across 64.
TEST(PackedGroupVector, ScoresAsTheWalkAtTheEndsOfTheRange) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "builds without 128-bit integers copy no list: every search walks its list";
#else
  constexpr int64_t top = fractal_search::kPackedMax;
  const WideCase cases[] = {
      // Samples only 0 and 2^30: many patches alike, the norms as large as can be.
      {"the two ends",
       {WideUniform(0), WideUniform(top), WideHalves(0, top), WideHalves(top, 0)},
       0,
       0,
       700,
       130,
       true},
      // Scores of a few units against norms near 2^64: the bound can rule out nothing near the best.
      {"small steps at the ends", {WideHalves(0, top), WideHalves(top, 0), WideUniform(top)}, 2, 1, 333, 65, true},
      // Scores near the single-precision resolution of the norms.
      {"steps at the bound's resolution",
       {WideHalves(0, top), WideHalves(top / 2, top)},
       1 << 20,
       1 << 19,
       1000,
       64,
       false},
      {"a sky", {WideUniform(top / 3), WideHalves(top / 3, top / 3 + (1 << 14))}, 1 << 14, 1 << 14, 4096, 97, false},
      {"one location", {WideHalves(0, top)}, 3, 3, 1, 3, false},
      {"a short tile", {WideHalves(1, top - 1), WideUniform(1)}, 1, 0, 63, 9, true},
  };
  for (const WideCase& c : cases) {
    WideMaker maker{uint64_t(c.length) * 977 + c.queries};
    std::vector<fractal_search::PackedEntry> entries(c.length);
    std::vector<uint32_t> places(c.length);
    std::iota(places.begin(), places.end(), 0u);
    for (uint32_t i = c.length; i > 1; --i) std::swap(places[i - 1], places[maker.Next() % i]);
    for (uint32_t i = 0; i < c.length; ++i) {
      fractal_search::PackedEntry& e = entries[i];
      e = fractal_search::PackedEntry{};
      const WidePatch p = maker.Pick(c.bases, c.spread);
      e.order = places[i];
      e.index = i;
      e.level = uint8_t(maker.Next() % 3);
      e.rotation = uint8_t(maker.Next() % 4);
      for (int k = 0; k < kVelmora_PatchBits; ++k) e.samples[k] = int32_t(p[k]), e.sum += p[k];
    }
    std::sort(entries.begin(), entries.end(),
              [](const fractal_search::PackedEntry& a, const fractal_search::PackedEntry& b) {
                return a.sum < b.sum || (a.sum == b.sum && a.order < b.order);
              });
    uint32_t code = 0;
    const Velmora_PatchLocation* head = nullptr;
    uint64_t starts[2] = {0, c.length};
    fractal_search::PackedLists packed;
    packed.count = 1, packed.codes = &code, packed.heads = &head, packed.starts = starts;
    packed.entries = entries.data();

    std::vector<fractal_search::PackedQuery> flats;
    for (uint32_t j = 0; j < c.queries; ++j) flats.push_back(WideQuery(maker.Pick(c.bases, c.querySpread)));
    std::stable_sort(flats.begin(), flats.end(), [](const auto& a, const auto& b) { return a.sum < b.sum; });
    std::vector<const fractal_search::PackedQuery*> order;
    for (const auto& f : flats) order.push_back(&f);
    uint64_t ties = 0;
    for (int from = 0; from < 3; ++from) {
      std::vector<fractal_search::Best> want(c.queries), got(c.queries);
      std::vector<char> wantImproved(c.queries);
      for (uint32_t j = 0; j < c.queries; ++j) {
        fractal_search::Best least;
        WideWalk(entries, flats[j], 1, least);
        // A match elsewhere of the same score, or of one more.
        if (from > 0) want[j] = fractal_search::Best{least.score + (from - 1), 4, 12345, 0};
        got[j] = want[j];
        wantImproved[j] = WideWalk(entries, flats[j], 1, want[j]);
        if (from == 0)
          ties += std::count_if(entries.begin(), entries.end(), [&](const fractal_search::PackedEntry& e) {
                    return WideScore(e, flats[j]) == least.score;
                  }) > 1;
      }
      // The search each level takes (every vector width, then the narrow
      // search), and the narrow one every processor has.
      for (const Velmora_SimdLevel level : simdtest::EachLevel()) {
        simdtest::Scope scope(level);
        for (const auto search : {fractal_search::ScorePackedGroup, fractal_search::ScorePackedGroupNarrow}) {
          std::vector<fractal_search::Best> bests = got;
          std::unique_ptr<bool[]> improved(new bool[c.queries]);
          search(packed, 0, order.data(), c.queries, 1, bests.data(), improved.get());
          for (uint32_t j = 0; j < c.queries; ++j)
            ASSERT_EQ(search_ladder::Outcome(want[j], wantImproved[j]), search_ladder::Outcome(bests[j], improved[j]))
                << c.name << ", query " << j << ", start " << from << " at " << Velmora_Simd_LevelName(level)
                << (search == fractal_search::ScorePackedGroup ? "" : ", narrow");
        }
      }
    }
    EXPECT_TRUE(ties > 0 || !c.ties) << c.name << ": no equal scores in the list";
  }
#endif
}
