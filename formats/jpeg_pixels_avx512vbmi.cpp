// The colour conversion of the decoder's rows compiled for AVX-512 with its
// byte permutes as a whole (jpeg_pixels_lanes.h): sixty-four pixels a step,
// the rest to the AVX2 row.
#include "formats/jpeg_pixels_lanes.h"

#if defined(VELMORA_SIMD_SETS)
void njYCbCrRowAVX512VBMI(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  const int32_t x = njYCbCrSteps<njUnit64>(y, cb, cr, rgb, width);
  njYCbCrRowAVX2(y + x, cb + x, cr + x, rgb + 3 * (size_t)x, width - x);
}
#endif
