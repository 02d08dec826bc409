// What the wide evaluations of the window weights share (exp_batch.cpp holds
// the reasoning): the table of 2^(j/64), the per-thread list of values left
// to the library, and the one body of both widths, instantiated for AVX-512
// (eight lanes in one vector, exp_batch_avx512.cpp) and AVX2 with FMA (the
// same eight lanes in two vectors of four, exp_batch_avx2.cpp). Both do the
// same operations lane by lane, so they settle the same values with the same
// bits; only the processors they run on differ.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/exp_batch.h"
#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

#include <immintrin.h>

#if defined(VELMORA_SIMD_SETS_X64) && defined(__GNUC__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#define VELMORA_EXP_WIDE 1

// The widest window side the products cover.
constexpr int32_t kExpBatchMaxSide = 32;

// 2^(j/64), j = 0 .. 63, as hi + lo.
struct Velmora_ExpBatchTable {
  double hi[64], lo[64];
  Velmora_ExpBatchTable();
};
const Velmora_ExpBatchTable& Velmora_ExpBatch_Table();

// Room for one bit per lane of each of n distances (the lanes the wide
// evaluation leaves open), the calling thread's own.
uint8_t* Velmora_ExpBatch_OpenLanes(size_t n);
// The open lanes' weights from std::exp, with the argument the library is
// given everywhere, fl(d2 beta[l]); returns how many values the wide
// evaluation settled.
size_t Velmora_ExpBatch_FromLibrary(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                    const uint8_t* open, double* out, size_t outStride);

// The lanes' weights of one block of betas (see Velmora_VIB_ExpSquaredDistancesMasked),
// the pairs' every a[k] and b[k] within 0 .. side <= kExpBatchMaxSide; each
// returns how many values the wide evaluation settled. beta[l] is read for
// the lanes in the mask only.
size_t Velmora_ExpBatch_Block512(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride);
size_t Velmora_ExpBatch_Block256(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride);
// The largest of a[k] and b[k], k < n; -1 where one is negative (AVX-512).
int32_t Velmora_ExpBatch_Side512(const int32_t* a, const int32_t* b, size_t n);

// The body of both widths on a unit U of U::kLanes double lanes (the eight
// betas in kExpBatchLanes / U::kLanes vectors). U gives the vectors D of
// doubles and I of 64-bit integers, the lane mask M, and their operations;
// every comparison of integers is signed, which is the unsigned one wherever
// the body relies on it (see below). Instantiated only in the per-set files
// (internal linkage, as the entry points' loops).
namespace {

// What both widths' units write the same way, on vectors D of doubles and I
// of 64-bit integers (the vector extensions' operators: the build fuses no
// product and sum by itself) and on lane masks of any kind.
template <class DoubleLanes, class IntegerLanes>
struct ExpLanesOps {
  typedef DoubleLanes D;
  typedef IntegerLanes I;
  typedef Velmora_Lanes<unsigned long long, sizeof(I)> Bits64;
  static VELMORA_LANES_INLINE D Set(double v) { return Velmora_LanesSplat<D>(v); }
  static VELMORA_LANES_INLINE I SetI(long long v) { return Velmora_LanesSplat<I>(v); }
  static VELMORA_LANES_INLINE D Load(const double* p) { return Velmora_LanesLoad<D>(p); }
  static VELMORA_LANES_INLINE void Store(double* p, D v) { Velmora_LanesStore(p, v); }
  static VELMORA_LANES_INLINE D Add(D a, D b) { return a + b; }
  static VELMORA_LANES_INLINE D Sub(D a, D b) { return a - b; }
  static VELMORA_LANES_INLINE D Mul(D a, D b) { return a * b; }
  // a * b + c rounded once (a * b - c and c - a * b as the same with -c and -a).
  static VELMORA_LANES_INLINE D FMAdd(D a, D b, D c) {
    if constexpr (sizeof(D) == 32) return _mm256_fmadd_pd(a, b, c);
    else return _mm512_fmadd_pd(a, b, c);
  }
  static VELMORA_LANES_INLINE D FMSub(D a, D b, D c) { return FMAdd(a, b, -c); }
  static VELMORA_LANES_INLINE D FNMAdd(D a, D b, D c) { return FMAdd(-a, b, c); }
  static VELMORA_LANES_INLINE I AsI(D a) { return (I)a; }
  static VELMORA_LANES_INLINE D AsD(I a) { return (D)a; }
  static VELMORA_LANES_INLINE D Abs(D a) { return AsD(AsI(a) & SetI(0x7FFFFFFFFFFFFFFFll)); }
  static VELMORA_LANES_INLINE I AddI(I a, I b) { return a + b; }
  static VELMORA_LANES_INLINE I SubI(I a, I b) { return a - b; }
  static VELMORA_LANES_INLINE I AndI(I a, I b) { return a & b; }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftRightI(I a) {
    return (I)((Bits64)a >> kBits);
  }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftLeftI(I a) {
    return a << kBits;
  }
  template <class M>
  static VELMORA_LANES_INLINE M And(M a, M b) {
    return M(a & b);
  }
  // Lanes of b not in a.
  template <class M>
  static VELMORA_LANES_INLINE M AndNot(M a, M b) {
    return M(~a & b);
  }
  template <class M>
  static VELMORA_LANES_INLINE M Or(M a, M b) {
    return M(a | b);
  }
};

template <class U>
struct DD {
  typename U::D h, l;
};

template <class U>
VELMORA_LANES_INLINE DD<U> Mul(DD<U> x, DD<U> y) {
  const auto p = U::Mul(x.h, y.h);
  const auto e = U::Add(U::FMSub(x.h, y.h, p), U::Add(U::Mul(x.h, y.l), U::Mul(x.l, y.h)));
  const auto s = U::Add(p, e);
  return DD<U>{s, U::Sub(e, U::Sub(s, p))};
}

// exp(v) of the unit's lanes with |v| < 512, as a double-double.
template <class U>
VELMORA_LANES_INLINE DD<U> ExpDD(typename U::D v, const Velmora_ExpBatchTable& T) {
  using D = typename U::D;
  using I = typename U::I;
  // k = round(v * 64 / ln2), through the 1.5 * 2^52 shift (k's bits at the bottom).
  const D shift = U::Set(0x1.8p52);
  const D kShifted = U::Add(U::Mul(v, U::Set(0x1.71547652b82fep+6)), shift);
  const D kd = U::Sub(kShifted, shift);
  const I k = U::SubI(U::AsI(kShifted), U::AsI(shift));
  const I j = U::AndI(k, U::SetI(63));
  // r = v - k ln2/64: k * C1 is exact (C1 has 37 bits, |k| < 2^16) and so is
  // v - k * C1 (the two are within a factor of two); k * C2 split exactly.
  const D t1 = U::Sub(v, U::Mul(kd, U::Set(0x1.62e42fefa0000p-7)));
  const D c2 = U::Set(0x1.cf79abc9e3b3ap-46);
  const D p = U::Mul(kd, c2);
  const D pe = U::FMSub(kd, c2, p);
  const D rh = U::Sub(t1, p);
  const D bb = U::Sub(rh, t1);
  const D se = U::Sub(U::Sub(t1, U::Sub(rh, bb)), U::Add(p, bb));
  const D rl = U::Sub(U::Sub(se, pe), U::Mul(kd, U::Set(-0x1.ff0342542fc33p-100)));
  // exp(r) = 1 + r + r^2/2 + r^3 q(r).
  const D half = U::Set(0.5);
  const D sq = U::Mul(rh, rh);
  const D sqe = U::FMSub(rh, rh, sq);
  const D s2h = U::Mul(sq, half), s2l = U::Mul(sqe, half);
  D q = U::Set(1.0 / 40320);
  q = U::Add(U::Mul(q, rh), U::Set(1.0 / 5040));
  q = U::Add(U::Mul(q, rh), U::Set(1.0 / 720));
  q = U::Add(U::Mul(q, rh), U::Set(1.0 / 120));
  q = U::Add(U::Mul(q, rh), U::Set(1.0 / 24));
  q = U::Add(U::Mul(q, rh), U::Set(1.0 / 6));
  q = U::Mul(q, U::Mul(sq, rh));
  const D one = U::Set(1.0);
  const D h1 = U::Add(one, rh);
  const D l1 = U::Add(U::Sub(one, h1), rh);
  const D h2 = U::Add(h1, s2h);
  const D b2 = U::Sub(h2, h1);
  const D e2 = U::Add(U::Sub(h1, U::Sub(h2, b2)), U::Sub(s2h, b2));
  D l = U::Add(q, U::Mul(rh, rl));
  l = U::Add(l, s2l);
  l = U::Add(l, rl);
  l = U::Add(l, e2);
  l = U::Add(l, l1);
  // Times 2^(j/64) and 2^m, k = 64 m + j (|m| < 740: exact, and the low part
  // stays normal). m + 2^10 is (k + 2^16) >> 6 with the shift in logical
  // form, as |k| < 2^16 (AVX2 has no arithmetic shift of 64-bit lanes).
  const DD<U> e = Mul<U>(DD<U>{U::Gather(T.hi, j), U::Gather(T.lo, j)}, DD<U>{h2, l});
  const I biased = U::template ShiftRightI<6>(U::AddI(k, U::SetI(1 << 16)));
  const D scale = U::AsD(U::template ShiftLeftI<52>(U::AddI(biased, U::SetI(1023 - 1024))));
  return DD<U>{U::Mul(e.h, scale), U::Mul(e.l, scale)};
}

// The lanes' weights of one block of betas (Velmora_ExpBatch_Block256/512).
template <class U>
VELMORA_LANES_INLINE size_t Block(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                  int32_t side, double* out, size_t outStride) {
  using D = typename U::D;
  using I = typename U::I;
  using M = typename U::M;
  constexpr int kParts = kExpBatchLanes / U::kLanes;
  static_assert(kParts * U::kLanes == kExpBatchLanes, "whole vectors of lanes");
  constexpr unsigned kPartBits = (1u << U::kLanes) - 1;
  // Betas with |beta| < 512 only (the others: every weight from std::exp).
  double bs[kExpBatchLanes];
  for (int l = 0; l < kExpBatchLanes; ++l) bs[l] = (lanes >> l) & 1 ? beta[l] : 0.0;
  D bv[kParts];
  M laneMask[kParts], betaOk[kParts];
  bool full[kParts];
  DD<U> G[kParts][kExpBatchMaxSide + 1];
  const double widest = 2.0 * double(side) * double(side);
  bool allSmall = true;
#pragma GCC unroll 2
  for (int h = 0; h < kParts; ++h) {
    const unsigned partBits = (lanes >> (U::kLanes * h)) & kPartBits;
    full[h] = partBits == kPartBits;
    bv[h] = U::Load(bs + U::kLanes * h);
    laneMask[h] = U::FromBits(partBits);
    betaOk[h] = U::And(laneMask[h], U::And(U::Greater(bv[h], U::Set(-512.0)), U::Less(bv[h], U::Set(512.0))));
    // G[i] = exp(beta i^2) = G[i-1] * exp(beta)^(2i-1).
    const DD<U> E = ExpDD<U>(U::ZeroOutside(betaOk[h], bv[h]), Velmora_ExpBatch_Table());
    const DD<U> E2 = Mul<U>(E, E);
    G[h][0] = DD<U>{U::Set(1.0), U::Set(0.0)};
    DD<U> step = E;
    for (int32_t i = 1; i <= side; ++i) {
      G[h][i] = Mul<U>(G[h][i - 1], step);
      step = Mul<U>(step, E2);
    }
    // Every argument lies below 512 in magnitude where |beta| (2 side^2) does
    // with room for the rounding of the product; else each is looked at.
    const M small = U::Less(U::Mul(U::Abs(bv[h]), U::Set(widest)), U::Set(511.0));
    allSmall = allSmall && U::Bits(U::AndNot(small, betaOk[h])) == 0;
  }
  const I absMask = U::SetI(0x7FFFFFFFFFFFFFFFll), mantissa = U::SetI(0x000FFFFFFFFFFFFFll);
  const I expField = U::SetI(0x7FF0000000000000ll);
  const I limit = U::AsI(U::Set(512.0));
  // 31/64 ulp of a double of exponent field f has the bits f - 54 * 2^52 +
  // the mantissa of 1.9375: 1.9375 * 2^(E - 54).
  const I toMargin = U::SetI((54ll << 52) - 0x000F000000000000ll);
  const I zeroI = U::SetI(0);
  // The open lanes of every distance are noted, and handed to the library
  // after the loop (with the same argument, fl(d2 beta)).
  uint8_t* const openAt = Velmora_ExpBatch_OpenLanes(n);
  for (size_t k = 0; k < n; ++k) {
    const double d2 = double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
    const D dv = U::Set(d2);
    unsigned settledBits = 0;
#pragma GCC unroll 2
    for (int h = 0; h < kParts; ++h) {
      // Y = exp(d2 beta) exactly is G[a] G[b] = p + t; the argument the
      // library sees is x = fl(d2 beta) = d2 beta - e (e exact, |e| <
      // 2^-44), and exp(x) = Y (1 - e) to within 2^-88: p + (t - p e) = hi + lo.
      const D x = U::Mul(dv, bv[h]);
      const D e = U::FMSub(dv, bv[h], x);
      const DD<U>& A = G[h][a[k]];
      const DD<U>& B = G[h][b[k]];
      const D p = U::Mul(A.h, B.h);
      D t = U::FMSub(A.h, B.h, p);
      t = U::FMAdd(A.l, B.h, t);
      t = U::FMAdd(A.h, B.l, t);
      const D c = U::FNMAdd(p, e, t);
      D hi = U::Add(p, c);
      const D lo = U::Sub(c, U::Sub(hi, p));
      // Settled: |x| < 512, |lo| <= 31/64 ulp(hi) and hi not a power of two.
      // Every bit pattern compared here is a non-negative 64-bit integer
      // wherever |x| < 512 (hi is then normal and far above 2^-969, so the
      // margin is positive): the signed comparisons are unsigned ones there.
      const I hiBits = U::AsI(hi);
      const I absLo = U::AndI(U::AsI(lo), absMask);
      const I margin = U::SubI(U::AndI(hiBits, expField), toMargin);
      M settled = allSmall ? betaOk[h] : U::And(betaOk[h], U::GreaterI(limit, U::AndI(U::AsI(x), absMask)));
      settled = U::AndNot(U::GreaterI(absLo, margin), settled);
      settled = U::AndNot(U::EqualI(U::AndI(hiBits, mantissa), zeroI), settled);
      if (d2 == 0) {
        // exp(+-0) is 1: the library returns 1.0 + x for |x| < 2^-54 ("Note: 0
        // is common input", e_exp.c). A NaN or infinite beta makes x NaN.
        const M zero = U::And(laneMask[h], U::Equal(x, U::Set(0.0)));
        hi = U::Select(zero, U::Set(1.0), hi);
        settled = U::Or(settled, zero);
      }
      // (A masked store costs many times a plain one on some processors.)
      double* const to = out + k * outStride + U::kLanes * h;
      if (full[h]) U::Store(to, hi);
      else U::StoreMasked(to, laneMask[h], hi);
      settledBits |= U::Bits(settled) << (U::kLanes * h);
    }
    openAt[k] = uint8_t(lanes & ~settledBits);
  }
  return Velmora_ExpBatch_FromLibrary(bs, lanes, a, b, n, openAt, out, outStride);
}

}  // namespace

#endif
