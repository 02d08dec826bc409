// The AVX-512 body of the window weights (exp_batch_lanes.h; the reasoning is
// in exp_batch.cpp).
#include "image/core/exp_batch_lanes.h"

#include "image/core/exp_batch.h"

#ifdef VELMORA_EXP_WIDE
#include <immintrin.h>

namespace {

// Eight double lanes; a lane mask is a mask register. (The masked form of
// the gather: GCC 12 reads the plain form's undefined source as
// uninitialised.)
struct Unit8 : ExpLanesOps<Velmora_Lanes<double, 64>, Velmora_Lanes<long long, 64>> {
  static constexpr int kLanes = 8;
  using M = __mmask8;
  static VELMORA_LANES_INLINE D Gather(const double* base, I j) {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, j, base, 8);
  }
  static VELMORA_LANES_INLINE M FromBits(unsigned bits) { return M(bits); }
  static VELMORA_LANES_INLINE unsigned Bits(M m) { return m; }
  static VELMORA_LANES_INLINE M Greater(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static VELMORA_LANES_INLINE M Less(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static VELMORA_LANES_INLINE M Equal(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static VELMORA_LANES_INLINE M GreaterI(I a, I b) { return _mm512_cmpgt_epi64_mask(a, b); }
  static VELMORA_LANES_INLINE M EqualI(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
  static VELMORA_LANES_INLINE D ZeroOutside(M m, D a) { return _mm512_maskz_mov_pd(m, a); }
  // yes in the lanes of m, no in the others.
  static VELMORA_LANES_INLINE D Select(M m, D yes, D no) { return _mm512_mask_mov_pd(no, m, yes); }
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
