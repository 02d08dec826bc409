// The vector lanes of the visual levels (visual_levels.h), for any vector
// type of image/core/vector_ext_packs.h: included by visual_levels_avx2.cpp and
// visual_levels_avx512.cpp, each with its own copy.
//
// Lanes whose level t lies strictly between the knee and 1 (the power's
// exponent log(t) / 2.4 stays within 2.5, inside the vector math's domain)
// repeat the per-sample formula's operations, no fused multiply-adds, with
// the power from the vector math. Each carries a bound on its distance from
// the formula's value: through the encoding the power's own bound times 1.055
// and the rounding of the product and the difference in both computations;
// through the scaling that bound times max and both products' rounding. A
// lane is trusted only when kSafety times its bound leaves the clamps and the
// truncation where they are; the others are left to the formula.
#pragma once

#include <cstdint>

#include "image/core/vector_math.h"
#include "image/core/vib.h"

#if defined(VELMORA_VECTOR_UNITS)

namespace {

constexpr double kU = 0x1p-53;
// The vector power's bound plus the C library's (within an ulp; four allowed).
constexpr double kPowBound = kVelmora_VectorPowError * 2 * kU + 8 * kU;
constexpr double kSafety = 64;

// sizeof(V) / 8 samples from src into dst, where trusted; returns the lanes stored.
template <typename V>
VELMORA_LANES_INLINE unsigned VisualLanes(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, double inverseMax,
                                          double m) {
  typename V::Mask inside;
  const V t = Velmora_VecFromInt64(reinterpret_cast<const int64_t*>(src), &inside) * inverseMax;
  typename V::Mask ok = Velmora_VecAnd(
      inside, Velmora_VecAnd(Velmora_VecGreater(t, V::Splat(0.0031308)), Velmora_VecLess(t, V::Splat(1.0))));
  if (Velmora_VecBits(ok) == 0) return 0;
  const V p = Velmora_VecPow(t, 0.4166666666666667);
  const V q = p * 1.055 - 0.055;
  const V e = Velmora_VecMulAdd(p, 1.055 * kPowBound, (p * 1.055 + 0.055) * (4 * kU)) * kSafety;
  ok = Velmora_VecAnd(ok,
                      Velmora_VecAnd(Velmora_VecGreater(q - e, V::Splat(0.0)), Velmora_VecLess(q + e, V::Splat(1.0))));
  const V y = q * m;
  const V reach = Velmora_VecMulAdd(e, m, y * (4 * kU * kSafety));
  const V low = Velmora_VecTrunc(y - reach);
  ok = Velmora_VecAnd(ok, Velmora_VecEqual(low, Velmora_VecTrunc(y + reach)));
  Velmora_VecToInt64(reinterpret_cast<int64_t*>(dst), low, ok);
  return Velmora_VecBits(ok);
}

}  // namespace

#endif
