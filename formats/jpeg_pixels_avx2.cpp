// The colour conversion of the decoder's rows compiled for AVX2 as a whole
// (jpeg_pixels_lanes.h): thirty-two pixels a step, then sixteen.
#include "formats/jpeg_pixels_lanes.h"

#if defined(VELMORA_SIMD_SETS)
void njYCbCrRowAVX2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  int32_t x = njYCbCrSteps<njUnit32>(y, cb, cr, rgb, width);
  x += njYCbCrSteps<njUnit16>(y + x, cb + x, cr + x, rgb + 3 * (size_t)x, width - x);
  njYCbCrRowScalar(y + x, cb + x, cr + x, rgb + 3 * (size_t)x, width - x);
}
#endif
