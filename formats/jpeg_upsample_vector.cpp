// The choice of the chroma doubling's lanes (jpeg_upsample_avx2.cpp holds
// them) and the taps they take.
#include "formats/jpeg_upsample_vector.h"
#include "image/core/simd_level.h"

bool njUpsampleTapsFit(int32_t ta, int32_t tb, int32_t tc, int32_t td) {
  auto magnitude = [](int32_t t) { return t < 0 ? -t : t; };
  // The multiply-add saturates each pair's sum at signed 16 bits: 128 * 255 = 32640 fits, while
  // 129 * 255 = 32895 would be clamped and spoil the result.
  if (magnitude(ta) + magnitude(tb) > 128 || magnitude(tc) + magnitude(td) > 128) return false;
  const int32_t taps[4] = {ta, tb, tc, td};
  int32_t negative = 0, positive = 0;
  for (int32_t t : taps) {
    // A tap of 128 beside a 0 passes the pair test, yet as a signed byte it would turn into -128.
    if (t > 127) return false;  // not a signed byte
    (t < 0 ? negative : positive) += t;
  }
  // With the 6208 added later, the extremes become -6120 + 6208 = 88 and 57120 + 6208 = 63328,
  // both within unsigned 16 bits.
  return negative >= -24 && positive <= 224;
}

namespace {

typedef int32_t (*njUpsampleHFn)(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                                 int32_t td);
typedef int32_t (*njUpsampleVFn)(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta,
                                 int32_t tb, int32_t tc, int32_t td, uint8_t* o, int32_t w);

// The lanes of the two directions.
struct njUpsampleLanes {
  njUpsampleHFn horizontal;
  njUpsampleVFn vertical;
};

// The lanes the instruction-set switch allows for this call, null where none.
const njUpsampleLanes* njUpsamplePick() {
#if defined(VELMORA_SIMD_SETS)
  static constexpr njUpsampleLanes kAVX2{njUpsampleHAVX2, njUpsampleVAVX2};
  return Velmora_Simd_Pick<const njUpsampleLanes*>(nullptr, {{Velmora_SimdFeature::AVX2, &kAVX2}});
#else
  return nullptr;
#endif
}

}  // namespace

bool njUpsampleVectorAvailable() { return njUpsamplePick() != nullptr; }

int32_t njUpsampleHVector(const uint8_t* lin, uint8_t* lout, int32_t xmax, int32_t ta, int32_t tb, int32_t tc,
                          int32_t td) {
  const njUpsampleLanes* lanes = njUpsamplePick();
  // 0 means nothing was written, so njUpsampleHRow computes all the inner outputs in its own
  // loops.
  return lanes ? lanes->horizontal(lin, lout, xmax, ta, tb, tc, td) : 0;
}

int32_t njUpsampleVVector(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int32_t ta,
                          int32_t tb, int32_t tc, int32_t td, uint8_t* o, int32_t w) {
  const njUpsampleLanes* lanes = njUpsamplePick();
  // The lanes finish columns in steps of 32: for w = 100 they return 96, and the caller's loop
  // does the last 4.
  return lanes ? lanes->vertical(a, b, c, d, ta, tb, tc, td, o, w) : 0;
}
