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
struct Unit4 : ExpLanesOps<Velmora_Lanes<double, 32>, Velmora_Lanes<long long, 32>> {
  static constexpr int kLanes = 4;
  using M = I;
  static VELMORA_LANES_INLINE D Gather(const double* base, I j) { return _mm256_i64gather_pd(base, j, 8); }
  static VELMORA_LANES_INLINE M FromBits(unsigned bits) {
    const I bit = {1, 2, 4, 8};
    return M((SetI(bits) & bit) == bit);
  }
  static VELMORA_LANES_INLINE unsigned Bits(M m) { return unsigned(_mm256_movemask_pd(AsD(m))); }
  static VELMORA_LANES_INLINE M Greater(D a, D b) { return M(a > b); }
  static VELMORA_LANES_INLINE M Less(D a, D b) { return M(a < b); }
  static VELMORA_LANES_INLINE M Equal(D a, D b) { return M(a == b); }
  static VELMORA_LANES_INLINE M GreaterI(I a, I b) { return M(a > b); }
  static VELMORA_LANES_INLINE M EqualI(I a, I b) { return M(a == b); }
  static VELMORA_LANES_INLINE D ZeroOutside(M m, D a) { return AsD(AsI(a) & m); }
  // yes in the lanes of m, no in the others.
  static VELMORA_LANES_INLINE D Select(M m, D yes, D no) { return _mm256_blendv_pd(no, yes, AsD(m)); }
  static VELMORA_LANES_INLINE void StoreMasked(double* p, M m, D v) { _mm256_maskstore_pd(p, m, v); }
};

}  // namespace

size_t Velmora_ExpBatch_Block256(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                 int32_t side, double* out, size_t outStride) {
  return Block<Unit4>(beta, lanes, a, b, n, side, out, outStride);
}

#endif
