// The AVX2 body of the window weights (exp_batch_lanes.h; the reasoning is in
// exp_batch.cpp): the AVX-512 body's operations on the eight lanes held as
// two vectors of four. Where AVX-512 has an instruction AVX2 lacks, the
// replacement gives the same values on every lane the evaluation can settle.
#include "image/core/exp_batch_lanes.h"

#include "image/core/exp_batch.h"

#ifdef VELMORA_EXP_WIDE
#include <immintrin.h>

namespace {

// Double-double values of four lanes.
struct DD4 {
  __m256d h, l;
};

inline DD4 Mul(DD4 x, DD4 y) {
  const __m256d p = _mm256_mul_pd(x.h, y.h);
  const __m256d e =
      _mm256_add_pd(_mm256_fmsub_pd(x.h, y.h, p), _mm256_add_pd(_mm256_mul_pd(x.h, y.l), _mm256_mul_pd(x.l, y.h)));
  const __m256d s = _mm256_add_pd(p, e);
  return DD4{s, _mm256_sub_pd(e, _mm256_sub_pd(s, p))};
}

// exp(v) of four lanes with |v| < 512, as a double-double.
DD4 ExpDD(__m256d v, const Velmora_ExpBatchTable& T) {
  // k = round(v * 64 / ln2), through the 1.5 * 2^52 shift (k's bits at the bottom).
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d kShifted = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(0x1.71547652b82fep+6)), shift);
  const __m256d kd = _mm256_sub_pd(kShifted, shift);
  const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(kShifted), _mm256_castpd_si256(shift));
  const __m256i j = _mm256_and_si256(k, _mm256_set1_epi64x(63));
  // r = v - k ln2/64: k * C1 is exact (C1 has 37 bits, |k| < 2^16) and so is
  // v - k * C1 (the two are within a factor of two); k * C2 split exactly.
  const __m256d t1 = _mm256_sub_pd(v, _mm256_mul_pd(kd, _mm256_set1_pd(0x1.62e42fefa0000p-7)));
  const __m256d c2 = _mm256_set1_pd(0x1.cf79abc9e3b3ap-46);
  const __m256d p = _mm256_mul_pd(kd, c2);
  const __m256d pe = _mm256_fmsub_pd(kd, c2, p);
  const __m256d rh = _mm256_sub_pd(t1, p);
  const __m256d bb = _mm256_sub_pd(rh, t1);
  const __m256d se = _mm256_sub_pd(_mm256_sub_pd(t1, _mm256_sub_pd(rh, bb)), _mm256_add_pd(p, bb));
  const __m256d rl = _mm256_sub_pd(_mm256_sub_pd(se, pe), _mm256_mul_pd(kd, _mm256_set1_pd(-0x1.ff0342542fc33p-100)));
  // exp(r) = 1 + r + r^2/2 + r^3 q(r).
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d sq = _mm256_mul_pd(rh, rh);
  const __m256d sqe = _mm256_fmsub_pd(rh, rh, sq);
  const __m256d s2h = _mm256_mul_pd(sq, half), s2l = _mm256_mul_pd(sqe, half);
  __m256d q = _mm256_set1_pd(1.0 / 40320);
  q = _mm256_add_pd(_mm256_mul_pd(q, rh), _mm256_set1_pd(1.0 / 5040));
  q = _mm256_add_pd(_mm256_mul_pd(q, rh), _mm256_set1_pd(1.0 / 720));
  q = _mm256_add_pd(_mm256_mul_pd(q, rh), _mm256_set1_pd(1.0 / 120));
  q = _mm256_add_pd(_mm256_mul_pd(q, rh), _mm256_set1_pd(1.0 / 24));
  q = _mm256_add_pd(_mm256_mul_pd(q, rh), _mm256_set1_pd(1.0 / 6));
  q = _mm256_mul_pd(q, _mm256_mul_pd(sq, rh));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d h1 = _mm256_add_pd(one, rh);
  const __m256d l1 = _mm256_add_pd(_mm256_sub_pd(one, h1), rh);
  const __m256d h2 = _mm256_add_pd(h1, s2h);
  const __m256d b2 = _mm256_sub_pd(h2, h1);
  const __m256d e2 = _mm256_add_pd(_mm256_sub_pd(h1, _mm256_sub_pd(h2, b2)), _mm256_sub_pd(s2h, b2));
  __m256d l = _mm256_add_pd(q, _mm256_mul_pd(rh, rl));
  l = _mm256_add_pd(l, s2l);
  l = _mm256_add_pd(l, rl);
  l = _mm256_add_pd(l, e2);
  l = _mm256_add_pd(l, l1);
  // Times 2^(j/64) and 2^m, k = 64 m + j (|m| < 740: exact, and the low part
  // stays normal). AVX2 has no arithmetic shift of 64-bit lanes: as |k| <
  // 2^16, (k + 2^16) >> 6 is m + 2^10 with the shift in logical form.
  const __m256d th = _mm256_i64gather_pd(T.hi, j, 8);
  const __m256d tl = _mm256_i64gather_pd(T.lo, j, 8);
  const DD4 e = Mul(DD4{th, tl}, DD4{h2, l});
  const __m256i biased = _mm256_srli_epi64(_mm256_add_epi64(k, _mm256_set1_epi64x(1 << 16)), 6);
  const __m256d scale =
      _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(biased, _mm256_set1_epi64x(1023 - 1024)), 52));
  return DD4{_mm256_mul_pd(e.h, scale), _mm256_mul_pd(e.l, scale)};
}

// All ones in the lanes of the low four bits of bits.
inline __m256i LaneMask(unsigned bits) {
  const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
  return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), bit), bit);
}

}  // namespace

size_t Velmora_ExpBatch_Block256(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride) {
  // Betas with |beta| < 512 only (the others: every weight from std::exp).
  static_assert(kExpBatchLanes == 8, "two vectors of four lanes");
  double bs[kExpBatchLanes];
  for (int l = 0; l < kExpBatchLanes; ++l) bs[l] = (lanes >> l) & 1 ? beta[l] : 0.0;
  __m256d bv[2];
  __m256i laneMask[2], betaOk[2];
  const bool full[2] = {(lanes & 0xF) == 0xF, (lanes & 0xF0) == 0xF0};
  DD4 G[2][kExpBatchMaxSide + 1];
  const double widest = 2.0 * double(side) * double(side);
  bool allSmall = true;
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    bv[h] = _mm256_loadu_pd(bs + 4 * h);
    laneMask[h] = LaneMask(lanes >> (4 * h));
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(bv[h], _mm256_set1_pd(-512.0), _CMP_GT_OQ),
                                         _mm256_cmp_pd(bv[h], _mm256_set1_pd(512.0), _CMP_LT_OQ));
    betaOk[h] = _mm256_and_si256(laneMask[h], _mm256_castpd_si256(inside));
    // G[i] = exp(beta i^2) = G[i-1] * exp(beta)^(2i-1).
    const DD4 E = ExpDD(_mm256_and_pd(bv[h], _mm256_castsi256_pd(betaOk[h])), Velmora_ExpBatch_Table());
    const DD4 E2 = Mul(E, E);
    G[h][0] = DD4{_mm256_set1_pd(1.0), _mm256_setzero_pd()};
    DD4 step = E;
    for (int32_t i = 1; i <= side; ++i) {
      G[h][i] = Mul(G[h][i - 1], step);
      step = Mul(step, E2);
    }
    // Every argument lies below 512 in magnitude where |beta| (2 side^2) does
    // with room for the rounding of the product; else each is looked at.
    const __m256d absBeta = _mm256_andnot_pd(_mm256_set1_pd(-0.0), bv[h]);
    const __m256i small = _mm256_castpd_si256(
        _mm256_cmp_pd(_mm256_mul_pd(absBeta, _mm256_set1_pd(widest)), _mm256_set1_pd(511.0), _CMP_LT_OQ));
    allSmall = allSmall && _mm256_testc_si256(small, betaOk[h]);
  }
  const __m256i absMask = _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll), mantissa = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll);
  const __m256i expField = _mm256_set1_epi64x(0x7FF0000000000000ll);
  const __m256i limit = _mm256_castpd_si256(_mm256_set1_pd(512.0));
  // 31/64 ulp of a double of exponent field f has the bits f - 54 * 2^52 +
  // the mantissa of 1.9375: 1.9375 * 2^(E - 54).
  const __m256i toMargin = _mm256_set1_epi64x((54ll << 52) - 0x000F000000000000ll);
  const __m256i zeroI = _mm256_setzero_si256();
  uint8_t* const openAt = Velmora_ExpBatch_OpenLanes(n);
  for (size_t k = 0; k < n; ++k) {
    const double d2 = double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
    const __m256d dv = _mm256_set1_pd(d2);
    unsigned settledBits = 0;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      // Y = G[a] G[b] = p + t, x = fl(d2 beta) = d2 beta - e, and exp(x) =
      // p + (t - p e) = hi + lo, as in the AVX-512 body.
      const __m256d x = _mm256_mul_pd(dv, bv[h]);
      const __m256d e = _mm256_fmsub_pd(dv, bv[h], x);
      const DD4& A = G[h][a[k]];
      const DD4& B = G[h][b[k]];
      const __m256d p = _mm256_mul_pd(A.h, B.h);
      __m256d t = _mm256_fmsub_pd(A.h, B.h, p);
      t = _mm256_fmadd_pd(A.l, B.h, t);
      t = _mm256_fmadd_pd(A.h, B.l, t);
      const __m256d c = _mm256_fnmadd_pd(p, e, t);
      __m256d hi = _mm256_add_pd(p, c);
      const __m256d lo = _mm256_sub_pd(c, _mm256_sub_pd(hi, p));
      // Settled: |x| < 512, |lo| <= 31/64 ulp(hi) and hi not a power of two.
      // Every bit pattern compared here is a non-negative 64-bit integer
      // wherever |x| < 512 (hi is then normal and far above 2^-969, so the
      // margin is positive): the signed comparisons of AVX2 are the AVX-512
      // body's unsigned ones there.
      const __m256i hiBits = _mm256_castpd_si256(hi);
      const __m256i absLo = _mm256_and_si256(_mm256_castpd_si256(lo), absMask);
      const __m256i margin = _mm256_sub_epi64(_mm256_and_si256(hiBits, expField), toMargin);
      __m256i settled =
          allSmall ? betaOk[h]
                   : _mm256_and_si256(betaOk[h],
                                      _mm256_cmpgt_epi64(limit, _mm256_and_si256(_mm256_castpd_si256(x), absMask)));
      settled = _mm256_andnot_si256(_mm256_cmpgt_epi64(absLo, margin), settled);
      settled = _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(hiBits, mantissa), zeroI), settled);
      if (d2 == 0) {
        // exp(+-0) is 1 (see the AVX-512 body).
        const __m256i zero =
            _mm256_and_si256(laneMask[h], _mm256_castpd_si256(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ)));
        hi = _mm256_blendv_pd(hi, _mm256_set1_pd(1.0), _mm256_castsi256_pd(zero));
        settled = _mm256_or_si256(settled, zero);
      }
      // (A masked store costs many times a plain one on some processors.)
      if (full[h]) _mm256_storeu_pd(out + k * outStride + 4 * h, hi);
      else _mm256_maskstore_pd(out + k * outStride + 4 * h, laneMask[h], hi);
      settledBits |= unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(settled))) << (4 * h);
    }
    openAt[k] = uint8_t(lanes & ~settledBits);
  }
  return Velmora_ExpBatch_FromLibrary(bs, lanes, a, b, n, openAt, out, outStride);
}

#endif
