// The grouped search of a packed list on processors with 512-bit vectors: the
// squared distances of a group's queries to a tile of locations in single
// precision, as a product of the two, rule out all but a few locations; those
// few get the exact score.
#pragma once

#include <cstdint>

#include "image/fractal/packed_lists.h"

namespace fractal_search {

// True when this build and processor have the wide search.
bool PackedGroupWide_Available();

// ScorePackedGroup, the same bests and answers (only when available; the
// queries' turns are those of their unturned neighbours, as Query_Init makes
// them).
void ScorePackedGroupWide(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                          uint32_t match, Best* bests, bool* improved);

}  // namespace fractal_search
