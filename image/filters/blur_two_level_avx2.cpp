// The two-level blur's row counts and column sums with AVX2 written out,
// compiled for AVX2 as a whole (blur_two_level.h).
#include "image/filters/blur_two_level.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include <immintrin.h>

#include "image/core/vector_ext.h"

namespace {

// The generic CountRow (blur_two_level.cpp) with AVX2 written out (the compilers keep the generic vectors'
// sums in memory): the same lanes, two vectors of 32 bytes a step, the same
// wrapping sums; the columns past the last whole step as there.
template <typename Lane>
VELMORA_LANES_INLINE void CountRow(int32_t* acc, const Lane* set, const Lane* w, int32_t taps, int32_t n) {
  constexpr bool kNarrow = sizeof(Lane) == 2;
  // kLanes is the columns finished per step and kHalf those in one 32-byte vector: 16 and 8 on
  // 32-bit lanes, 32 and 16 on 16-bit ones.
  constexpr int32_t kLanes = int32_t(64 / sizeof(Lane)), kHalf = kLanes / 2;
  int32_t x = 0;
  // The loads reach as far as set[x + taps - 1 + kLanes - 1], which the loop condition keeps at or
  // below set[n + taps - 2]. The row must therefore carry taps - 1 lanes beyond its n columns,
  // which the clear samples on either side provide.
  for (; x + kLanes <= n; x += kLanes) {
    // a0 and a1 take the taps at even j, b0 and b1 those at odd j, as two independent chains of
    // additions that meet only after the last tap. The suffix 0 or 1 is the first or second half
    // of the step's columns.
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, b0 = a0, b1 = a0;
    const Lane* from = set + x;
    int32_t j = 0;
    for (; j + 2 <= taps; j += 2) {
      // The cast to int16_t only satisfies the intrinsic's signature; the bits of the weight stay
      // as they are.
      const __m256i w0 = kNarrow ? _mm256_set1_epi16(int16_t(w[j])) : _mm256_set1_epi32(int32_t(w[j]));
      const __m256i w1 = kNarrow ? _mm256_set1_epi16(int16_t(w[j + 1])) : _mm256_set1_epi32(int32_t(w[j + 1]));
      const __m256i s00 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
      const __m256i s01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j + kHalf));
      const __m256i s10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j + 1));
      const __m256i s11 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j + 1 + kHalf));
      if constexpr (kNarrow) {
        // A set lane is all ones, so the AND yields the weight itself or 0 and no multiplication
        // is needed. With weights 1, 2, 1 over set, clear, set, a gains 1 + 1 and b gains 0, for a
        // count of 2.
        a0 = _mm256_add_epi16(a0, _mm256_and_si256(s00, w0));
        a1 = _mm256_add_epi16(a1, _mm256_and_si256(s01, w0));
        b0 = _mm256_add_epi16(b0, _mm256_and_si256(s10, w1));
        b1 = _mm256_add_epi16(b1, _mm256_and_si256(s11, w1));
      } else {
        a0 = _mm256_add_epi32(a0, _mm256_and_si256(s00, w0));
        a1 = _mm256_add_epi32(a1, _mm256_and_si256(s01, w0));
        b0 = _mm256_add_epi32(b0, _mm256_and_si256(s10, w1));
        b1 = _mm256_add_epi32(b1, _mm256_and_si256(s11, w1));
      }
    }
    // An odd tap count leaves its last tap here: with 5 taps the pairs start at j = 0 and 2, and j
    // = 4 remains.
    if (j < taps) {
      const __m256i w0 = kNarrow ? _mm256_set1_epi16(int16_t(w[j])) : _mm256_set1_epi32(int32_t(w[j]));
      const __m256i s00 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
      const __m256i s01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j + kHalf));
      if constexpr (kNarrow) {
        a0 = _mm256_add_epi16(a0, _mm256_and_si256(s00, w0));
        a1 = _mm256_add_epi16(a1, _mm256_and_si256(s01, w0));
      } else {
        a0 = _mm256_add_epi32(a0, _mm256_and_si256(s00, w0));
        a1 = _mm256_add_epi32(a1, _mm256_and_si256(s01, w0));
      }
    }
    __m256i* to = reinterpret_cast<__m256i*>(acc + x);
    if constexpr (kNarrow) {
      a0 = _mm256_add_epi16(a0, b0);
      a1 = _mm256_add_epi16(a1, b1);
      // The widening must be unsigned: a count of 40000 fits a 16-bit lane but would turn negative
      // if sign-extended. Taking the low half before the high half of a0, then of a1, keeps the 32
      // columns in order.
      _mm256_storeu_si256(to, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a0)));
      _mm256_storeu_si256(to + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a0, 1)));
      _mm256_storeu_si256(to + 2, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a1)));
      _mm256_storeu_si256(to + 3, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a1, 1)));
    } else {
      _mm256_storeu_si256(to, _mm256_add_epi32(a0, b0));
      _mm256_storeu_si256(to + 1, _mm256_add_epi32(a1, b1));
    }
  }
  // A row of fewer than kLanes columns is counted wholly here; for n = 100 on 16-bit lanes, three
  // steps cover 96 columns and this loop the last 4.
  for (; x < n; ++x) {
    int32_t sum = 0;
    for (int32_t j = 0; j < taps; ++j) sum += set[x + j] & w[j];
    acc[x] = sum;
  }
}

}  // namespace

// The two overloads share one name, so a caller that takes the address selects the lane width by
// its function pointer type.
void Velmora_VIB_TwoLevelCountRowAVX2(int32_t* acc, const int32_t* set, const int32_t* w, int32_t taps, int32_t n) {
  CountRow(acc, set, w, taps, n);
}
void Velmora_VIB_TwoLevelCountRowAVX2(int32_t* acc, const uint16_t* set, const uint16_t* w, int32_t taps, int32_t n) {
  CountRow(acc, set, w, taps, n);
}

// The generic ColumnBlockPair (blur_two_level.cpp) with AVX2 and FMA written out: the compilers keep the generic
// vectors' sums and the broadcast weights in memory there, which costs most
// of the blur. Two sums per four columns, even and odd distances.
void Velmora_VIB_TwoLevelColumnBlockPairAVX2(const double* block, size_t apart, const int32_t* at, const double* w,
                                             int32_t e, double* out) {
  // The offsets of 4 below are written out for this block size, so another size needs other loads
  // and stores.
  static_assert(kVelmora_TwoLevelBlock == 8, "two vectors of four columns per block");
  const double* other = block + apart;
  const __m256d w0 = _mm256_set1_pd(w[0]);
  // at points to the centre row's entry, and at[-e] to at[e] must be readable. The centre row has
  // no partner, so its product starts the sums: s0 and s1 for the first block, t0 and t1 for the
  // second.
  __m256d s0 = _mm256_mul_pd(w0, _mm256_loadu_pd(block + at[0]));
  __m256d s1 = _mm256_mul_pd(w0, _mm256_loadu_pd(block + at[0] + 4));
  __m256d t0 = _mm256_mul_pd(w0, _mm256_loadu_pd(other + at[0]));
  __m256d t1 = _mm256_mul_pd(w0, _mm256_loadu_pd(other + at[0] + 4));
  __m256d u0 = _mm256_setzero_pd(), u1 = u0, v0 = u0, v1 = u0;
  int32_t d = 1;
  // The condition means d + 1 <= e. With e = 4 the steps take distances 1, 2 and then 3, 4; with e
  // = 3 distance 3 is left for the branch after the loop.
  for (; d + 2 <= e + 1; d += 2) {
    const double *a = block + at[-d], *b = block + at[d], *c = block + at[-d - 1], *f = block + at[d + 1];
    const __m256d wd = _mm256_set1_pd(w[d]), we = _mm256_set1_pd(w[d + 1]);
    // Adding the two rows before multiplying spends one multiplication per pair. Splitting and
    // fusing the sums this way matches the generic form only while the values stay exact integers
    // in doubles, which rests on the caller's limits on weights, taps and level.
    s0 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b)), s0);
    s1 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + 4), _mm256_loadu_pd(b + 4)), s1);
    t0 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + apart), _mm256_loadu_pd(b + apart)), t0);
    t1 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + apart + 4), _mm256_loadu_pd(b + apart + 4)), t1);
    u0 = _mm256_fmadd_pd(we, _mm256_add_pd(_mm256_loadu_pd(c), _mm256_loadu_pd(f)), u0);
    u1 = _mm256_fmadd_pd(we, _mm256_add_pd(_mm256_loadu_pd(c + 4), _mm256_loadu_pd(f + 4)), u1);
    v0 = _mm256_fmadd_pd(we, _mm256_add_pd(_mm256_loadu_pd(c + apart), _mm256_loadu_pd(f + apart)), v0);
    v1 = _mm256_fmadd_pd(we, _mm256_add_pd(_mm256_loadu_pd(c + apart + 4), _mm256_loadu_pd(f + apart + 4)), v1);
  }
  // Reached when e is odd. For e = 1, weights 2 and 1 and rows 10, 20, 30, the centre gives 40 and
  // this step adds 1 x (10 + 30), making 80.
  if (d <= e) {
    const double *a = block + at[-d], *b = block + at[d];
    const __m256d wd = _mm256_set1_pd(w[d]);
    s0 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b)), s0);
    s1 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + 4), _mm256_loadu_pd(b + 4)), s1);
    t0 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + apart), _mm256_loadu_pd(b + apart)), t0);
    t1 = _mm256_fmadd_pd(wd, _mm256_add_pd(_mm256_loadu_pd(a + apart + 4), _mm256_loadu_pd(b + apart + 4)), t1);
  }
  // The sums leave undivided, 16 in all; the caller divides by each output row's weight sum and
  // skips the padding columns.
  _mm256_storeu_pd(out, _mm256_add_pd(s0, u0));
  _mm256_storeu_pd(out + 4, _mm256_add_pd(s1, u1));
  _mm256_storeu_pd(out + kVelmora_TwoLevelBlock, _mm256_add_pd(t0, v0));
  _mm256_storeu_pd(out + kVelmora_TwoLevelBlock + 4, _mm256_add_pd(t1, v1));
}

#endif
