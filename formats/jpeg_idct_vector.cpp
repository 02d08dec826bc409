// The choice of the vector inverse DCTs (jpeg_idct_lanes.h holds them).
#include "formats/jpeg_idct_vector.h"

#include "formats/jpeg_idct_lanes.h"
#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS)

// Null makes njIDCTBlock run the scalar transform and clear the block itself.
njIDCTBlockFn njIDCTBlockVector() {
  return Velmora_Simd_Pick<njIDCTBlockFn>(nullptr, {{Velmora_SimdFeature::AVX2, njIDCTBlockAVX2}});
}

// Asks only for AVX512: on null, njIDCTBlockPair makes two njIDCTBlock calls, which can still take
// AVX2.
njIDCTPairFn njIDCTPairVector() {
  return Velmora_Simd_Pick<njIDCTPairFn>(nullptr, {{Velmora_SimdFeature::AVX512, njIDCTPairAVX512}});
}

#else

njIDCTBlockFn njIDCTBlockVector() { return nullptr; }

njIDCTPairFn njIDCTPairVector() { return nullptr; }

#endif
