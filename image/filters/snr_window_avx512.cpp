// The SNR windows' lanes compiled for AVX-512 as a whole (snr_window_lanes.h).
#include "image/filters/snr_window_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
#include <immintrin.h>

namespace {

// Does the sixteen-lane window work in two registers of eight doubles: samples become doubles,
// weights are laid out per lane with zeros beyond each lane's radius, and the tap loop accumulates
// truncated products beside plain weight sums. The functions keep no state between calls and
// overwrite their outputs.
typedef Velmora_VIB_Sample Sample;
static_assert(sizeof(Sample) == 8, "64-bit samples on x86-64");
constexpr int kLanes = kVelmora_SNR_Lanes;
constexpr size_t kTableSide = kVelmora_SNR_TableSide;

}  // namespace

void Velmora_SNR_WindowTapsAVX512(const double* const* seg, const double* const* w, int32_t rows, int32_t R,
                                  double* acc, double* ws) {
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, s0 = a0, s1 = a0;
  for (int32_t j = 0; j < rows; ++j) {
    const double* row = seg[j] + R;
    const double* weights = w[j];
    for (int32_t dx = -R; dx <= R; ++dx) {
      // Both sides of the centre share one weight row: dx = -3 and dx = 3 each start at weights +
      // 48.
      const double* wt = weights + size_t(dx < 0 ? -dx : dx) * kLanes;
      const double* v = row + dx;
      const __m512d w0 = _mm512_loadu_pd(wt), w1 = _mm512_loadu_pd(wt + 8);
      const __m512d t0 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(v), w0), a0);
      const __m512d t1 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(v + 8), w1), a1);
      // The full mask selects all eight lanes, so the first operand never shows through. The
      // immediate's upper four bits are zero, which keeps no fraction bits: 2.5 becomes 2 and -2.5
      // becomes -2.
      a0 = _mm512_mask_roundscale_pd(t0, __mmask8(0xFF), t0, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      a1 = _mm512_mask_roundscale_pd(t1, __mmask8(0xFF), t1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      s0 = _mm512_add_pd(s0, w0);
      s1 = _mm512_add_pd(s1, w1);
    }
  }
  _mm512_storeu_pd(acc, a0);
  _mm512_storeu_pd(acc + 8, a1);
  _mm512_storeu_pd(ws, s0);
  _mm512_storeu_pd(ws + 8, s1);
}

void Velmora_SNR_FillLanesAVX512(const double* table, const int32_t* slot, const int32_t* radius, int32_t R,
                                 double* lw) {
  static_assert(kLanes == 16, "two vectors of eight lanes");
  const __m512i radii = _mm512_loadu_si512(radius);
  const size_t side = size_t(R) + 1;
  for (int32_t a = 0; a <= R; ++a)
    for (int32_t b = 0; b <= R; ++b) {
      // One bit per lane, compared as integers. A lane of radius 3 has its bit clear at ring 4.
      const __mmask16 within = _mm512_cmpge_epi32_mask(radii, _mm512_set1_epi32(a > b ? a : b));
      const double* t = table + size_t(slot[size_t(a) * kTableSide + size_t(b)]) * kLanes;
      double* o = lw + (size_t(a) * side + size_t(b)) * kLanes;
      // Lanes with a clear bit are written as 0, not skipped, so no old value survives in lw. The
      // low byte serves lanes 0 to 7 and the shifted one lanes 8 to 15.
      _mm512_storeu_pd(o, _mm512_maskz_loadu_pd(__mmask8(within), t));
      _mm512_storeu_pd(o + 8, _mm512_maskz_loadu_pd(__mmask8(within >> 8), t + 8));
    }
}

void Velmora_SNR_ToDoublesAVX512(const Sample* from, size_t n, double* to) {
  size_t k = 0;
  // This 64-bit conversion needs the DQ extension besides the AVX-512 foundation. With n = 19, two
  // vectors cover 16 samples and the scalar loop the last three.
  for (; k + 8 <= n; k += 8)
    _mm512_storeu_pd(to + k, _mm512_mask_cvtepi64_pd(_mm512_setzero_pd(), 0xFF, _mm512_loadu_si512(from + k)));
  for (; k < n; ++k) to[k] = double(from[k]);
}

#endif
