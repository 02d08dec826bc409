// The sRGB-encoded levels of the visual contrast maps (see visual_levels.h).
#include "image/analysis/visual_levels.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "image/core/vector_math.h"

namespace {

typedef Velmora_VIB_Sample Sample;

double Unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double Level(Sample v, double inverseMax) {
  double t = double(v) * inverseMax;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return t;
}

Sample Encoded(Sample v, double inverseMax, double m) {
  const double t = Level(v, inverseMax);
  return Sample(Unit(t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t) * m);
}

#if defined(VELMORA_VECTOR_MATH)

constexpr bool kWordSamples = std::is_same_v<Sample, int64_t>;

constexpr int kPack = 2;  // AVX2 vectors per step
constexpr int32_t kLanes = 4 * kPack;
typedef Velmora_Vec<kPack> V;

constexpr double kU = 0x1p-53;
// The vector power's bound plus the C library's (within an ulp; four allowed).
constexpr double kPowBound = kVelmora_VectorPowError * 2 * kU + 8 * kU;
// A lane is trusted only when this many times its bound leaves the clamps
// and the truncation where they are.
constexpr double kSafety = 64;

// Lanes whose level lies strictly between the knee and 1 (the power's
// exponent log(t) / 2.4 stays within 2.5, inside the vector math's domain):
// each carries the bound on its distance from the per-sample formula's value
// through the encoding (the power's own bound times 1.055, and the rounding
// of the product and the difference in both computations) and the scaling
// (that bound times max, and both products' rounding). Returns the lanes
// stored.
VELMORA_VECTOR_TARGET unsigned Lanes(const Sample* src, Sample* dst, double inverseMax, double m) {
  V inside;
  const V t = Velmora_VecFromInt64(reinterpret_cast<const int64_t*>(src), &inside) * inverseMax;
  V ok = Velmora_VecAnd(inside,
                        Velmora_VecAnd(Velmora_VecGreater(t, V::Splat(0.0031308)), Velmora_VecLess(t, V::Splat(1.0))));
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

#endif

}  // namespace

Sample Velmora_VIB_VisualLevel(Sample v, Sample max) { return Encoded(v, 1.0 / double(max), double(max)); }

void Velmora_VIB_VisualLevelsRow(const Sample* src, Sample* dst, int32_t n, Sample max) {
  const double inverseMax = 1.0 / double(max), m = double(max);
  int32_t x = 0;
#if defined(VELMORA_VECTOR_MATH)
  // Levels times max stay below 2^50 (max below 2^49): the truncation of a
  // conversion is then the vector truncation.
  if (kWordSamples && Velmora_VectorMath_Usable() && m >= 1 && m < 0x1p49) {
    for (; x + kLanes <= n; x += kLanes) {
      const unsigned done = Lanes(src + x, dst + x, inverseMax, m);
      if (done == (1u << kLanes) - 1) continue;
      for (int32_t l = 0; l < kLanes; ++l)
        if (!(done >> l & 1)) dst[x + l] = Encoded(src[x + l], inverseMax, m);
    }
  }
#endif
  for (; x < n; ++x) dst[x] = Encoded(src[x], inverseMax, m);
}
