// Double math on AVX2 with FMA (and AVX-512): the natural logarithm, the
// exponential, powers and cube roots of positive values, on the vector types
// of image/core/vector_ext_packs.h.
//
// The results are close to the exact values but are not the C library's:
// they differ from std::log, std::exp, std::pow and std::cbrt in the last bits
// now and then. A caller whose results must stay bit-identical to the library
// carries the error bounds below through its arithmetic and redoes, with the
// library, whatever the bound cannot settle. The bounds are relative to the
// exact value of the function at the double arguments, and the tests check
// them against long double over the stated domains.
//
// The vector functions exist on x86-64 GCC and Clang builds only
// (VELMORA_VECTOR_MATH), in the files compiled for AVX2 or AVX-512 as a whole
// (VELMORA_VECTOR_UNITS), and may run only where Velmora_VectorMath_Usable()
// is true (AVX-512 code: where the processor has it too). The array forms run
// everywhere (their AVX2 paths in vector_math_avx2.cpp, the C library where
// the vector units are missing).
#pragma once

#include <cstddef>

// Bounds on the relative error, in units of 2^-52: Exp(z) for |z| <= 700,
// Pow(x, y) for positive normal x with |y log x| <= 8, Cbrt(x) for x in
// [2^-20, 2^20]. (Log's error is absolute: about 2^-53 (1 + |log x|).) Both
// vector widths do the same operations lane by lane, so the bounds hold for
// both.
inline constexpr double kVelmora_VectorExpError = 2.0;
inline constexpr double kVelmora_VectorPowError = 24.0;
inline constexpr double kVelmora_VectorCbrtError = 8.0;

// True on processors with AVX2 and FMA.
bool Velmora_VectorMath_Usable();

// out[i] = f(x[i]) for i < n, on the vector units where usable.
void Velmora_VectorMath_Exp(const double* x, double* out, size_t n);
void Velmora_VectorMath_Log(const double* x, double* out, size_t n);
void Velmora_VectorMath_Pow(const double* x, double y, double* out, size_t n);
void Velmora_VectorMath_Cbrt(const double* x, double* out, size_t n);

#include "image/core/vector_ext_packs.h"

#if defined(VELMORA_VECTOR_MATH)
// The array forms' AVX2 paths (vector_math_avx2.cpp).
void Velmora_VectorMath_ExpAVX2(const double* x, double* out, size_t n);
void Velmora_VectorMath_LogAVX2(const double* x, double* out, size_t n);
void Velmora_VectorMath_PowAVX2(const double* x, double y, double* out, size_t n);
void Velmora_VectorMath_CbrtAVX2(const double* x, double* out, size_t n);
#endif

#if defined(VELMORA_VECTOR_UNITS)

// The polynomial c0 x^n + c1 x^(n-1) + ... + cn by Horner's scheme, each step
// one fused multiply-add.
template <typename V, typename... C>
VELMORA_LANES_INLINE V Velmora_VecHorner(V x, double c0, C... c) {
  V p = V::Splat(c0);
  ((p = Velmora_VecMulAdd(p, x, double(c))), ...);
  return p;
}

// log(x) for positive normal finite x: x = 2^k m with m in [sqrt(1/2), sqrt(2)),
// log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.1716, as the series
// 2 (s + s^3/3 + ... + s^19/19) (the next term is below 2^-55 of the sum).
// Other lanes (zero, negative, subnormal, infinite, NaN) give NaN.
template <typename V>
VELMORA_LANES_INLINE V Velmora_VecLog(V x) {
  V m, k;
  Velmora_VecSplit(x, &m, &k);
  const typename V::Mask big = Velmora_VecGreater(m, V::Splat(1.4142135623730951));
  m = Velmora_VecPick(m, m * 0.5, big);
  k = Velmora_VecPick(k, k + 1.0, big);
  const V s = Velmora_VecDiv(m - 1.0, m + 1.0);
  const V w = s * s;
  const V p =
      Velmora_VecHorner(w, 2.0 / 19, 2.0 / 17, 2.0 / 15, 2.0 / 13, 2.0 / 11, 2.0 / 9, 2.0 / 7, 2.0 / 5, 2.0 / 3);
  // k log 2 in two parts (the first exact for |k| < 2^11), the largest terms last.
  const V head = Velmora_VecMulAdd(k, 6.93147180369123816490e-01, s + s);
  const V r = head + Velmora_VecMulAdd(k, 1.90821492927058770002e-10, s * w * p);
  const typename V::Mask valid = Velmora_VecAnd(Velmora_VecGreater(x, V::Splat(0x1.ffffffffffffep-1023)),
                                                Velmora_VecLess(x, V::Splat(__builtin_inf())));
  return Velmora_VecPick(V::Splat(__builtin_nan("")), r, valid);
}

// e^z for |z| <= 700: z = n log 2 + r with |r| <= log(2) / 2, e^r by its
// Taylor series to r^13 (the rest is below 2^-57), times 2^n. NaN gives NaN.
template <typename V>
VELMORA_LANES_INLINE V Velmora_VecExp(V z) {
  // n = z / log 2 rounded, in the low bits of shifted = z / log 2 + 1.5 * 2^52.
  const V shifted = Velmora_VecMulAdd(z, V::Splat(1.4426950408889634), 6755399441055744.0);
  const V n = shifted - 6755399441055744.0;
  const V r =
      Velmora_VecNegMulAdd(n, 1.90821492927058770002e-10, Velmora_VecNegMulAdd(n, 6.93147180369123816490e-01, z));
  const V p =
      Velmora_VecHorner(r, 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                        1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0);
  return Velmora_VecScale(p, shifted);
}

// x^y as e^(y log x); see the bound above.
template <typename V>
VELMORA_LANES_INLINE V Velmora_VecPow(V x, double y) {
  return Velmora_VecExp(Velmora_VecLog(x) * y);
}

// The cube root of positive normal x as e^(log(x) / 3).
template <typename V>
VELMORA_LANES_INLINE V Velmora_VecCbrt(V x) {
  return Velmora_VecExp(Velmora_VecLog(x) * (1.0 / 3));
}

#endif
