// Long lists of the code table as flat arrays for the match search: every
// location with its level patch's 24 samples copied out (32 bits each), sorted
// by the sum of those samples. A query walks outward from its own sum and stops
// where the sums alone show that no farther location can score as well (the
// squared distance of two patches is at least the square of their sums'
// difference over 24); equal scores go to the location first in the list, so
// the result is that of walking the list in order. Within reach, a location is
// passed over when the sums of the six rings of four neighbours that the turns
// map onto themselves show it cannot score as well.
#pragma once

#include <cstdint>

#include "image/fractal/patch_search.h"

namespace fractal_search {

constexpr int kPackedRings = 6;

struct PackedEntry {
  int64_t sum;     // of the 24 samples (the same under every turn)
  uint32_t order;  // place in the list
  uint32_t index;  // in the level
  uint8_t level;
  uint8_t rotation;                     // the query's turn it is scored against
  int32_t samples[kVelmora_PatchBits];  // the level patch's neighbours in bit order
};

struct PackedLists {
  uint32_t count = 0;
  uint32_t* codes = nullptr;                      // ascending
  const Velmora_PatchLocation** heads = nullptr;  // each list's head when it was copied
  uint64_t* starts = nullptr;                     // count + 1: entries of list k are [starts[k], starts[k + 1])
  PackedEntry* entries = nullptr;
};

// A query's neighbours in 32 bits under each turn, with their sum; `valid`
// false when a sample lies outside the range the flat scores take.
struct PackedQuery {
  bool valid;
  int64_t sum;
  double rings[kPackedRings];
  int32_t turned[4][kVelmora_PatchBits];
};

// Lists of at least kPackedMinLength locations (of present levels, samples in
// range), the longest first while they fit in `maxBytes` and in the memory the
// process can take; lists are copied on the band workers. False only when out
// of memory for the index itself (nothing packed, the search walks the lists).
constexpr uint32_t kPackedMinLength = 24;
bool PackedLists_Build(PackedLists* packed, const Context& context, Velmora_PatchLocation* const* table,
                       uint64_t maxBytes);
void PackedLists_Free(PackedLists* packed);

// The packed list of the code while its head is still `head`, else -1.
int64_t PackedLists_Find(const PackedLists& packed, uint32_t code, const Velmora_PatchLocation* head);

void PackedQuery_Init(PackedQuery* packedQuery, const Query& query);

// ScoreList over packed list k: the same `best` and the same answer.
bool ScorePacked(const PackedLists& packed, uint64_t k, const PackedQuery& query, uint32_t match, Best& best);

// ScorePacked for `count` queries of list k at once (improved[j] its answer
// for queries[j] and bests[j]): queries in ascending order of sum read each
// stretch of the list together while it is in the cache.
void ScorePackedGroup(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                      uint32_t match, Best* bests, bool* improved);

// ScorePackedGroup on every processor: each query walks the tiles it can reach
// location by location (where the wide search is not to be had, it is the
// search; the tests hold the two to the same answers).
void ScorePackedGroupNarrow(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                            uint32_t match, Best* bests, bool* improved);

}  // namespace fractal_search
