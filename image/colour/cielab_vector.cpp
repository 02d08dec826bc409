// The vector pass of the CIELAB inheritance (see cielab_vector.h).
//
// Every lane repeats the per-pixel code's arithmetic operation for operation
// (the same constants, the same order, no fused multiply-adds), except that
// the powers and cube roots come from the four-lane math. Beside each value
// the lane carries e, a bound on its distance from the per-pixel code's value:
//  - a power or cube root adds its relative bound (the four-lane math's plus
//    the C library's) times the result, and passes on the incoming e times
//    the function's slope (x^(1/3): 1/(3 x^(2/3)); x^(1/2.4): x^(1/2.4)/(2.4 x));
//    the cube passes on 3 (|t| + e)^2 e;
//  - sums and products pass on the weighted e of their inputs, plus the
//    rounding of both computations (k * 2^-53 times the magnitudes involved,
//    k at least twice the operations' count).
// Every branch (the decoding's knee is on the sample itself and needs none)
// is trusted only when the value lies more than kSafety * e from the knee,
// and a result only when Trunc(v - kSafety * e) == Trunc(v + kSafety * e):
// the per-pixel code's result, within e of v, then truncates alike. All
// samples must lie within 8 * scale of zero, which keeps every power's
// exponent y log x within 8 (the domain of the four-lane bound) and every
// scaled result below 2^50. Lanes that fail any test are left to the
// per-pixel code.
#include "image/colour/cielab_vector.h"

#include "image/core/vector_math.h"

#if defined(VELMORA_VECTOR_MATH)

namespace {

#define VT VELMORA_VECTOR_INLINE

constexpr int kPack = 4;  // vectors of four pixels per step
typedef Velmora_Vec<kPack> V;
typedef Velmora_VIB_Sample Sample;

constexpr double kU = 0x1p-53;
constexpr double kSafety = 64;
// The C library's pow and cbrt are within an ulp; allowed four.
constexpr double kLibrary = 8 * kU;
constexpr double kPowBound = kVelmora_VectorPowError * 2 * kU + kLibrary;
constexpr double kCbrtBound = kVelmora_VectorCbrtError * 2 * kU + kLibrary;

VT V Set(double c) { return Velmora_VecSet<kPack>(c); }
VT V Abs(V a) { return Velmora_VecAbs(a); }
VT V Gt(V a, double c) { return Velmora_VecGreater(a, Set(c)); }
VT V Pick(V no, V yes, V mask) { return Velmora_VecPick(no, yes, mask); }
VT V And(V a, V b) { return Velmora_VecAnd(a, b); }
VT bool Any(V mask) { return Velmora_VecBits(mask) != 0; }

// A value and the bound on its distance from the per-pixel code's value.
struct T {
  V v, e;
};

// e plus the roundings of both computations, k * 2^-53 times the magnitude.
// (The bounds themselves are computed with fused multiply-adds: their own
// rounding is far inside kSafety.)
VT V Round(V e, V magnitude, double k) { return Velmora_VecMulAdd(magnitude, k * kU, e); }
VT V MulAdd(V a, double b, V c) { return Velmora_VecMulAdd(a, b, c); }

// Clears the lanes of ok whose value lies within kSafety * e of the knee.
VT void Clear(V& ok, V v, V e, double knee) { ok = And(ok, Velmora_VecGreater(Abs(v - knee), e * kSafety)); }

// 1 / x for x in [2^-100, 2^100] within a relative 2^-11 (float reciprocal;
// the callers' factor 1.25 makes up for it).
#define EACH _Pragma("GCC unroll 16") for (int i = 0; i < kPack; ++i)

VT V Reciprocal(V x) {
  V out;
  EACH out.v[i] = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(x.v[i])));
  return out;
}

VT T Linearise(V x) {
  const V hi = Gt(x, 0.04045);
  T out{x * 0.07739938080495357, Set(0.0)};
  if (Any(hi)) {
    const V p = Velmora_VecPow((x + 0.055) * 0.9478672985781991, 2.4);
    out.v = Pick(out.v, p, hi);
    out.e = And(hi, p * kPowBound);
  }
  return out;
}

// One of X, Y, Z from the decoded r, g, b (times 100) and CIELAB's f of it
// scaled by w.
VT T LabF(const T* lin, double m0, double m1, double m2, double w, V& ok) {
  const V r = lin[0].v * 100.0, g = lin[1].v * 100.0, b = lin[2].v * 100.0;
  const V sum = r * m0 + g * m1 + b * m2;
  const V spread = MulAdd(Abs(r), m0, MulAdd(Abs(g), m1, Abs(b) * m2));
  const V e = MulAdd(lin[0].e, m0, MulAdd(lin[1].e, m1, lin[2].e * m2));
  const T t{sum * w, Round(e * (100.0 * w), spread * w, 12)};
  const V hi = Gt(t.v, 0.008856);
  T f{t.v * 7.787 + 0.13793103448275862, Round(t.e * 7.787, MulAdd(Abs(t.v), 7.787, Set(0.138)), 4)};
  if (Any(hi)) {
    const V c = Velmora_VecCbrt(t.v);
    f.v = Pick(f.v, c, hi);
    f.e = Pick(f.e, Velmora_VecMulAdd(t.e * (1.25 / 3), Reciprocal(c * c), c * kCbrtBound), hi);
  }
  Clear(ok, t.v, t.e, 0.008856);
  return f;
}

// CIELAB's inverse f, scaled by w.
VT T LabInverse(T t, double w, V& ok) {
  const V cube = t.v * t.v * t.v;
  const V hi = Gt(cube, 0.008856);
  const V a = Abs(t.v);
  T out{(t.v - 0.13793103448275862) * 0.1284191601386927,
        Round(t.e * 0.1284191601386927, MulAdd(a, 0.1284191601386927, Set(0.0178)), 4)};
  const V reach = a + t.e;
  const V e = Round(reach * reach * (t.e * 3.0), Abs(cube), 6);
  Clear(ok, cube, e, 0.008856);
  if (Any(hi)) {
    out.v = Pick(out.v, cube, hi);
    out.e = Pick(out.e, e, hi);
  }
  if (w != 1.0) out = T{out.v * w, Round(out.e * w, Abs(out.v) * w, 2)};
  return out;
}

// One of the decoded r, g, b from X, Y and Z (the matrix row mx, my, mz).
VT T Row(T X, T Y, T Z, double mx, double my, double mz) {
  const double ax = mx < 0 ? -mx : mx, ay = my < 0 ? -my : my, az = mz < 0 ? -mz : mz;
  const V spread = MulAdd(Abs(X.v), ax, MulAdd(Abs(Y.v), ay, Abs(Z.v) * az));
  return T{X.v * mx + Y.v * my + Z.v * mz, Round(MulAdd(X.e, ax, MulAdd(Y.e, ay, Z.e * az)), spread, 10)};
}

// The companding of one of the decoded r, g, b, then times the scale and
// truncated; clears the lanes of ok whose truncation the bound leaves open.
VT V Compand(T x, double scale, V& ok) {
  const V hi = Gt(x.v, 0.0031308);
  T out{x.v * 12.92, Round(x.e * 12.92, Abs(x.v) * 12.92, 2)};
  if (Any(hi)) {
    const V p = Velmora_VecPow(x.v, 0.4166666666666667);
    const V slope = p * Reciprocal(Velmora_VecMin(x.v * 2.4, 1e30)) * 1.25;
    const V ep = Velmora_VecMulAdd(x.e, slope, p * kPowBound);
    out.v = Pick(out.v, p * 1.055 - 0.055, hi);
    out.e = Pick(out.e, Round(ep * 1.055, MulAdd(p, 1.055, Set(0.055)), 4), hi);
  }
  Clear(ok, x.v, x.e, 0.0031308);
  const V y = out.v * scale;
  const V reach = Round(out.e * scale, Abs(y), 2) * kSafety;
  const V low = Velmora_VecTrunc(y - reach);
  ok = And(ok, Velmora_VecEqual(low, Velmora_VecTrunc(y + reach)));
  ok = And(ok, Velmora_VecLess(Abs(y) + reach, Set(0x1p50)));
  return low;
}

// Samples to doubles (exact below 2^51 in magnitude) times q; clears the lanes
// of ok from 2^50 or, after the product, from 8 on.
VT V Load(const Sample* p, double q, V& ok) {
  V x, inside;
  const __m256i limit = _mm256_set1_epi64x(int64_t(1) << 50);
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  EACH {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
    inside.v[i] = _mm256_castsi256_pd(_mm256_andnot_si256(
        _mm256_cmpgt_epi64(v, limit), _mm256_cmpgt_epi64(v, _mm256_sub_epi64(_mm256_setzero_si256(), limit))));
    x.v[i] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_castpd_si256(magic))), magic);
  }
  x = x * q;
  ok = And(ok, And(inside, Velmora_VecLess(Abs(x), Set(8.0))));
  return x;
}

VT void Store(Sample* p, V value, V ok) {
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  EACH {
    const __m256i v =
        _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(value.v[i], magic)), _mm256_castpd_si256(magic));
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(p + 4 * i), _mm256_castpd_si256(ok.v[i]), v);
  }
}

// 4 * kPack pixels from i on; one bit per pixel stored.
template <bool kLightness>
VELMORA_VECTOR_TARGET unsigned Pixels(const Velmora_VIB_CIELABJob* job, uint32_t i) {
  const double q = 1.0 / job->scale;
  V ok = Velmora_VecEqual(Set(0.0), Set(0.0));
  T dst[3], src[3];
  dst[0] = Linearise(Load(job->dstRed + i, q, ok));
  dst[1] = Linearise(Load(job->dstGreen + i, q, ok));
  dst[2] = Linearise(Load(job->dstBlue + i, q, ok));
  src[0] = Linearise(Load(job->srcRed + i, q, ok));
  src[1] = Linearise(Load(job->srcGreen + i, q, ok));
  src[2] = Linearise(Load(job->srcBlue + i, q, ok));
  // The image giving a and b needs all three f; the other only Y's.
  const T* full = kLightness ? dst : src;
  const T* lone = kLightness ? src : dst;
  const T fx = LabF(full, 0.4124, 0.3576, 0.1805, 0.010521110608435826, ok);
  const T fy = LabF(full, 0.2126, 0.7152, 0.0722, 0.01, ok);
  const T fz = LabF(full, 0.0193, 0.1192, 0.9505, 0.009184170164304804, ok);
  const T fl = LabF(lone, 0.2126, 0.7152, 0.0722, 0.01, ok);
  const T L{fl.v * 116.0 - 16.0, Round(fl.e * 116.0, MulAdd(Abs(fl.v), 116.0, Set(16.0)), 4)};
  const T a{(fx.v - fy.v) * 500.0, (fx.e + fy.e + (Abs(fx.v) + Abs(fy.v)) * (4 * kU)) * 500.0};
  const T b{(fy.v - fz.v) * 200.0, (fy.e + fz.e + (Abs(fy.v) + Abs(fz.v)) * (4 * kU)) * 200.0};
  // Back: f of Y from L, then of X and Z from a and b.
  const T gy{(L.v + 16.0) * 0.008620689655172414, (L.e + (Abs(L.v) + 16.0) * (4 * kU)) * 0.008620689655172414};
  const T gx{gy.v + a.v * 0.002, Round(MulAdd(a.e, 0.002, gy.e), MulAdd(Abs(a.v), 0.002, Abs(gy.v)), 4)};
  const T gz{gy.v - b.v * 0.005, Round(MulAdd(b.e, 0.005, gy.e), MulAdd(Abs(b.v), 0.005, Abs(gy.v)), 4)};
  const T X = LabInverse(gx, 0.95047, ok), Y = LabInverse(gy, 1.0, ok), Z = LabInverse(gz, 1.08883, ok);
  const V r = Compand(Row(X, Y, Z, 3.2406, -1.5372, -0.4986), job->scale, ok);
  const V g = Compand(Row(X, Y, Z, -0.9689, 1.8758, 0.0415), job->scale, ok);
  const V bl = Compand(Row(X, Y, Z, 0.0557, -0.2040, 1.0570), job->scale, ok);
  Store(job->dstRed + i, r, ok);
  Store(job->dstGreen + i, g, ok);
  Store(job->dstBlue + i, bl, ok);
  return Velmora_VecBits(ok);
}

#undef EACH
#undef VT

}  // namespace

bool Velmora_VIB_CIELABVectorUsable() { return sizeof(Sample) == 8 && Velmora_VectorMath_Usable(); }

int32_t Velmora_VIB_CIELABVectorRow(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left) {
  constexpr int32_t kStep = 4 * kPack;
  const uint32_t row = uint32_t(y) * uint32_t(job->stride);
  int32_t n = 0, x = 0;
  for (; x + kStep <= job->width; x += kStep) {
    const unsigned stored = lightness ? Pixels<true>(job, row + uint32_t(x)) : Pixels<false>(job, row + uint32_t(x));
    for (int32_t k = 0; k < kStep; ++k)
      if (!(stored >> k & 1)) left[n++] = x + k;
  }
  for (; x < job->width; ++x) left[n++] = x;
  return n;
}

#else

bool Velmora_VIB_CIELABVectorUsable() { return false; }

int32_t Velmora_VIB_CIELABVectorRow(const Velmora_VIB_CIELABJob* job, bool, int32_t, int32_t* left) {
  for (int32_t x = 0; x < job->width; ++x) left[x] = x;
  return job->width;
}

#endif
