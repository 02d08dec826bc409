// The choice of the vector inverse DCTs (jpeg_idct_lanes.h holds them).
#include "formats/jpeg_idct_vector.h"

#include "formats/jpeg_idct_lanes.h"
#include "formats/jpeg_pixels.h"
#include "image/core/simd_level.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

bool njIDCTPairVectorAvailable() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX512); }

void njIDCTPairVector(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  njIDCTPairAVX512(a, outA, strideA, b, outB, strideB);
}

bool njIDCTVectorAvailable() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX2); }

void njIDCTBlockVector(int32_t* block, uint8_t* out, int32_t stride) { njIDCTBlockAVX2(block, out, stride); }

#else

bool njIDCTVectorAvailable() { return false; }

bool njIDCTPairVectorAvailable() { return false; }

void njIDCTPairVector(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB) {
  njIDCTBlockScalar(a, outA, strideA);
  njIDCTBlockScalar(b, outB, strideB);
}

void njIDCTBlockVector(int32_t* block, uint8_t* out, int32_t stride) { njIDCTBlockScalar(block, out, stride); }

#endif
