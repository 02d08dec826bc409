// The choice of the chroma doubling's lanes (jpeg_upsample_avx2.cpp holds
// them) and the taps they take.
#include "formats/jpeg_upsample_vector.h"
#include "image/core/simd_level.h"

bool njUpsampleTapsFit(int32_t ta, int32_t tb, int32_t tc, int32_t td) {
  auto magnitude = [](int32_t t) { return t < 0 ? -t : t; };
  if (magnitude(ta) + magnitude(tb) > 128 || magnitude(tc) + magnitude(td) > 128) return false;
  const int32_t taps[4] = {ta, tb, tc, td};
  int32_t negative = 0, positive = 0;
  for (int32_t t : taps) {
    if (t > 127) return false;  // not a signed byte
    (t < 0 ? negative : positive) += t;
  }
  return negative >= -24 && positive <= 224;
}

namespace {

typedef int32_t (*njUpsampleHFn)(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                                 int32_t td);
typedef int32_t (*njUpsampleVFn)(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta,
                                 int32_t tb, int32_t tc, int32_t td, uint8_t* o, int32_t w);

njUpsampleHFn njUpsampleHPick() {
#if defined(VELMORA_SIMD_SETS)
  return Velmora_Simd_Pick<njUpsampleHFn>(nullptr, {{Velmora_SimdFeature::AVX2, njUpsampleHAVX2}});
#else
  return nullptr;
#endif
}

njUpsampleVFn njUpsampleVPick() {
#if defined(VELMORA_SIMD_SETS)
  return Velmora_Simd_Pick<njUpsampleVFn>(nullptr, {{Velmora_SimdFeature::AVX2, njUpsampleVAVX2}});
#else
  return nullptr;
#endif
}

}  // namespace

bool njUpsampleVectorAvailable() { return njUpsampleHPick() != nullptr; }

int32_t njUpsampleHVector(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                          int32_t td) {
  const njUpsampleHFn fn = njUpsampleHPick();
  return fn ? fn(lin, lout, xmax, ta, tb, tc, td) : 0;
}

int32_t njUpsampleVVector(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta,
                          int32_t tb, int32_t tc, int32_t td, uint8_t* o, int32_t w) {
  const njUpsampleVFn fn = njUpsampleVPick();
  return fn ? fn(a, b, c, d, ta, tb, tc, td, o, w) : 0;
}
