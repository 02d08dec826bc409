// The lanes of the CIELAB inheritance's vector pass, for any vector type of
// image/core/vector_ext_packs.h: included by cielab_vector_avx2.cpp and
// cielab_vector_avx512.cpp, each with its own copy.
//
// Every lane repeats the per-pixel code's arithmetic operation for operation
// (the same constants, the same order, no fused multiply-adds), except that
// the powers and cube roots come from the vector math. Beside each value
// the lane carries e, a bound on its distance from the per-pixel code's value:
//  - a power or cube root adds its relative bound (the vector math's plus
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
// exponent y log x within 8 (the domain of the vector math's bound) and every
// scaled result below 2^50. Lanes that fail any test are left to the
// per-pixel code.
#pragma once

#include "image/colour/channel_cielab.h"
#include "image/core/vector_math.h"

#if defined(VELMORA_VECTOR_UNITS)

namespace {

#define VT              \
  template <typename V> \
  VELMORA_LANES_INLINE
// Out of line: the compilers' time grows faster than the length of a body.
#define VP __attribute__((noinline))
// The steps around the powers and cube roots: inlined where the code is
// optimised; out of line in unoptimised builds (the sanitizers'), which
// otherwise spend most of their build on these few files.
#if defined(__OPTIMIZE__)
#define VS VT
#else
#define VS              \
  template <typename V> \
  VP
#endif

constexpr double kU = 0x1p-53;
constexpr double kSafety = 64;
// The C library's pow and cbrt are within an ulp; allowed four.
constexpr double kLibrary = 8 * kU;
constexpr double kPowBound = kVelmora_VectorPowError * 2 * kU + kLibrary;
constexpr double kCbrtBound = kVelmora_VectorCbrtError * 2 * kU + kLibrary;

VT typename V::Mask Gt(V a, double c) { return Velmora_VecGreater(a, V::Splat(c)); }
template <typename M>
VELMORA_LANES_INLINE bool Any(M mask) {
  return Velmora_VecBits(mask) != 0;
}

// A value and the bound on its distance from the per-pixel code's value.
template <typename V>
struct T {
  V v, e;
};

// The three decoded planes of one image.
template <typename V>
struct RGB {
  T<V> r, g, b;
};

// e plus the roundings of both computations, k * 2^-53 times the magnitude.
// (The bounds themselves are computed with fused multiply-adds: their own
// rounding is far inside kSafety.)
VT V Round(V e, V magnitude, double k) { return Velmora_VecMulAdd(magnitude, k * kU, e); }
VT V MulAdd(V a, double b, V c) { return Velmora_VecMulAdd(a, b, c); }
VT V Abs(V a) { return Velmora_VecAbs(a); }

// Clears the lanes of ok whose value lies within kSafety * e of the knee.
VT void Clear(typename V::Mask& ok, V v, V e, double knee) {
  ok = Velmora_VecAnd(ok, Velmora_VecGreater(Abs(v - knee), e * kSafety));
}

VS T<V> Linearise(V x) {
  const typename V::Mask hi = Gt(x, 0.04045);
  T<V> out{x * 0.07739938080495357, V::Splat(0.0)};
  if (Any(hi)) {
    const V p = Velmora_VecPow((x + 0.055) * 0.9478672985781991, 2.4);
    out.v = Velmora_VecPick(out.v, p, hi);
    out.e = Velmora_VecPick(out.e, p * kPowBound, hi);
  }
  return out;
}

// One of X, Y, Z from the decoded r, g, b (times 100) and CIELAB's f of it
// scaled by w.
VS T<V> LabF(const RGB<V>& lin, double m0, double m1, double m2, double w, typename V::Mask& ok) {
  const V r = lin.r.v * 100.0, g = lin.g.v * 100.0, b = lin.b.v * 100.0;
  const V sum = r * m0 + g * m1 + b * m2;
  const V spread = MulAdd(Abs(r), m0, MulAdd(Abs(g), m1, Abs(b) * m2));
  const V e = MulAdd(lin.r.e, m0, MulAdd(lin.g.e, m1, lin.b.e * m2));
  const T<V> t{sum * w, Round(e * (100.0 * w), spread * w, 12)};
  const typename V::Mask hi = Gt(t.v, 0.008856);
  T<V> f{t.v * 7.787 + 0.13793103448275862, Round(t.e * 7.787, MulAdd(Abs(t.v), 7.787, V::Splat(0.138)), 4)};
  if (Any(hi)) {
    const V c = Velmora_VecCbrt(t.v);
    f.v = Velmora_VecPick(f.v, c, hi);
    f.e = Velmora_VecPick(f.e, Velmora_VecMulAdd(t.e * (1.25 / 3), Velmora_VecReciprocal(c * c), c * kCbrtBound), hi);
  }
  Clear(ok, t.v, t.e, 0.008856);
  return f;
}

// CIELAB's inverse f, scaled by w.
VS T<V> LabInverse(T<V> t, double w, typename V::Mask& ok) {
  const V cube = t.v * t.v * t.v;
  const typename V::Mask hi = Gt(cube, 0.008856);
  const V a = Abs(t.v);
  T<V> out{(t.v - 0.13793103448275862) * 0.1284191601386927,
           Round(t.e * 0.1284191601386927, MulAdd(a, 0.1284191601386927, V::Splat(0.0178)), 4)};
  const V reach = a + t.e;
  const V e = Round(reach * reach * (t.e * 3.0), Abs(cube), 6);
  Clear(ok, cube, e, 0.008856);
  if (Any(hi)) {
    out.v = Velmora_VecPick(out.v, cube, hi);
    out.e = Velmora_VecPick(out.e, e, hi);
  }
  if (w != 1.0) out = T<V>{out.v * w, Round(out.e * w, Abs(out.v) * w, 2)};
  return out;
}

// One of the decoded r, g, b from X, Y and Z (the matrix row mx, my, mz).
VT T<V> Row(T<V> X, T<V> Y, T<V> Z, double mx, double my, double mz) {
  const double ax = mx < 0 ? -mx : mx, ay = my < 0 ? -my : my, az = mz < 0 ? -mz : mz;
  const V spread = MulAdd(Abs(X.v), ax, MulAdd(Abs(Y.v), ay, Abs(Z.v) * az));
  return T<V>{X.v * mx + Y.v * my + Z.v * mz, Round(MulAdd(X.e, ax, MulAdd(Y.e, ay, Z.e * az)), spread, 10)};
}

// The companding of one of the decoded r, g, b, then times the scale and
// truncated; clears the lanes of ok whose truncation the bound leaves open.
// (The reciprocal is within a relative 2^-11; the factor 1.25 makes up for it
// and for the slope anywhere within e of x.)
VS V Compand(T<V> x, double scale, typename V::Mask& ok) {
  const typename V::Mask hi = Gt(x.v, 0.0031308);
  T<V> out{x.v * 12.92, Round(x.e * 12.92, Abs(x.v) * 12.92, 2)};
  if (Any(hi)) {
    const V p = Velmora_VecPow(x.v, 0.4166666666666667);
    const V slope = p * Velmora_VecReciprocal(Velmora_VecMin(x.v * 2.4, 1e30)) * 1.25;
    const V ep = Velmora_VecMulAdd(x.e, slope, p * kPowBound);
    out.v = Velmora_VecPick(out.v, p * 1.055 - 0.055, hi);
    out.e = Velmora_VecPick(out.e, Round(ep * 1.055, MulAdd(p, 1.055, V::Splat(0.055)), 4), hi);
  }
  Clear(ok, x.v, x.e, 0.0031308);
  const V y = out.v * scale;
  const V reach = Round(out.e * scale, Abs(y), 2) * kSafety;
  const V low = Velmora_VecTrunc(y - reach);
  ok = Velmora_VecAnd(ok, Velmora_VecEqual(low, Velmora_VecTrunc(y + reach)));
  ok = Velmora_VecAnd(ok, Velmora_VecLess(Abs(y) + reach, V::Splat(0x1p50)));
  return low;
}

// Samples to doubles times q; clears the lanes of ok from 2^50 or, after the
// product, from 8 on.
VT V Load(const Velmora_VIB_Sample* p, double q, typename V::Mask& ok) {
  typename V::Mask inside;
  const V x = Velmora_VecFromInt64(p, &inside) * q;
  ok = Velmora_VecAnd(ok, Velmora_VecAnd(inside, Velmora_VecLess(Abs(x), V::Splat(8.0))));
  return x;
}

// A pixel's L, a and b.
template <typename V>
struct Lab {
  T<V> L, a, b;
};

// The steps below are functions of their own (VP), called once per
// sizeof(V) / 8 pixels.

// Back from L, a and b to r, g and b companded, times scale and truncated.
// kBounded: r, g and b must also lie below 10^8 (only strong saturations
// reach that far; the companding's power is bounded within the vector
// power's domain, |log x| / 2.4 <= 8, up there).
template <typename V, bool kBounded>
VP void FromLab(const Lab<V>& lab, double scale, typename V::Mask& ok, V out[3]) {
  const T<V>& L = lab.L;
  const T<V>& a = lab.a;
  const T<V>& b = lab.b;
  // f of Y from L, then of X and Z from a and b.
  const T<V> gy{(L.v + 16.0) * 0.008620689655172414, (L.e + (Abs(L.v) + 16.0) * (4 * kU)) * 0.008620689655172414};
  const T<V> gx{gy.v + a.v * 0.002, Round(MulAdd(a.e, 0.002, gy.e), MulAdd(Abs(a.v), 0.002, Abs(gy.v)), 4)};
  const T<V> gz{gy.v - b.v * 0.005, Round(MulAdd(b.e, 0.005, gy.e), MulAdd(Abs(b.v), 0.005, Abs(gy.v)), 4)};
  const T<V> X = LabInverse(gx, 0.95047, ok), Y = LabInverse(gy, 1.0, ok), Z = LabInverse(gz, 1.08883, ok);
  const RGB<V> rows{Row(X, Y, Z, 3.2406, -1.5372, -0.4986), Row(X, Y, Z, -0.9689, 1.8758, 0.0415),
                    Row(X, Y, Z, 0.0557, -0.2040, 1.0570)};
  if (kBounded) ok = Velmora_VecAnd(ok, Velmora_VecLess(rows.r.v, V::Splat(1e8)));
  out[0] = Compand(rows.r, scale, ok);
  if (kBounded) ok = Velmora_VecAnd(ok, Velmora_VecLess(rows.g.v, V::Splat(1e8)));
  out[1] = Compand(rows.g, scale, ok);
  if (kBounded) ok = Velmora_VecAnd(ok, Velmora_VecLess(rows.b.v, V::Splat(1e8)));
  out[2] = Compand(rows.b, scale, ok);
}

// L of the source and a, b of the destination (kLightness) or the other way
// round, of sizeof(V) / 8 pixels from i on. kOnePlane: the source's three
// planes are one plane, whose decoded values (and the tests of its load)
// serve all three.
template <typename V, bool kLightness, bool kOnePlane>
VP Lab<V> ToLab(const Velmora_VIB_CIELABJob* job, uint32_t i, typename V::Mask& ok) {
  const double q = 1.0 / job->scale;
  RGB<V> dst, src;
  dst.r = Linearise(Load<V>(job->dstRed + i, q, ok));
  dst.g = Linearise(Load<V>(job->dstGreen + i, q, ok));
  dst.b = Linearise(Load<V>(job->dstBlue + i, q, ok));
  src.r = Linearise(Load<V>(job->srcRed + i, q, ok));
  if (kOnePlane) {
    src.g = src.b = src.r;
  } else {
    src.g = Linearise(Load<V>(job->srcGreen + i, q, ok));
    src.b = Linearise(Load<V>(job->srcBlue + i, q, ok));
  }
  // The image giving a and b needs all three f; the other only Y's.
  const RGB<V> full = kLightness ? dst : src;
  const RGB<V> lone = kLightness ? src : dst;
  const T<V> fx = LabF(full, 0.4124, 0.3576, 0.1805, 0.010521110608435826, ok);
  const T<V> fy = LabF(full, 0.2126, 0.7152, 0.0722, 0.01, ok);
  const T<V> fz = LabF(full, 0.0193, 0.1192, 0.9505, 0.009184170164304804, ok);
  const T<V> fl = LabF(lone, 0.2126, 0.7152, 0.0722, 0.01, ok);
  return Lab<V>{T<V>{fl.v * 116.0 - 16.0, Round(fl.e * 116.0, MulAdd(Abs(fl.v), 116.0, V::Splat(16.0)), 4)},
                T<V>{(fx.v - fy.v) * 500.0, (fx.e + fy.e + (Abs(fx.v) + Abs(fy.v)) * (4 * kU)) * 500.0},
                T<V>{(fy.v - fz.v) * 200.0, (fy.e + fz.e + (Abs(fy.v) + Abs(fz.v)) * (4 * kU)) * 200.0}};
}

// sizeof(V) / 8 pixels from i on; one bit per pixel stored.
template <typename V, bool kLightness, bool kOnePlane>
VELMORA_LANES_INLINE unsigned Pixels(const Velmora_VIB_CIELABJob* job, uint32_t i) {
  typename V::Mask ok = Velmora_VecEqual(V::Splat(0.0), V::Splat(0.0));
  const Lab<V> lab = ToLab<V, kLightness, kOnePlane>(job, i, ok);
  V out[3];
  FromLab<V, false>(lab, job->scale, ok, out);
  Velmora_VecToInt64(job->dstRed + i, out[0], ok);
  Velmora_VecToInt64(job->dstGreen + i, out[1], ok);
  Velmora_VecToInt64(job->dstBlue + i, out[2], ok);
  return Velmora_VecBits(ok);
}

// Row y, sizeof(V) / 8 pixels at a time; see Velmora_VIB_CIELABVectorRow.
template <typename V, bool kLightness, bool kOnePlane>
VELMORA_LANES_INLINE int32_t LanesOf(const Velmora_VIB_CIELABJob* job, int32_t y, int32_t* left) {
  constexpr int32_t kStep = int32_t(sizeof(V) / sizeof(double));
  const uint32_t row = uint32_t(y) * uint32_t(job->stride);
  int32_t n = 0, x = 0;
  for (; x + kStep <= job->width; x += kStep) {
    const unsigned stored = Pixels<V, kLightness, kOnePlane>(job, row + uint32_t(x));
    for (int32_t k = 0; k < kStep; ++k)
      if (!(stored >> k & 1)) left[n++] = x + k;
  }
  for (; x < job->width; ++x) left[n++] = x;
  return n;
}

// A source whose three planes are one (a grey image) decodes each sample once.
template <typename V, bool kLightness>
VELMORA_LANES_INLINE int32_t Lanes(const Velmora_VIB_CIELABJob* job, int32_t y, int32_t* left) {
  if (job->srcRed == job->srcGreen && job->srcGreen == job->srcBlue) return LanesOf<V, kLightness, true>(job, y, left);
  return LanesOf<V, kLightness, false>(job, y, left);
}

// The saturation step of Velmora_VIB_Desaturate, to CIELAB: L, and a and
// b times amount, of sizeof(V) / 8 pixels from i on of planes whose samples
// are divided by scale. The same operations as the per-pixel code, with L
// from the pixel's own f of Y.
template <typename V>
VP Lab<V> SaturateToLab(Velmora_VIB_Sample* const planes[3], uint32_t i, double scale, double amount,
                        typename V::Mask& ok) {
  const double q = 1.0 / scale;
  RGB<V> lin;
  lin.r = Linearise(Load<V>(planes[0] + i, q, ok));
  lin.g = Linearise(Load<V>(planes[1] + i, q, ok));
  lin.b = Linearise(Load<V>(planes[2] + i, q, ok));
  const T<V> fx = LabF(lin, 0.4124, 0.3576, 0.1805, 0.010521110608435826, ok);
  const T<V> fy = LabF(lin, 0.2126, 0.7152, 0.0722, 0.01, ok);
  const T<V> fz = LabF(lin, 0.0193, 0.1192, 0.9505, 0.009184170164304804, ok);
  const T<V> L{fy.v * 116.0 - 16.0, Round(fy.e * 116.0, MulAdd(Abs(fy.v), 116.0, V::Splat(16.0)), 4)};
  const T<V> a0{(fx.v - fy.v) * 500.0, (fx.e + fy.e + (Abs(fx.v) + Abs(fy.v)) * (4 * kU)) * 500.0};
  const T<V> b0{(fy.v - fz.v) * 200.0, (fy.e + fz.e + (Abs(fy.v) + Abs(fz.v)) * (4 * kU)) * 200.0};
  const double k = amount < 0 ? -amount : amount;
  const V av = a0.v * amount, bv = b0.v * amount;
  return Lab<V>{L, T<V>{av, Round(a0.e * k, Abs(av), 2)}, T<V>{bv, Round(b0.e * k, Abs(bv), 2)}};
}

// The saturation step, there and back; one bit per pixel stored.
template <typename V>
VELMORA_LANES_INLINE unsigned SaturatePixels(Velmora_VIB_Sample* const planes[3], uint32_t i, double scale,
                                             double amount) {
  typename V::Mask ok = Velmora_VecEqual(V::Splat(0.0), V::Splat(0.0));
  const Lab<V> lab = SaturateToLab<V>(planes, i, scale, amount, ok);
  V out[3];
  FromLab<V, true>(lab, scale, ok, out);
  for (int c = 0; c < 3; ++c) Velmora_VecToInt64(planes[c] + i, out[c], ok);
  return Velmora_VecBits(ok);
}

// Row `row` (an offset into the planes) of width samples, sizeof(V) / 8
// pixels at a time: grey pixels (R = G = B) keep their samples; the columns
// the bound leaves go to `left`, whose count is returned.
template <typename V>
VELMORA_LANES_INLINE int32_t SaturateLanes(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                           double scale, double amount, int32_t* left) {
  constexpr int32_t kStep = int32_t(sizeof(V) / sizeof(double));
  constexpr unsigned kAll = (1u << kStep) - 1;
  const Velmora_VIB_Sample* r = planes[0] + row;
  const Velmora_VIB_Sample* g = planes[1] + row;
  const Velmora_VIB_Sample* b = planes[2] + row;
  int32_t n = 0, x = 0;
  for (; x + kStep <= width; x += kStep) {
    unsigned grey = 0;
    Velmora_VIB_Sample kept[kStep];
    for (int32_t k = 0; k < kStep; ++k) {
      kept[k] = r[x + k];
      grey |= unsigned(r[x + k] == g[x + k] && g[x + k] == b[x + k]) << k;
    }
    if (grey == kAll) continue;
    const unsigned stored = SaturatePixels<V>(planes, row + uint32_t(x), scale, amount);
    for (int32_t k = 0; k < kStep; ++k) {
      if (grey >> k & 1) {
        if (stored >> k & 1)
          for (int c = 0; c < 3; ++c) planes[c][row + uint32_t(x + k)] = kept[k];
      } else if (!(stored >> k & 1)) {
        left[n++] = x + k;
      }
    }
  }
  for (; x < width; ++x) left[n++] = x;
  return n;
}

#undef VP
#undef VS
#undef VT

}  // namespace

#endif
