// Double math on AVX2 with FMA: the natural logarithm, the exponential,
// powers and cube roots of positive values, on Velmora_Vec<N>, N vectors of
// four lanes that every operation runs on back to back (the polynomials are
// chains of dependent steps: N chains at once keep the processor busy).
//
// The results are close to the exact values but are not the C library's:
// they differ from std::log, std::exp, std::pow and std::cbrt in the last bits
// now and then. A caller whose results must stay bit-identical to the library
// carries the error bounds below through its arithmetic and redoes, with the
// library, whatever the bound cannot settle. The bounds are relative to the
// exact value of the function at the double arguments, and the tests check
// them against long double over the stated domains.
//
// The vector types and functions exist on x86-64 GCC and Clang builds only
// (VELMORA_VECTOR_MATH); code using them carries VELMORA_VECTOR_TARGET and
// may run only where Velmora_VectorMath_Usable() is true. The array forms run
// everywhere (the C library where the vector units are missing).
#pragma once

#include <cstddef>

// Bounds on the relative error, in units of 2^-52: Exp(z) for |z| <= 700,
// Pow(x, y) for positive normal x with |y log x| <= 8, Cbrt(x) for x in
// [2^-20, 2^20]. (Log's error is absolute: about 2^-53 (1 + |log x|).)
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_VECTOR_MATH 1
#include <immintrin.h>

#define VELMORA_VECTOR_TARGET __attribute__((target("avx2,fma")))
#define VELMORA_VECTOR_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

// 4N doubles; as a mask, lanes of all ones or all zeros.
template <int N>
struct Velmora_Vec {
  __m256d v[N];
};

// Elementwise operations on every vector in turn (the loops unrolled, so that
// the vectors stay in registers).
#define VELMORA_VEC_EACH _Pragma("GCC unroll 16") for (int i = 0; i < N; ++i)
#define VELMORA_VEC_MAP(expr)         \
  Velmora_Vec<N> out;                 \
  VELMORA_VEC_EACH out.v[i] = (expr); \
  return out

template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecSet(double c) {
  VELMORA_VEC_MAP(_mm256_set1_pd(c));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator+(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_add_pd(a.v[i], b.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator-(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_sub_pd(a.v[i], b.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator*(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_mul_pd(a.v[i], b.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator+(Velmora_Vec<N> a, double c) {
  VELMORA_VEC_MAP(_mm256_add_pd(a.v[i], _mm256_set1_pd(c)));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator-(Velmora_Vec<N> a, double c) {
  VELMORA_VEC_MAP(_mm256_sub_pd(a.v[i], _mm256_set1_pd(c)));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> operator*(Velmora_Vec<N> a, double c) {
  VELMORA_VEC_MAP(_mm256_mul_pd(a.v[i], _mm256_set1_pd(c)));
}
// a * b + c with one rounding.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecMulAdd(Velmora_Vec<N> a, Velmora_Vec<N> b, Velmora_Vec<N> c) {
  VELMORA_VEC_MAP(_mm256_fmadd_pd(a.v[i], b.v[i], c.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecMulAdd(Velmora_Vec<N> a, Velmora_Vec<N> b, double c) {
  VELMORA_VEC_MAP(_mm256_fmadd_pd(a.v[i], b.v[i], _mm256_set1_pd(c)));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecMulAdd(Velmora_Vec<N> a, double b, Velmora_Vec<N> c) {
  VELMORA_VEC_MAP(_mm256_fmadd_pd(a.v[i], _mm256_set1_pd(b), c.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecAbs(Velmora_Vec<N> a) {
  VELMORA_VEC_MAP(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v[i]));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecMin(Velmora_Vec<N> a, double c) {
  VELMORA_VEC_MAP(_mm256_min_pd(a.v[i], _mm256_set1_pd(c)));
}
// Toward zero.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecTrunc(Velmora_Vec<N> a) {
  VELMORA_VEC_MAP(_mm256_round_pd(a.v[i], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
// Masks: a > b, a < b and a == b (false where either is NaN); bitwise and.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecGreater(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_cmp_pd(a.v[i], b.v[i], _CMP_GT_OQ));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecLess(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_cmp_pd(a.v[i], b.v[i], _CMP_LT_OQ));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecEqual(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_cmp_pd(a.v[i], b.v[i], _CMP_EQ_OQ));
}
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecAnd(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(_mm256_and_pd(a.v[i], b.v[i]));
}
// Lanes of yes where the mask is set, of no elsewhere.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecPick(Velmora_Vec<N> no, Velmora_Vec<N> yes, Velmora_Vec<N> mask) {
  VELMORA_VEC_MAP(_mm256_blendv_pd(no.v[i], yes.v[i], mask.v[i]));
}
// One bit per lane of the mask, lane 4i + j at bit 4i + j.
template <int N>
VELMORA_VECTOR_INLINE unsigned Velmora_VecBits(Velmora_Vec<N> mask) {
  unsigned bits = 0;
  VELMORA_VEC_EACH bits |= unsigned(_mm256_movemask_pd(mask.v[i])) << (4 * i);
  return bits;
}

// log(x) for positive normal finite x: x = 2^k m with m in [sqrt(1/2), sqrt(2)),
// log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.1716, as the series
// 2 (s + s^3/3 + ... + s^19/19) (the next term is below 2^-55 of the sum).
// Other lanes (zero, negative, subnormal, infinite, NaN) give NaN.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecLog(Velmora_Vec<N> x) {
  Velmora_Vec<N> m, k, valid;
  VELMORA_VEC_EACH {
    const __m256i bits = _mm256_castpd_si256(x.v[i]);
    m.v[i] = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                                 _mm256_set1_epi64x(0x3FF0000000000000ll)));
    // The exponent field as a double: 2^52 + field, less 2^52 + 1023.
    k.v[i] = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000ll))),
        _mm256_set1_pd(4503599627371519.0));
    valid.v[i] = _mm256_and_pd(_mm256_cmp_pd(x.v[i], _mm256_set1_pd(2.2250738585072014e-308), _CMP_GE_OQ),
                               _mm256_cmp_pd(x.v[i], _mm256_set1_pd(1.7976931348623157e308), _CMP_LE_OQ));
  }
  const Velmora_Vec<N> big = Velmora_VecGreater(m, Velmora_VecSet<N>(1.4142135623730951));
  m = Velmora_VecPick(m, m * 0.5, big);
  k = k + Velmora_VecAnd(big, Velmora_VecSet<N>(1.0));
  Velmora_Vec<N> s;
  VELMORA_VEC_EACH
  s.v[i] = _mm256_div_pd(_mm256_sub_pd(m.v[i], _mm256_set1_pd(1.0)), _mm256_add_pd(m.v[i], _mm256_set1_pd(1.0)));
  const Velmora_Vec<N> w = s * s;
  Velmora_Vec<N> p = Velmora_VecSet<N>(2.0 / 19);
  p = Velmora_VecMulAdd(p, w, 2.0 / 17);
  p = Velmora_VecMulAdd(p, w, 2.0 / 15);
  p = Velmora_VecMulAdd(p, w, 2.0 / 13);
  p = Velmora_VecMulAdd(p, w, 2.0 / 11);
  p = Velmora_VecMulAdd(p, w, 2.0 / 9);
  p = Velmora_VecMulAdd(p, w, 2.0 / 7);
  p = Velmora_VecMulAdd(p, w, 2.0 / 5);
  p = Velmora_VecMulAdd(p, w, 2.0 / 3);
  const Velmora_Vec<N> tail = s * w * p;
  // k log 2 in two parts (the first exact for |k| < 2^11), the largest terms last.
  Velmora_Vec<N> r;
  VELMORA_VEC_EACH {
    const __m256d head =
        _mm256_fmadd_pd(k.v[i], _mm256_set1_pd(6.93147180369123816490e-01), _mm256_add_pd(s.v[i], s.v[i]));
    r.v[i] = _mm256_add_pd(head, _mm256_fmadd_pd(k.v[i], _mm256_set1_pd(1.90821492927058770002e-10), tail.v[i]));
  }
  return Velmora_VecPick(Velmora_VecSet<N>(__builtin_nan("")), r, valid);
}

// e^z for |z| <= 700: z = n log 2 + r with |r| <= log(2) / 2, e^r by its
// Taylor series to r^13 (the rest is below 2^-57), times 2^n. NaN gives NaN.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecExp(Velmora_Vec<N> z) {
  // n = z / log 2 rounded, in the low bits of shifted = z / log 2 + 1.5 * 2^52.
  Velmora_Vec<N> shifted, r;
  VELMORA_VEC_EACH {
    shifted.v[i] = _mm256_fmadd_pd(z.v[i], _mm256_set1_pd(1.4426950408889634), _mm256_set1_pd(6755399441055744.0));
    const __m256d n = _mm256_sub_pd(shifted.v[i], _mm256_set1_pd(6755399441055744.0));
    r.v[i] = _mm256_fnmadd_pd(n, _mm256_set1_pd(6.93147180369123816490e-01), z.v[i]);
    r.v[i] = _mm256_fnmadd_pd(n, _mm256_set1_pd(1.90821492927058770002e-10), r.v[i]);
  }
  Velmora_Vec<N> p = Velmora_VecSet<N>(1.0 / 6227020800.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 479001600.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 39916800.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 3628800.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 362880.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 40320.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 5040.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 720.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 120.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 24.0);
  p = Velmora_VecMulAdd(p, r, 1.0 / 6.0);
  p = Velmora_VecMulAdd(p, r, 0.5);
  p = Velmora_VecMulAdd(p, r, 1.0);
  p = Velmora_VecMulAdd(p, r, 1.0);
  // Times 2^n: n added to the exponent field of e^r (within [1/2, 2]).
  Velmora_Vec<N> out;
  VELMORA_VEC_EACH {
    const __m256i n = _mm256_slli_epi64(_mm256_castpd_si256(shifted.v[i]), 52);
    out.v[i] = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p.v[i]), n));
  }
  return out;
}

// x^y as e^(y log x); see the bound above.
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecPow(Velmora_Vec<N> x, double y) {
  return Velmora_VecExp(Velmora_VecLog(x) * y);
}

// The cube root of positive normal x as e^(log(x) / 3).
template <int N>
VELMORA_VECTOR_INLINE Velmora_Vec<N> Velmora_VecCbrt(Velmora_Vec<N> x) {
  return Velmora_VecExp(Velmora_VecLog(x) * (1.0 / 3));
}

#undef VELMORA_VEC_MAP
#undef VELMORA_VEC_EACH

#endif
