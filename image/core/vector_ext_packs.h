// Packs of N vectors of doubles (image/core/vector_ext.h's lanes, one vector
// unit's width) and their elementwise operations: the operands of the vector
// math (image/core/vector_math.h), the same names for both widths:
//  - Velmora_Vec<N>: N vectors of four doubles (AVX2); masks are the same
//    type, lanes all ones or all zeros;
//  - Velmora_Vec8<N>: N vectors of eight (AVX-512), masks Velmora_Mask8<N>,
//    where VELMORA_VECTOR_WIDE is defined (-mavx512f -mavx512dq).
// Every operation runs on the N vectors back to back, so that the processor
// has N independent chains of work in flight. What both widths do alike
// (sums, differences, products, quotients, splats) is written once on the
// lanes' own operators; the rest is each unit's instructions. The packs exist
// only in the per-set files (*_avx2.cpp, *_avx512.cpp, compiled for their set
// as a whole: VELMORA_VECTOR_UNITS), and only where VELMORA_VECTOR_MATH says
// the vector math's paths are built: not on Windows, where GCC keeps the
// stack 16-byte aligned but spills these vectors with 32- and 64-byte aligned
// moves.
#pragma once

#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#define VELMORA_VECTOR_MATH 1
#endif

#if defined(VELMORA_VECTOR_MATH) && defined(__AVX2__) && defined(__FMA__)
#define VELMORA_VECTOR_UNITS 1
#include <immintrin.h>

#include <cstdint>

#include "image/core/vector_ext.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
#define VELMORA_VECTOR_WIDE 1
#endif

// The loops over the N vectors unrolled, so that the vectors stay in registers.
#define VELMORA_VEC_EACH _Pragma("GCC unroll 16") for (int i = 0; i < N; ++i)
#define VELMORA_VEC_MAP(Pack, expr)   \
  Pack out;                           \
  VELMORA_VEC_EACH out.v[i] = (expr); \
  return out

// Internal linkage, as the lanes they hold.
namespace {

template <int Bytes, int N>
struct Velmora_VecPack;
// A pack's masks: packs of all-ones or all-zero lanes, or (AVX-512) one bit
// per lane.
template <int Bytes, int N>
struct Velmora_VecPackMask {
  typedef Velmora_VecPack<Bytes, N> T;
};
#if defined(VELMORA_VECTOR_WIDE)
template <int N>
struct Velmora_Mask8 {
  __mmask8 m[N];
};
template <int N>
struct Velmora_VecPackMask<64, N> {
  typedef Velmora_Mask8<N> T;
};
#endif

template <int Bytes, int N>
struct Velmora_VecPack {
  typedef Velmora_Lanes<double, Bytes> Lanes;
  typedef typename Velmora_VecPackMask<Bytes, N>::T Mask;
  Lanes v[N];
  VELMORA_LANES_INLINE static Velmora_VecPack Splat(double c) {
    VELMORA_VEC_MAP(Velmora_VecPack, Velmora_LanesSplat<Lanes>(c));
  }
};

template <int N>
using Velmora_Vec = Velmora_VecPack<32, N>;
template <int N>
using Velmora_Vec8 = Velmora_VecPack<64, N>;

// What both widths do alike, on the lanes' operators.
#define VELMORA_VEC_BOTH(op)                                                                                 \
  template <int B, int N>                                                                                    \
  VELMORA_LANES_INLINE Velmora_VecPack<B, N> operator op(Velmora_VecPack<B, N> a, Velmora_VecPack<B, N> b) { \
    typedef Velmora_VecPack<B, N> P;                                                                         \
    VELMORA_VEC_MAP(P, a.v[i] op b.v[i]);                                                                    \
  }                                                                                                          \
  template <int B, int N>                                                                                    \
  VELMORA_LANES_INLINE Velmora_VecPack<B, N> operator op(Velmora_VecPack<B, N> a, double c) {                \
    typedef Velmora_VecPack<B, N> P;                                                                         \
    VELMORA_VEC_MAP(P, a.v[i] op Velmora_LanesSplat<typename P::Lanes>(c));                                  \
  }
VELMORA_VEC_BOTH(+)
VELMORA_VEC_BOTH(-)
VELMORA_VEC_BOTH(*)
#undef VELMORA_VEC_BOTH
template <int B, int N>
VELMORA_LANES_INLINE Velmora_VecPack<B, N> Velmora_VecDiv(Velmora_VecPack<B, N> a, Velmora_VecPack<B, N> b) {
  typedef Velmora_VecPack<B, N> P;
  VELMORA_VEC_MAP(P, a.v[i] / b.v[i]);
}

// The operations whose intrinsics differ only in the width prefix P.
#define VELMORA_VEC_ARITHMETIC(Vec, P)                                             \
  /* a * b + c and c - a * b, one rounding each */                                 \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecMulAdd(Vec<N> a, Vec<N> b, Vec<N> c) {    \
    VELMORA_VEC_MAP(Vec<N>, P##_fmadd_pd(a.v[i], b.v[i], c.v[i]));                 \
  }                                                                                \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecMulAdd(Vec<N> a, Vec<N> b, double c) {    \
    VELMORA_VEC_MAP(Vec<N>, P##_fmadd_pd(a.v[i], b.v[i], P##_set1_pd(c)));         \
  }                                                                                \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecMulAdd(Vec<N> a, double b, Vec<N> c) {    \
    VELMORA_VEC_MAP(Vec<N>, P##_fmadd_pd(a.v[i], P##_set1_pd(b), c.v[i]));         \
  }                                                                                \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecNegMulAdd(Vec<N> a, double b, Vec<N> c) { \
    VELMORA_VEC_MAP(Vec<N>, P##_fnmadd_pd(a.v[i], P##_set1_pd(b), c.v[i]));        \
  }                                                                                \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecAbs(Vec<N> a) {                           \
    VELMORA_VEC_MAP(Vec<N>, P##_andnot_pd(P##_set1_pd(-0.0), a.v[i]));             \
  }                                                                                \
  template <int N>                                                                 \
  VELMORA_LANES_INLINE Vec<N> Velmora_VecMin(Vec<N> a, double c) {                 \
    VELMORA_VEC_MAP(Vec<N>, P##_min_pd(a.v[i], P##_set1_pd(c)));                   \
  }

VELMORA_VEC_ARITHMETIC(Velmora_Vec, _mm256)

// Toward zero.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecTrunc(Velmora_Vec<N> a) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_round_pd(a.v[i], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
// Masks: a > b, a < b, a == b (false where either is NaN), both.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecGreater(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_cmp_pd(a.v[i], b.v[i], _CMP_GT_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecLess(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_cmp_pd(a.v[i], b.v[i], _CMP_LT_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecEqual(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_cmp_pd(a.v[i], b.v[i], _CMP_EQ_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecAnd(Velmora_Vec<N> a, Velmora_Vec<N> b) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_and_pd(a.v[i], b.v[i]));
}
// Lanes of yes where the mask is set, of no elsewhere.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecPick(Velmora_Vec<N> no, Velmora_Vec<N> yes, Velmora_Vec<N> mask) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_blendv_pd(no.v[i], yes.v[i], mask.v[i]));
}
// One bit per lane, lane j of vector i at bit 4i + j.
template <int N>
VELMORA_LANES_INLINE unsigned Velmora_VecBits(Velmora_Vec<N> mask) {
  unsigned bits = 0;
  VELMORA_VEC_EACH bits |= unsigned(_mm256_movemask_pd(mask.v[i])) << (4 * i);
  return bits;
}
// x = 2^k m with m in [1, 2), for positive normal x: the exponent field less
// the bias (through 2^52 + field as a double) and the mantissa with a zero
// exponent.
template <int N>
VELMORA_LANES_INLINE void Velmora_VecSplit(Velmora_Vec<N> x, Velmora_Vec<N>* m, Velmora_Vec<N>* k) {
  VELMORA_VEC_EACH {
    const __m256i bits = _mm256_castpd_si256(x.v[i]);
    m->v[i] = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                                  _mm256_set1_epi64x(0x3FF0000000000000ll)));
    k->v[i] = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000ll))),
        _mm256_set1_pd(4503599627371519.0));
  }
}
// p * 2^n where n is in the low bits of shifted (n + 1.5 * 2^52) and p * 2^n
// stays normal: n added to the exponent field.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecScale(Velmora_Vec<N> p, Velmora_Vec<N> shifted) {
  VELMORA_VEC_MAP(Velmora_Vec<N>,
                  _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p.v[i]),
                                                       _mm256_slli_epi64(_mm256_castpd_si256(shifted.v[i]), 52))));
}
// 1 / x within a relative 2^-11, for x in [2^-100, 2^100].
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecReciprocal(Velmora_Vec<N> x) {
  VELMORA_VEC_MAP(Velmora_Vec<N>, _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(x.v[i]))));
}
// Four 64-bit integers to doubles, exact below 2^51 in magnitude (AVX2 has no
// such conversion): v added to the bits of 1.5 * 2^52, read as a double, less
// 1.5 * 2^52 is v. Velmora_DoublesToInt64x4 is the way back, for doubles that
// hold such whole numbers.
VELMORA_LANES_INLINE __m256d Velmora_Int64x4ToDoubles(__m256i v) {
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_castpd_si256(magic))), magic);
}
VELMORA_LANES_INLINE __m256i Velmora_DoublesToInt64x4(__m256d whole) {
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, magic)), _mm256_castpd_si256(magic));
}
// 64-bit integers to doubles, exact and with the in-range mask set below 2^50
// in magnitude; back (values holding such integers), stored where ok is set.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec<N> Velmora_VecFromInt64(const int64_t* p, Velmora_Vec<N>* inRange) {
  const __m256i limit = _mm256_set1_epi64x(int64_t(1) << 50);
  Velmora_Vec<N> out;
  VELMORA_VEC_EACH {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
    inRange->v[i] = _mm256_castsi256_pd(_mm256_andnot_si256(
        _mm256_cmpgt_epi64(v, limit), _mm256_cmpgt_epi64(v, _mm256_sub_epi64(_mm256_setzero_si256(), limit))));
    out.v[i] = Velmora_Int64x4ToDoubles(v);
  }
  return out;
}
// (A masked store takes many times as long as a plain one on some
// processors: vectors whose four lanes are all ok take the plain one.)
template <int N>
VELMORA_LANES_INLINE void Velmora_VecToInt64(int64_t* p, Velmora_Vec<N> value, Velmora_Vec<N> ok) {
  VELMORA_VEC_EACH {
    const __m256i v = Velmora_DoublesToInt64x4(value.v[i]);
    __m256i* to = reinterpret_cast<__m256i*>(p + 4 * i);
    if (_mm256_movemask_pd(ok.v[i]) == 0xF) _mm256_storeu_si256(to, v);
    else _mm256_maskstore_epi64(reinterpret_cast<long long*>(to), _mm256_castpd_si256(ok.v[i]), v);
  }
}

#if defined(VELMORA_VECTOR_WIDE)

VELMORA_VEC_ARITHMETIC(Velmora_Vec8, _mm512)

#define VELMORA_MASK_MAP(expr)        \
  Velmora_Mask8<N> out;               \
  VELMORA_VEC_EACH out.m[i] = (expr); \
  return out

template <int N>
VELMORA_LANES_INLINE Velmora_Vec8<N> Velmora_VecTrunc(Velmora_Vec8<N> a) {
  VELMORA_VEC_MAP(Velmora_Vec8<N>, _mm512_roundscale_pd(a.v[i], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Mask8<N> Velmora_VecGreater(Velmora_Vec8<N> a, Velmora_Vec8<N> b) {
  VELMORA_MASK_MAP(_mm512_cmp_pd_mask(a.v[i], b.v[i], _CMP_GT_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Mask8<N> Velmora_VecLess(Velmora_Vec8<N> a, Velmora_Vec8<N> b) {
  VELMORA_MASK_MAP(_mm512_cmp_pd_mask(a.v[i], b.v[i], _CMP_LT_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Mask8<N> Velmora_VecEqual(Velmora_Vec8<N> a, Velmora_Vec8<N> b) {
  VELMORA_MASK_MAP(_mm512_cmp_pd_mask(a.v[i], b.v[i], _CMP_EQ_OQ));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Mask8<N> Velmora_VecAnd(Velmora_Mask8<N> a, Velmora_Mask8<N> b) {
  VELMORA_MASK_MAP(__mmask8(a.m[i] & b.m[i]));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec8<N> Velmora_VecPick(Velmora_Vec8<N> no, Velmora_Vec8<N> yes, Velmora_Mask8<N> mask) {
  VELMORA_VEC_MAP(Velmora_Vec8<N>, _mm512_mask_blend_pd(mask.m[i], no.v[i], yes.v[i]));
}
template <int N>
VELMORA_LANES_INLINE unsigned Velmora_VecBits(Velmora_Mask8<N> mask) {
  unsigned bits = 0;
  VELMORA_VEC_EACH bits |= unsigned(mask.m[i]) << (8 * i);
  return bits;
}
template <int N>
VELMORA_LANES_INLINE void Velmora_VecSplit(Velmora_Vec8<N> x, Velmora_Vec8<N>* m, Velmora_Vec8<N>* k) {
  VELMORA_VEC_EACH {
    const __m512i bits = _mm512_castpd_si512(x.v[i]);
    m->v[i] = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFll)),
                                                  _mm512_set1_epi64(0x3FF0000000000000ll)));
    k->v[i] = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(bits, 52), _mm512_set1_epi64(0x4330000000000000ll))),
        _mm512_set1_pd(4503599627371519.0));
  }
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec8<N> Velmora_VecScale(Velmora_Vec8<N> p, Velmora_Vec8<N> shifted) {
  VELMORA_VEC_MAP(Velmora_Vec8<N>,
                  _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(p.v[i]),
                                                       _mm512_slli_epi64(_mm512_castpd_si512(shifted.v[i]), 52))));
}
// Within a relative 2^-14.
template <int N>
VELMORA_LANES_INLINE Velmora_Vec8<N> Velmora_VecReciprocal(Velmora_Vec8<N> x) {
  VELMORA_VEC_MAP(Velmora_Vec8<N>, _mm512_rcp14_pd(x.v[i]));
}
template <int N>
VELMORA_LANES_INLINE Velmora_Vec8<N> Velmora_VecFromInt64(const int64_t* p, Velmora_Mask8<N>* inRange) {
  const __m512i limit = _mm512_set1_epi64(int64_t(1) << 50);
  Velmora_Vec8<N> out;
  VELMORA_VEC_EACH {
    const __m512i v = _mm512_loadu_si512(p + 8 * i);
    inRange->m[i] = __mmask8(_mm512_cmplt_epi64_mask(v, limit) &
                             _mm512_cmpgt_epi64_mask(v, _mm512_sub_epi64(_mm512_setzero_si512(), limit)));
    out.v[i] = _mm512_cvtepi64_pd(v);
  }
  return out;
}
template <int N>
VELMORA_LANES_INLINE void Velmora_VecToInt64(int64_t* p, Velmora_Vec8<N> value, Velmora_Mask8<N> ok) {
  VELMORA_VEC_EACH _mm512_mask_storeu_epi64(p + 8 * i, ok.m[i], _mm512_cvttpd_epi64(value.v[i]));
}

#undef VELMORA_MASK_MAP

#endif

}  // namespace

#undef VELMORA_VEC_ARITHMETIC
#undef VELMORA_VEC_MAP

#endif
