// The SNR windows' lanes compiled for AVX2 as a whole (snr_window_lanes.h).
#include "image/filters/snr_window_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
#include <immintrin.h>

#include "image/core/vector_ext_packs.h"

namespace {

// Sums sixteen neighbouring windows in lockstep, four doubles to a register, and prepares the
// inputs for that. The sample conversion yields doubles of the kind the tap loop multiplies, and
// the lane fill lays weights out by row distance, column distance and lane, the order in which the
// tap loop steps through them. The functions share no state; each overwrites its output arrays,
// which need no clearing first.
typedef Velmora_VIB_Sample Sample;
static_assert(sizeof(Sample) == 8, "64-bit samples on x86-64");
constexpr int kLanes = kVelmora_SNR_Lanes;
constexpr size_t kTableSide = kVelmora_SNR_TableSide;

}  // namespace

// (The sums are named one by one: GCC keeps an array of them in memory, and
// every tap then waits for a store and a load.)
void Velmora_SNR_WindowTapsAVX2(const double* const* seg, const double* const* w, int32_t rows, int32_t R, double* acc,
                                double* ws) {
  static_assert(kLanes == 16, "four vectors of four lanes");
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, s0 = a0, s1 = a0, s2 = a0, s3 = a0;
  constexpr int kToZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  for (int32_t j = 0; j < rows; ++j) {
    // Centres the row so that dx may be negative. With R = 2 the taps start at seg[j][0] to
    // seg[j][4], and sixteen lanes make the last element read seg[j][19], so a row needs 2R + 16
    // doubles.
    const double* row = seg[j] + R;
    const double* weights = w[j];
    for (int32_t dx = -R; dx <= R; ++dx) {
      const double* wt = weights + size_t(dx < 0 ? -dx : dx) * kLanes;
      const double* v = row + dx;
      const __m256d w0 = _mm256_loadu_pd(wt), w1 = _mm256_loadu_pd(wt + 4), w2 = _mm256_loadu_pd(wt + 8),
                    w3 = _mm256_loadu_pd(wt + 12);
      // Truncating after every tap makes the result depend on tap order: 2.0 * 0.75 + 1.0 = 2.5 is
      // carried on as 2. Rows and taps therefore cannot be reordered or summed in parts. The
      // weight sums below stay untruncated.
      a0 = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v), w0), a0), kToZero);
      a1 = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v + 4), w1), a1), kToZero);
      a2 = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v + 8), w2), a2), kToZero);
      a3 = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v + 12), w3), a3), kToZero);
      s0 = _mm256_add_pd(s0, w0), s1 = _mm256_add_pd(s1, w1), s2 = _mm256_add_pd(s2, w2), s3 = _mm256_add_pd(s3, w3);
    }
  }
  _mm256_storeu_pd(acc, a0), _mm256_storeu_pd(acc + 4, a1), _mm256_storeu_pd(acc + 8, a2);
  _mm256_storeu_pd(acc + 12, a3);
  _mm256_storeu_pd(ws, s0), _mm256_storeu_pd(ws + 4, s1), _mm256_storeu_pd(ws + 8, s2), _mm256_storeu_pd(ws + 12, s3);
}

#if defined(VELMORA_SIMD_SETS_SYSV)
// The radii as doubles, compared with each ring.
void Velmora_SNR_FillLanesAVX2(const double* table, const int32_t* slot, const int32_t* radius, int32_t R, double* lw) {
  __m256d radii[kLanes / 4];
#pragma GCC unroll 4
  for (int k = 0; k < kLanes / 4; ++k)
    radii[k] = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(radius + 4 * k)));
  // The output is packed to R + 1 columns, while slot keeps its fixed side of 257. For R = 2,
  // entry (1, 2) reads slot[259] and writes from lw[80].
  const size_t side = size_t(R) + 1;
  for (int32_t a = 0; a <= R; ++a)
    for (int32_t b = 0; b <= R; ++b) {
      // A lane of radius -1 fails this comparison even at ring 0, so its weights all become zero.
      const __m256d ring = _mm256_set1_pd(double(a > b ? a : b));
      const double* t = table + size_t(slot[size_t(a) * kTableSide + size_t(b)]) * kLanes;
      double* o = lw + (size_t(a) * side + size_t(b)) * kLanes;
#pragma GCC unroll 4
      for (int k = 0; k < kLanes / 4; ++k)
        _mm256_storeu_pd(o + 4 * k,
                         _mm256_and_pd(_mm256_cmp_pd(radii[k], ring, _CMP_GE_OQ), _mm256_loadu_pd(t + 4 * k)));
    }
}

void Velmora_SNR_ToDoublesAVX2(const Sample* from, size_t n, double* to) {
  size_t k = 0;
  // Whole groups of four only, so nothing past n is read or written; n = 10 leaves elements 8 and
  // 9 to the scalar loop.
  for (; k + 4 <= n; k += 4)
    _mm256_storeu_pd(to + k, Velmora_Int64x4ToDoubles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k))));
  for (; k < n; ++k) to[k] = double(from[k]);
}
#endif

#endif
