// The inverse DCT on eight 32-bit lanes, compiled for AVX2 as a whole
// (jpeg_idct_lanes.h).
#include "formats/jpeg_idct_lanes.h"

#if defined(VELMORA_SIMD_SETS)
void njIDCTBlockAVX2(int32_t* block, uint8_t* out, int32_t stride) { njIDCTAVX2(block, out, stride); }
#endif
