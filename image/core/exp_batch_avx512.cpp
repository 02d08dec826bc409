// The AVX-512 body of the window weights (exp_batch_lanes.h; the reasoning is
// in exp_batch.cpp).
#include "image/core/exp_batch_lanes.h"

#include "image/core/exp_batch.h"

#ifdef VELMORA_EXP_WIDE
#include <immintrin.h>

namespace {

// Double-double values of eight lanes.
struct DD8 {
  __m512d h, l;
};

inline DD8 Mul(DD8 x, DD8 y) {
  const __m512d p = _mm512_mul_pd(x.h, y.h);
  const __m512d e =
      _mm512_add_pd(_mm512_fmsub_pd(x.h, y.h, p), _mm512_add_pd(_mm512_mul_pd(x.h, y.l), _mm512_mul_pd(x.l, y.h)));
  const __m512d s = _mm512_add_pd(p, e);
  return DD8{s, _mm512_sub_pd(e, _mm512_sub_pd(s, p))};
}

// exp(v) of eight lanes with |v| < 512, as a double-double.
DD8 ExpDD(__m512d v, const Velmora_ExpBatchTable& T) {
  // k = round(v * 64 / ln2), through the 1.5 * 2^52 shift (k's bits at the bottom).
  const __m512d shift = _mm512_set1_pd(0x1.8p52);
  const __m512d kShifted = _mm512_add_pd(_mm512_mul_pd(v, _mm512_set1_pd(0x1.71547652b82fep+6)), shift);
  const __m512d kd = _mm512_sub_pd(kShifted, shift);
  const __m512i k = _mm512_sub_epi64(_mm512_castpd_si512(kShifted), _mm512_castpd_si512(shift));
  const __m512i j = _mm512_and_epi64(k, _mm512_set1_epi64(63));
  const __m512i m = _mm512_maskz_srai_epi64(0xFF, k, 6);
  // r = v - k ln2/64: k * C1 is exact (C1 has 37 bits, |k| < 2^16) and so is
  // v - k * C1 (the two are within a factor of two); k * C2 split exactly.
  const __m512d t1 = _mm512_sub_pd(v, _mm512_mul_pd(kd, _mm512_set1_pd(0x1.62e42fefa0000p-7)));
  const __m512d c2 = _mm512_set1_pd(0x1.cf79abc9e3b3ap-46);
  const __m512d p = _mm512_mul_pd(kd, c2);
  const __m512d pe = _mm512_fmsub_pd(kd, c2, p);
  const __m512d rh = _mm512_sub_pd(t1, p);
  const __m512d bb = _mm512_sub_pd(rh, t1);
  const __m512d se = _mm512_sub_pd(_mm512_sub_pd(t1, _mm512_sub_pd(rh, bb)), _mm512_add_pd(p, bb));
  const __m512d rl = _mm512_sub_pd(_mm512_sub_pd(se, pe), _mm512_mul_pd(kd, _mm512_set1_pd(-0x1.ff0342542fc33p-100)));
  // exp(r) = 1 + r + r^2/2 + r^3 q(r).
  const __m512d half = _mm512_set1_pd(0.5);
  const __m512d sq = _mm512_mul_pd(rh, rh);
  const __m512d sqe = _mm512_fmsub_pd(rh, rh, sq);
  const __m512d s2h = _mm512_mul_pd(sq, half), s2l = _mm512_mul_pd(sqe, half);
  __m512d q = _mm512_set1_pd(1.0 / 40320);
  q = _mm512_add_pd(_mm512_mul_pd(q, rh), _mm512_set1_pd(1.0 / 5040));
  q = _mm512_add_pd(_mm512_mul_pd(q, rh), _mm512_set1_pd(1.0 / 720));
  q = _mm512_add_pd(_mm512_mul_pd(q, rh), _mm512_set1_pd(1.0 / 120));
  q = _mm512_add_pd(_mm512_mul_pd(q, rh), _mm512_set1_pd(1.0 / 24));
  q = _mm512_add_pd(_mm512_mul_pd(q, rh), _mm512_set1_pd(1.0 / 6));
  q = _mm512_mul_pd(q, _mm512_mul_pd(sq, rh));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d h1 = _mm512_add_pd(one, rh);
  const __m512d l1 = _mm512_add_pd(_mm512_sub_pd(one, h1), rh);
  const __m512d h2 = _mm512_add_pd(h1, s2h);
  const __m512d b2 = _mm512_sub_pd(h2, h1);
  const __m512d e2 = _mm512_add_pd(_mm512_sub_pd(h1, _mm512_sub_pd(h2, b2)), _mm512_sub_pd(s2h, b2));
  __m512d l = _mm512_add_pd(q, _mm512_mul_pd(rh, rl));
  l = _mm512_add_pd(l, s2l);
  l = _mm512_add_pd(l, rl);
  l = _mm512_add_pd(l, e2);
  l = _mm512_add_pd(l, l1);
  // Times 2^(j/64) (the masked gather: GCC 12 reads the plain form's
  // undefined source as uninitialised) and 2^m (|m| < 740: exact, and the
  // low part stays normal).
  const __m512d zero = _mm512_setzero_pd();
  const __m512d th = _mm512_mask_i64gather_pd(zero, 0xFF, j, T.hi, 8);
  const __m512d tl = _mm512_mask_i64gather_pd(zero, 0xFF, j, T.lo, 8);
  const DD8 e = Mul(DD8{th, tl}, DD8{h2, l});
  const __m512d scale =
      _mm512_castsi512_pd(_mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(m, _mm512_set1_epi64(1023)), 52));
  return DD8{_mm512_mul_pd(e.h, scale), _mm512_mul_pd(e.l, scale)};
}

}  // namespace

int32_t Velmora_ExpBatch_Side512(const int32_t* a, const int32_t* b, size_t n) {
  __m512i most = _mm512_setzero_si512(), least = _mm512_setzero_si512();
  for (size_t k = 0; k < n; k += 16) {
    const __mmask16 m = n - k >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - k)) - 1);
    const __m512i va = _mm512_maskz_loadu_epi32(m, a + k), vb = _mm512_maskz_loadu_epi32(m, b + k);
    // (The full-mask forms: GCC 12 reads the plain ones' source as uninitialised.)
    most = _mm512_mask_max_epi32(most, 0xFFFF, most, _mm512_mask_max_epi32(va, 0xFFFF, va, vb));
    least = _mm512_mask_min_epi32(least, 0xFFFF, least, _mm512_mask_min_epi32(va, 0xFFFF, va, vb));
  }
  int32_t hi[16], lo[16];
  _mm512_storeu_si512(hi, most);
  _mm512_storeu_si512(lo, least);
  int32_t side = 0;
  for (int i = 0; i < 16; ++i) {
    if (lo[i] < 0) return -1;
    side = hi[i] > side ? hi[i] : side;
  }
  return side;
}

size_t Velmora_ExpBatch_Block512(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride) {
  // Betas with |beta| < 512 only (the others: every weight from std::exp).
  double bs[kExpBatchLanes];
  for (int l = 0; l < kExpBatchLanes; ++l) bs[l] = (lanes >> l) & 1 ? beta[l] : 0.0;
  const __m512d bv = _mm512_loadu_pd(bs);
  const __mmask8 laneMask = __mmask8(lanes);
  const __mmask8 betaOk = laneMask & _mm512_cmp_pd_mask(bv, _mm512_set1_pd(-512.0), _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(bv, _mm512_set1_pd(512.0), _CMP_LT_OQ);
  // G[i] = exp(beta i^2) = G[i-1] * exp(beta)^(2i-1).
  DD8 G[kExpBatchMaxSide + 1];
  const DD8 E = ExpDD(_mm512_maskz_mov_pd(betaOk, bv), Velmora_ExpBatch_Table());
  const DD8 E2 = Mul(E, E);
  G[0] = DD8{_mm512_set1_pd(1.0), _mm512_setzero_pd()};
  DD8 step = E;
  for (int32_t i = 1; i <= side; ++i) {
    G[i] = Mul(G[i - 1], step);
    step = Mul(step, E2);
  }
  const __m512i absMask = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll), mantissa = _mm512_set1_epi64(0x000FFFFFFFFFFFFFll);
  const __m512i expField = _mm512_set1_epi64(0x7FF0000000000000ll);
  const __m512i limit = _mm512_castpd_si512(_mm512_set1_pd(512.0));
  // 31/64 ulp of a double of exponent field f has the bits f - 54 * 2^52 +
  // the mantissa of 1.9375: 1.9375 * 2^(E - 54).
  const __m512i toMargin = _mm512_set1_epi64((54ll << 52) - 0x000F000000000000ll);
  // The unsettled lanes of every distance are noted, and handed to the
  // library after the loop (with the same argument, fl(d2 beta)).
  uint8_t* const unsettledAt = Velmora_ExpBatch_OpenLanes(n);
  // Every argument lies below 512 in magnitude where |beta| (2 side^2) does
  // with room for the rounding of the product; else each is looked at.
  const double widest = 2.0 * double(side) * double(side);
  const __mmask8 small = _mm512_mask_cmp_pd_mask(betaOk, _mm512_mul_pd(_mm512_abs_pd(bv), _mm512_set1_pd(widest)),
                                                 _mm512_set1_pd(511.0), _CMP_LT_OQ);
  const bool allSmall = small == betaOk;
  for (size_t k = 0; k < n; ++k) {
    // Y = exp(d2 beta) exactly is G[a] G[b] = p + t; the argument the library
    // sees is x = fl(d2 beta) = d2 beta - e (e exact, |e| < 2^-44), and
    // exp(x) = Y (1 - e) to within 2^-88: p + (t - p e) = hi + lo.
    const double d2 = double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
    const __m512d dv = _mm512_set1_pd(d2);
    const __m512d x = _mm512_mul_pd(dv, bv);
    const __m512d e = _mm512_fmsub_pd(dv, bv, x);
    const DD8& A = G[a[k]];
    const DD8& B = G[b[k]];
    const __m512d p = _mm512_mul_pd(A.h, B.h);
    __m512d t = _mm512_fmsub_pd(A.h, B.h, p);
    t = _mm512_fmadd_pd(A.l, B.h, t);
    t = _mm512_fmadd_pd(A.h, B.l, t);
    const __m512d c = _mm512_fnmadd_pd(p, e, t);
    __m512d hi = _mm512_add_pd(p, c);
    const __m512d lo = _mm512_sub_pd(c, _mm512_sub_pd(hi, p));
    // Settled: |x| < 512, |lo| <= 31/64 ulp(hi) and hi not a power of two.
    const __m512i hiBits = _mm512_castpd_si512(hi);
    const __m512i absLo = _mm512_and_epi64(_mm512_castpd_si512(lo), absMask);
    const __m512i margin = _mm512_sub_epi64(_mm512_and_epi64(hiBits, expField), toMargin);
    __mmask8 settled =
        allSmall ? betaOk
                 : _mm512_mask_cmplt_epu64_mask(betaOk, _mm512_and_epi64(_mm512_castpd_si512(x), absMask), limit);
    settled = _mm512_mask_cmple_epu64_mask(settled, absLo, margin);
    settled = _mm512_mask_test_epi64_mask(settled, hiBits, mantissa);
    if (d2 == 0) {
      // exp(+-0) is 1: the library returns 1.0 + x for |x| < 2^-54 ("Note: 0
      // is common input", e_exp.c). A NaN or infinite beta makes x NaN.
      const __mmask8 zero = _mm512_mask_cmp_pd_mask(laneMask, x, _mm512_setzero_pd(), _CMP_EQ_OQ);
      hi = _mm512_mask_mov_pd(hi, zero, _mm512_set1_pd(1.0));
      settled |= zero;
    }
    _mm512_mask_storeu_pd(out + k * outStride, laneMask, hi);
    unsettledAt[k] = uint8_t(laneMask & __mmask8(~settled));
  }
  return Velmora_ExpBatch_FromLibrary(bs, lanes, a, b, n, unsettledAt, out, outStride);
}

#endif
