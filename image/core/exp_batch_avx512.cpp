// The AVX-512 body of the window weights (exp_batch_lanes.h; the reasoning is
// in exp_batch.cpp).
#include "image/core/exp_batch_lanes.h"

#include "image/core/exp_batch.h"

#ifdef VELMORA_EXP_WIDE
#include <immintrin.h>

namespace {

// Eight double lanes; a lane mask is a mask register. (The masked and
// full-mask forms of the gathers and shifts: GCC 12 reads the plain forms'
// undefined sources as uninitialised.)
struct Unit8 {
  static constexpr int kLanes = 8;
  using D = __m512d;
  using I = __m512i;
  using M = __mmask8;
  static VELMORA_LANES_INLINE D Set(double v) { return _mm512_set1_pd(v); }
  static VELMORA_LANES_INLINE D Load(const double* p) { return _mm512_loadu_pd(p); }
  static VELMORA_LANES_INLINE D Add(D a, D b) { return _mm512_add_pd(a, b); }
  static VELMORA_LANES_INLINE D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static VELMORA_LANES_INLINE D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static VELMORA_LANES_INLINE D FMSub(D a, D b, D c) { return _mm512_fmsub_pd(a, b, c); }
  static VELMORA_LANES_INLINE D FMAdd(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  static VELMORA_LANES_INLINE D FNMAdd(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }
  static VELMORA_LANES_INLINE D Abs(D a) { return _mm512_abs_pd(a); }
  static VELMORA_LANES_INLINE I SetI(long long v) { return _mm512_set1_epi64(v); }
  static VELMORA_LANES_INLINE I AsI(D a) { return _mm512_castpd_si512(a); }
  static VELMORA_LANES_INLINE D AsD(I a) { return _mm512_castsi512_pd(a); }
  static VELMORA_LANES_INLINE I AddI(I a, I b) { return _mm512_add_epi64(a, b); }
  static VELMORA_LANES_INLINE I SubI(I a, I b) { return _mm512_sub_epi64(a, b); }
  static VELMORA_LANES_INLINE I AndI(I a, I b) { return _mm512_and_epi64(a, b); }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftRightI(I a) {
    return _mm512_maskz_srli_epi64(0xFF, a, kBits);
  }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftLeftI(I a) {
    return _mm512_maskz_slli_epi64(0xFF, a, kBits);
  }
  static VELMORA_LANES_INLINE D Gather(const double* base, I j) {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, j, base, 8);
  }
  static VELMORA_LANES_INLINE M FromBits(unsigned bits) { return M(bits); }
  static VELMORA_LANES_INLINE unsigned Bits(M m) { return unsigned(m); }
  static VELMORA_LANES_INLINE M And(M a, M b) { return M(a & b); }
  // Lanes of b not in a.
  static VELMORA_LANES_INLINE M AndNot(M a, M b) { return M(~a & b); }
  static VELMORA_LANES_INLINE M Or(M a, M b) { return M(a | b); }
  static VELMORA_LANES_INLINE M Greater(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static VELMORA_LANES_INLINE M Less(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static VELMORA_LANES_INLINE M Equal(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static VELMORA_LANES_INLINE M GreaterI(I a, I b) { return _mm512_cmpgt_epi64_mask(a, b); }
  static VELMORA_LANES_INLINE M EqualI(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
  static VELMORA_LANES_INLINE D ZeroOutside(M m, D a) { return _mm512_maskz_mov_pd(m, a); }
  // yes in the lanes of m, no in the others.
  static VELMORA_LANES_INLINE D Select(M m, D yes, D no) { return _mm512_mask_mov_pd(no, m, yes); }
  static VELMORA_LANES_INLINE void Store(double* p, D v) { _mm512_storeu_pd(p, v); }
  static VELMORA_LANES_INLINE void StoreMasked(double* p, M m, D v) { _mm512_mask_storeu_pd(p, m, v); }
};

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
  return Block<Unit8>(beta, lanes, a, b, n, side, out, outStride);
}

#endif
