// The choice of the vector grouped search (packed_group_vector.h).
#include "image/fractal/packed_group_vector.h"

namespace fractal_search {

PackedGroupFn PackedGroupVector() {
#if defined(VELMORA_SIMD_SETS_X64) && defined(__SIZEOF_INT128__)
  return Velmora_Simd_Pick<PackedGroupFn>(nullptr, ScorePackedGroupAVX2, ScorePackedGroupAVX512);
#else
  return nullptr;
#endif
}

}  // namespace fractal_search
