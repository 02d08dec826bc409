// Long lists of the code table as flat arrays sorted by patch sum.
#include "image/fractal/packed_lists.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/kernel.h"
#include "image/core/workers.h"
#include "image/fractal/packed_group_vector.h"
#include "image/fractal/packed_score.h"
#include "image/fractal/packed_tile_walk.h"

namespace fractal_search {

namespace {

// Codes are counted in this many ranges on the workers.
constexpr int32_t kCodeRanges = 4096;

// The ring of every neighbour: the neighbours one turn maps onto each other.
struct Rings {
  uint8_t of[kVelmora_PatchBits];
  Rings() {
    int next = 0;
    for (uint8_t& r : of) r = 0xFF;
    for (int i = 0; i < kVelmora_PatchBits; ++i) {
      if (of[i] != 0xFF) continue;
      int dy = kVelmora_PatchOffsets[i][0], dx = kVelmora_PatchOffsets[i][1];
      for (int t = 0; t < 4; ++t) {
        for (int j = 0; j < kVelmora_PatchBits; ++j)
          if (kVelmora_PatchOffsets[j][0] == dy && kVelmora_PatchOffsets[j][1] == dx) of[j] = uint8_t(next);
        const int turnedY = dx, turnedX = -dy;
        dy = turnedY, dx = turnedX;
      }
      ++next;
    }
  }
};
const Rings kRings;

// The rings' sums of 24 samples.
[[gnu::always_inline]] inline void RingSums(const int32_t* samples, double* rings) {
  int64_t sums[kPackedRings] = {};
  for (int i = 0; i < kVelmora_PatchBits; ++i) sums[kRings.of[i]] += samples[i];
  for (int g = 0; g < kPackedRings; ++g) rings[g] = double(sums[g]);
}

// The square of a ring's sum difference is at most 4 times the ring's part of
// the score, so a score is at least a quarter of the squares' total. The total
// in doubles is within 2^-49 of the exact one (every sum and difference is an
// exact integer of at most 2^32; the squares and their sum round): a location is
// passed over only above the bound's 4 (1 + 2^-40), certainly beyond it.
[[maybe_unused]] [[gnu::always_inline]] inline double RingsBound(const double* a, const double* b) {
  static_assert(kPackedRings == 6, "the sum below takes six rings");
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  const double d3 = a[3] - b[3], d4 = a[4] - b[4], d5 = a[5] - b[5];
  // In pairs: three short chains instead of one of six.
  return (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3) + (d4 * d4 + d5 * d5);
}
[[maybe_unused]] double RingsLimit(int64_t bound) { return 4.0 * double(bound) * (1.0 + 0x1p-40); }

[[maybe_unused]] bool Usable(const Context& context, const Velmora_PatchLocation* loc) {
  return loc->level < kVelmora_FractalLevels && context.levels[loc->level].image;
}

}  // namespace

bool PackedLists_Build(PackedLists* packed, const Context& context, Velmora_PatchLocation* const* table,
                       uint64_t maxBytes) {
  *packed = PackedLists{};
#if !defined(__SIZEOF_INT128__)
  (void)context, (void)table, (void)maxBytes;
  return true;
#else
  // Lengths of the lists long enough, per range of codes.
  // Held while the passes may give up (their bands' records are allocated too).
  Velmora_VIB_HeldBlock heldLengths(std::calloc(kVelmora_PatchCodeCount, sizeof(uint32_t)));
  uint32_t* lengths = static_cast<uint32_t*>(heldLengths.get());
  if (!lengths) return false;
  constexpr uint32_t kRange = kVelmora_PatchCodeCount / kCodeRanges;
  std::atomic<uint64_t> longLists{0};
  Velmora_VIB_Workers_ForBands(kCodeRanges, [&](int32_t first, int32_t end) {
    uint64_t n = 0;
    for (uint32_t c = uint32_t(first) * kRange; c < uint32_t(end) * kRange; ++c) {
      uint32_t len = 0;
      for (const Velmora_PatchLocation* loc = table[c]; loc; loc = loc->next) len += Usable(context, loc);
      if (len >= kPackedMinLength) lengths[c] = len, ++n;
    }
    longLists += n;
  });
  const uint32_t candidates = uint32_t(longLists.load());
  Velmora_VIB_HeldBlock heldOrder(std::malloc(sizeof(uint32_t) * (candidates ? candidates : 1)));
  uint32_t* order = static_cast<uint32_t*>(heldOrder.get());
  if (!order) return false;
  uint32_t n = 0;
  for (uint32_t c = 0; c < kVelmora_PatchCodeCount; ++c)
    if (lengths[c]) order[n++] = c;
  // The longest first, while they fit.
  std::stable_sort(order, order + n, [lengths](uint32_t a, uint32_t b) { return lengths[a] > lengths[b]; });
  const uint64_t perList = sizeof(uint32_t) + sizeof(void*) + sizeof(uint64_t);
  uint64_t bytes = sizeof(uint64_t), entries = 0;
  uint32_t taken = 0;
  for (; taken < n; ++taken) {
    const uint64_t more = perList + uint64_t(lengths[order[taken]]) * sizeof(PackedEntry);
    if (bytes + more > maxBytes) break;
    bytes += more;
    entries += lengths[order[taken]];
  }
  if (taken == 0 || !HOST_Kernel_MemoryFits(bytes)) return true;
  std::sort(order, order + taken);
  packed->codes = static_cast<uint32_t*>(heldOrder.Take());
  packed->heads = static_cast<const Velmora_PatchLocation**>(std::malloc(sizeof(void*) * taken));
  packed->starts = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (taken + 1)));
  packed->entries = static_cast<PackedEntry*>(std::malloc(sizeof(PackedEntry) * entries));
  if (!packed->heads || !packed->starts || !packed->entries) {
    PackedLists_Free(packed);
    return false;
  }
  packed->count = taken;
  packed->starts[0] = 0;
  for (uint32_t k = 0; k < taken; ++k) packed->starts[k + 1] = packed->starts[k] + lengths[order[k]];
  heldLengths.Reset();
  Velmora_VIB_Workers_ForBands(int32_t(taken), [packed, &context, table](int32_t first, int32_t end) {
    for (int32_t k = first; k < end; ++k) {
      const Velmora_PatchLocation* head = table[packed->codes[k]];
      PackedEntry* out = packed->entries + packed->starts[k];
      uint32_t place = 0;
      bool inRange = true;
      for (const Velmora_PatchLocation* loc = head; loc; loc = loc->next) {
        if (!Usable(context, loc)) continue;
        const Level& level = context.levels[loc->level];
        PackedEntry& e = out[place];
        e.order = place++;
        e.index = uint32_t(loc->y) * uint32_t(level.codes->stride) + uint32_t(loc->x);
        e.level = loc->level;
        e.rotation = uint8_t(loc->rotation & 3);
        e.sum = 0;
        const Sample* a = level.image->red + e.index;
        for (int i = 0; i < kVelmora_PatchBits; ++i) {
          const Sample v = a[level.offsets[i]];
          if (v < 0 || v > kPackedMax) inRange = false;
          e.samples[i] = int32_t(inRange ? v : 0);
          e.sum += int64_t(e.samples[i]);
        }
      }
      std::sort(out, out + place, [](const PackedEntry& a, const PackedEntry& b) {
        return a.sum < b.sum || (a.sum == b.sum && a.order < b.order);
      });
      // A list with samples out of range is walked as it is.
      packed->heads[k] = inRange ? head : nullptr;
    }
  });
  return true;
#endif
}

void PackedLists_Free(PackedLists* packed) {
  std::free(packed->codes);
  std::free(packed->heads);
  std::free(packed->starts);
  std::free(packed->entries);
  *packed = PackedLists{};
}

int64_t PackedLists_Find(const PackedLists& packed, uint32_t code, const Velmora_PatchLocation* head) {
  if (!head || packed.count == 0) return -1;
  const uint32_t* begin = packed.codes;
  const uint32_t* end = begin + packed.count;
  const uint32_t* at = std::lower_bound(begin, end, code);
  if (at == end || *at != code) return -1;
  const int64_t k = at - begin;
  return packed.heads[k] == head ? k : -1;
}

void PackedQuery_Init(PackedQuery* packedQuery, const Query& query) {
  packedQuery->valid = true;
  packedQuery->sum = 0;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < kVelmora_PatchBits; ++i) {
      const Sample v = query.turned[r][i];
      if (v < 0 || v > kPackedMax) packedQuery->valid = false;
      packedQuery->turned[r][i] = int32_t(packedQuery->valid ? v : 0);
    }
  for (int i = 0; i < kVelmora_PatchBits; ++i) packedQuery->sum += packedQuery->turned[0][i];
  RingSums(packedQuery->turned[0], packedQuery->rings);
}

namespace {

#if defined(__SIZEOF_INT128__)
// One query's search of a packed list: its best, the place of that best in
// the list, and the last patch its rings passed over.
struct Walker {
  const PackedQuery* query;
  Best* best;
  uint32_t bestOrder;
  bool improved;
  double limit;
  uint32_t passedIndex;
  int32_t passedLevel;
  bool doneDown, doneUp;

  Walker(const PackedQuery* q, Best* b)
      : query(q),
        best(b),
        bestOrder(0),
        improved(false),
        limit(RingsLimit(b->score)),
        passedIndex(0),
        passedLevel(-1),
        doneDown(false),
        doneUp(false) {}

  // A location whose sum is within reach. Any order of locations gives the
  // same best: every bound only passes over scores beyond the best so far,
  // which only falls, and equal scores go to the earlier place.
  [[gnu::always_inline]] inline void Consider(const PackedEntry& c, uint32_t match) {
    // The same patch under the other turns has the same rings.
    if (c.index == passedIndex && c.level == passedLevel) return;
    double rings[kPackedRings];
    RingSums(c.samples, rings);
    if (RingsBound(rings, query->rings) > limit) {
      passedIndex = c.index, passedLevel = c.level;
      return;
    }
    const int64_t score = FlatScore(c.samples, query->turned[c.rotation], best->score);
    // Equal scores: the location first in the list, as the walk in order keeps it.
    if (score < best->score || (improved && score == best->score && c.order < bestOrder)) {
      *best = Best{score, int32_t(c.level), c.index, match};
      bestOrder = c.order;
      improved = true;
      limit = RingsLimit(best->score);
    }
  }
};
#endif

}  // namespace

bool ScorePacked(const PackedLists& packed, uint64_t k, const PackedQuery& query, uint32_t match, Best& best) {
#if !defined(__SIZEOF_INT128__)
  (void)packed, (void)k, (void)query, (void)match, (void)best;
  return false;
#else
  const PackedEntry* e = packed.entries + packed.starts[k];
  const int64_t n = int64_t(packed.starts[k + 1] - packed.starts[k]);
  const int64_t s = query.sum;
  int64_t hi = std::lower_bound(e, e + n, s, [](const PackedEntry& a, int64_t v) { return a.sum < v; }) - e;
  int64_t lo = hi - 1;
  Walker w(&query, &best);
  for (;;) {
    const bool down = lo >= 0 && !TooFar(s - e[lo].sum, best.score);
    const bool up = hi < n && !TooFar(e[hi].sum - s, best.score);
    if (!down && !up) break;
    w.Consider(down && (!up || s - e[lo].sum <= e[hi].sum - s) ? e[lo--] : e[hi++], match);
  }
  return w.improved;
#endif
}

void ScorePackedGroup(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                      uint32_t match, Best* bests, bool* improved) {
  if (const PackedGroupFn vector = PackedGroupVector()) {
    vector(packed, k, queries, count, match, bests, improved);
    return;
  }
  ScorePackedGroupNarrow(packed, k, queries, count, match, bests, improved);
}

void ScorePackedGroupNarrow(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                            uint32_t match, Best* bests, bool* improved) {
#if !defined(__SIZEOF_INT128__)
  (void)packed, (void)k, (void)queries, (void)match;
  for (uint32_t j = 0; j < count; ++j) improved[j] = false;
  (void)bests;
#else
  constexpr uint32_t kMaxGroup = 64;
  const PackedEntry* e = packed.entries + packed.starts[k];
  const int64_t n = int64_t(packed.starts[k + 1] - packed.starts[k]);
  for (uint32_t first = 0; first < count; first += kMaxGroup) {
    const uint32_t m = std::min(kMaxGroup, count - first);
    alignas(Walker) unsigned char room[kMaxGroup * sizeof(Walker)];
    Walker* walkers = reinterpret_cast<Walker*>(room);
    for (uint32_t j = 0; j < m; ++j) new (&walkers[j]) Walker(queries[first + j], &bests[first + j]);
    // Tiles of locations outward from the group's middle sum, the nearer side
    // first; every query reads every tile it can reach.
    PackedTileWalk walk(e, n, queries[first + m / 2]->sum);
    const auto done = [walkers](uint32_t j, bool down) { return down ? walkers[j].doneDown : walkers[j].doneUp; };
    for (PackedTile t; walk.Next(m, done, &t);) {
      for (uint32_t j = 0; j < m; ++j) {
        Walker& w = walkers[j];
        const int64_t s = w.query->sum;
        if (!ReadsTile(t, s, w.best->score, t.down ? w.doneDown : w.doneUp)) continue;
        for (int64_t i = t.a; i < t.b; ++i) {
          const int64_t d = e[i].sum >= s ? e[i].sum - s : s - e[i].sum;
          if (!TooFar(d, w.best->score)) w.Consider(e[i], match);
        }
      }
    }
    for (uint32_t j = 0; j < m; ++j) improved[first + j] = walkers[j].improved;
  }
#endif
}

}  // namespace fractal_search
