// The grouped search of a packed list on 8 single lanes, compiled for
// AVX2 as a whole (packed_group_lanes.h).
#include "image/fractal/packed_group_vector.h"

#if defined(VELMORA_SIMD_SETS_X64) && defined(__SIZEOF_INT128__)
#include "image/fractal/packed_group_lanes.h"

namespace fractal_search {

void ScorePackedGroupAVX2(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                          uint32_t match, Best* bests, bool* improved) {
  ScoreGroupLanes<8>(packed, k, queries, count, match, bests, improved);
}

}  // namespace fractal_search
#endif
