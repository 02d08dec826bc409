// The vector lanes of the truncated products with exponentials, compiled for
// AVX2 as a whole (exact_exp.h).
#include "image/core/exact_exp.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include "image/core/vector_math.h"

namespace {

constexpr int kPack = 2;  // AVX2 vectors per step
typedef Velmora_Vec<kPack> V;
static_assert(4 * kPack == kVelmora_ExactExpLanes);

constexpr double kU = 0x1p-53;
// The vector exponential's bound, the C library's (within an ulp; four
// allowed) and both products' rounding; a lane is trusted only when 64 times
// that leaves its truncation the same.
constexpr double kReach = 64 * (kVelmora_VectorExpError * 2 * kU + 8 * kU + 4 * kU);

}  // namespace

// Lanes with |z| <= 600 (inside the vector exponential's domain) whose
// product stays below 2^50; returns the lanes stored.
unsigned Velmora_ExactTruncTimesExpAVX2(const double* a, const double* z, int64_t* out) {
  V va, vz;
  for (int k = 0; k < kPack; ++k) {
    va.v[k] = _mm256_loadu_pd(a + 4 * k);
    vz.v[k] = _mm256_loadu_pd(z + 4 * k);
  }
  V ok = Velmora_VecLess(Velmora_VecAbs(vz), V::Splat(600.0));
  if (Velmora_VecBits(ok) == 0) return 0;
  const V y = va * Velmora_VecExp(vz);
  const V reach = Velmora_VecAbs(y) * kReach;
  const V low = Velmora_VecTrunc(y - reach);
  ok = Velmora_VecAnd(ok, Velmora_VecEqual(low, Velmora_VecTrunc(y + reach)));
  ok = Velmora_VecAnd(ok, Velmora_VecLess(Velmora_VecAbs(y) + reach, V::Splat(0x1p50)));
  Velmora_VecToInt64(out, low, ok);
  return Velmora_VecBits(ok);
}

#endif
