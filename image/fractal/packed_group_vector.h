// The grouped search of a packed list on vector units: the squared distances
// of a group's queries to a tile of locations in single precision, as a
// product of the two, rule out all but a few locations; those few get the
// exact score (the body and its bound in packed_group_lanes.h).
#pragma once

#include <cstdint>

#include "image/core/simd_level.h"
#include "image/fractal/packed_lists.h"

namespace fractal_search {

// ScorePackedGroup's arguments.
typedef void (*PackedGroupFn)(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                              uint32_t match, Best* bests, bool* improved);

// The widest vector search the instruction-set switch allows now, null where
// none: ScorePackedGroup's bests and answers (the queries' turns are those of
// their unturned neighbours, as Query_Init makes them).
PackedGroupFn PackedGroupVector();

#if defined(VELMORA_SIMD_SETS_X64) && defined(__SIZEOF_INT128__)
void ScorePackedGroupAVX2(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                          uint32_t match, Best* bests, bool* improved);
void ScorePackedGroupAVX512(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                            uint32_t match, Best* bests, bool* improved);
#endif

}  // namespace fractal_search
