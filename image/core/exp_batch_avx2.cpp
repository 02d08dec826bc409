// The AVX2 body of the window weights (exp_batch_lanes.h; the reasoning is in
// exp_batch.cpp): the eight lanes held as two vectors of four. Where AVX-512
// has an instruction AVX2 lacks, the shared body's replacement gives the same
// values on every lane the evaluation can settle.
#include "image/core/exp_batch_lanes.h"

#include "image/core/exp_batch.h"

#ifdef VELMORA_EXP_WIDE
#include <immintrin.h>

namespace {

// Four double lanes; a lane mask is all ones or all zeros in each lane.
struct Unit4 {
  static constexpr int kLanes = 4;
  using D = __m256d;
  using I = __m256i;
  using M = __m256i;
  static VELMORA_LANES_INLINE D Set(double v) { return _mm256_set1_pd(v); }
  static VELMORA_LANES_INLINE D Load(const double* p) { return _mm256_loadu_pd(p); }
  static VELMORA_LANES_INLINE D Add(D a, D b) { return _mm256_add_pd(a, b); }
  static VELMORA_LANES_INLINE D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static VELMORA_LANES_INLINE D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static VELMORA_LANES_INLINE D FMSub(D a, D b, D c) { return _mm256_fmsub_pd(a, b, c); }
  static VELMORA_LANES_INLINE D FMAdd(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static VELMORA_LANES_INLINE D FNMAdd(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }
  static VELMORA_LANES_INLINE D Abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static VELMORA_LANES_INLINE I SetI(long long v) { return _mm256_set1_epi64x(v); }
  static VELMORA_LANES_INLINE I AsI(D a) { return _mm256_castpd_si256(a); }
  static VELMORA_LANES_INLINE D AsD(I a) { return _mm256_castsi256_pd(a); }
  static VELMORA_LANES_INLINE I AddI(I a, I b) { return _mm256_add_epi64(a, b); }
  static VELMORA_LANES_INLINE I SubI(I a, I b) { return _mm256_sub_epi64(a, b); }
  static VELMORA_LANES_INLINE I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftRightI(I a) {
    return _mm256_srli_epi64(a, kBits);
  }
  template <int kBits>
  static VELMORA_LANES_INLINE I ShiftLeftI(I a) {
    return _mm256_slli_epi64(a, kBits);
  }
  static VELMORA_LANES_INLINE D Gather(const double* base, I j) { return _mm256_i64gather_pd(base, j, 8); }
  static VELMORA_LANES_INLINE M FromBits(unsigned bits) {
    const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), bit), bit);
  }
  static VELMORA_LANES_INLINE unsigned Bits(M m) { return unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(m))); }
  static VELMORA_LANES_INLINE M And(M a, M b) { return _mm256_and_si256(a, b); }
  // Lanes of b not in a.
  static VELMORA_LANES_INLINE M AndNot(M a, M b) { return _mm256_andnot_si256(a, b); }
  static VELMORA_LANES_INLINE M Or(M a, M b) { return _mm256_or_si256(a, b); }
  static VELMORA_LANES_INLINE M Greater(D a, D b) { return _mm256_castpd_si256(_mm256_cmp_pd(a, b, _CMP_GT_OQ)); }
  static VELMORA_LANES_INLINE M Less(D a, D b) { return _mm256_castpd_si256(_mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
  static VELMORA_LANES_INLINE M Equal(D a, D b) { return _mm256_castpd_si256(_mm256_cmp_pd(a, b, _CMP_EQ_OQ)); }
  static VELMORA_LANES_INLINE M GreaterI(I a, I b) { return _mm256_cmpgt_epi64(a, b); }
  static VELMORA_LANES_INLINE M EqualI(I a, I b) { return _mm256_cmpeq_epi64(a, b); }
  static VELMORA_LANES_INLINE D ZeroOutside(M m, D a) { return _mm256_and_pd(a, _mm256_castsi256_pd(m)); }
  // yes in the lanes of m, no in the others.
  static VELMORA_LANES_INLINE D Select(M m, D yes, D no) { return _mm256_blendv_pd(no, yes, _mm256_castsi256_pd(m)); }
  static VELMORA_LANES_INLINE void Store(double* p, D v) { _mm256_storeu_pd(p, v); }
  static VELMORA_LANES_INLINE void StoreMasked(double* p, M m, D v) { _mm256_maskstore_pd(p, m, v); }
};

}  // namespace

size_t Velmora_ExpBatch_Block256(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride) {
  return Block<Unit4>(beta, lanes, a, b, n, side, out, outStride);
}

#endif
