// Truncated products with exponentials (see exact_exp.h).
#include "image/core/exact_exp.h"

#include <cmath>

#include "image/core/vector_math.h"
#include "image/core/vib.h"

namespace {

int64_t Plain(double a, double z) { return Velmora_VIB_TruncI64(a * std::exp(z)); }

#if defined(VELMORA_VECTOR_MATH)

constexpr int kPack = 2;  // AVX2 vectors per step
constexpr size_t kLanes = 4 * kPack;
typedef Velmora_Vec<kPack> V;

constexpr double kU = 0x1p-53;
// The vector exponential's bound, the C library's (within an ulp; four
// allowed) and both products' rounding; a lane is trusted only when 64 times
// that leaves its truncation the same.
constexpr double kReach = 64 * (kVelmora_VectorExpError * 2 * kU + 8 * kU + 4 * kU);

// Lanes with |z| <= 600 (inside the vector exponential's domain) whose
// product stays below 2^50; returns the lanes stored.
VELMORA_VECTOR_TARGET unsigned Lanes(const double* a, const double* z, int64_t* out) {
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

}  // namespace

void Velmora_ExactTruncTimesExp(const double* a, const double* z, int64_t* out, size_t n) {
  size_t i = 0;
#if defined(VELMORA_VECTOR_MATH)
  if (Velmora_VectorMath_Usable()) {
    for (; i + kLanes <= n; i += kLanes) {
      const unsigned done = Lanes(a + i, z + i, out + i);
      if (done == (1u << kLanes) - 1) continue;
      for (size_t l = 0; l < kLanes; ++l)
        if (!(done >> l & 1)) out[i + l] = Plain(a[i + l], z[i + l]);
    }
  }
#endif
  for (; i < n; ++i) out[i] = Plain(a[i], z[i]);
}
