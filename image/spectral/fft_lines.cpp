// Line transforms of the FFT convolution's tiles (fft_lines.h; the vector
// lanes in fft_lines_avx2.cpp).
#include "image/spectral/fft_lines.h"
#include "image/core/simd_level.h"

#include <utility>

namespace {

// Reorders values by bit reversal, then runs the butterflies in place, choosing on each call
// between the AVX2 forms and plain loops. The strip functions handle any width themselves, while
// the row transform has no plain loop here and leaves a refused row to its caller. Strips touch
// only columns [first, end), so calls on disjoint strips write no common values.
typedef std::complex<double> Complex;

// The bit-reversal permutation of the strip's rows.
void SwapRows(Complex* a, int32_t rows, int32_t columns, int32_t first, int32_t end, const uint32_t* rev) {
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t j = int32_t(rev[i]);
    // Swaps each pair once, from its lower index; a second swap would undo it. With 8 rows, 1
    // trades with 4 and 3 with 6.
    if (j <= i) continue;
    Complex* p = a + size_t(i) * size_t(columns);
    Complex* q = a + size_t(j) * size_t(columns);
    for (int32_t k = first; k < end; ++k) std::swap(p[k], q[k]);
  }
}

// One butterfly at a time, through std::complex.
void PlainStrip(Complex* a, int32_t rows, int32_t columns, int32_t first, int32_t end, const Complex* staged) {
  for (int32_t half = 1; half < rows; half *= 2)
    for (int32_t start = 0; start < rows; start += 2 * half)
      for (int32_t k = 0; k < half; ++k) {
        // Stages lie end to end: half 1 reads entry 0, half 2 entries 1 and 2, half 4 entries 3 to
        // 6.
        const Complex w = staged[half - 1 + k];
        Complex* lo = a + size_t(start + k) * size_t(columns);
        Complex* hi = lo + size_t(half) * size_t(columns);
        for (int32_t c = first; c < end; ++c) {
          const Complex t = w * hi[c];
          // hi is written first because it needs the old lo.
          hi[c] = lo[c] - t;
          lo[c] += t;
        }
      }
}

#if defined(VELMORA_SIMD_SETS_SYSV)
// The one gate of the vector forms (the AVX instructions of the AVX2 level).
bool HasVectors() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX2); }
#endif

}  // namespace

bool Velmora_FFT_Row(Complex* x, int32_t n, const uint32_t* rev, const Complex* staged) {
#if defined(VELMORA_SIMD_SETS_SYSV)
  // Must come before the swaps, so that a refused row keeps its natural order.
  if (!HasVectors() || n < 4) return false;
  for (int32_t i = 0; i < n; ++i)
    if (int32_t(rev[i]) > i) std::swap(x[i], x[rev[i]]);
  Velmora_FFT_RowAVX2(x, n, staged);
  return true;
#else
  (void)x, (void)n, (void)rev, (void)staged;
  return false;
#endif
}

void Velmora_FFT_ColumnStrip(Complex* a, int32_t rows, int32_t columns, int32_t first, int32_t end, const uint32_t* rev,
                             const Complex* staged) {
  SwapRows(a, rows, columns, first, end, rev);
#if defined(VELMORA_SIMD_SETS_SYSV)
  // A vector spans two columns, so an odd width would run over into column end.
  if (HasVectors() && (end - first) % 2 == 0) return Velmora_FFT_ColumnStripAVX2(a, rows, columns, first, end, staged);
#endif
  PlainStrip(a, rows, columns, first, end, staged);
}

void Velmora_FFT_MultiplyStrip(Complex* a, const Complex* s, int32_t rows, int32_t columns, int32_t first,
                               int32_t end) {
#if defined(VELMORA_SIMD_SETS_SYSV)
  if (HasVectors() && (end - first) % 2 == 0) return Velmora_FFT_MultiplyStripAVX2(a, s, rows, columns, first, end);
#endif
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t k = first; k < end; ++k)
      a[size_t(i) * size_t(columns) + size_t(k)] *= s[size_t(i) * size_t(columns) + size_t(k)];
}
