// The line transforms of the FFT convolution's tiles on AVX, compiled for
// AVX2 as a whole (fft_lines.h).
#include "image/spectral/fft_lines.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include <immintrin.h>

#include "image/core/vector_ext.h"

namespace {

typedef std::complex<double> Complex;

// The twiddle of a butterfly, its real and imaginary parts each in all four
// lanes.
struct Twiddle {
  __m256d r, i;
};

VELMORA_LANES_INLINE Twiddle TwiddleOf(const Complex& w) {
  return Twiddle{_mm256_set1_pd(w.real()), _mm256_set1_pd(w.imag())};
}

// w x for two complex values x (real w.r x.r - w.i x.i, imaginary w.r x.i +
// w.i x.r).
VELMORA_LANES_INLINE __m256d Times(Twiddle w, __m256d x) {
  return _mm256_addsub_pd(_mm256_mul_pd(w.r, x), _mm256_mul_pd(w.i, _mm256_permute_pd(x, 0x5)));
}

// lo + w hi into lo, lo - w hi into hi.
VELMORA_LANES_INLINE void Butterfly(__m256d& lo, __m256d& hi, Twiddle w) {
  const __m256d t = Times(w, hi);
  hi = _mm256_sub_pd(lo, t);
  lo = _mm256_add_pd(lo, t);
}

// The twiddles k and k + 1 of a stage, each in the two lanes of its value.
VELMORA_LANES_INLINE Twiddle PairOf(const Complex* w) {
  const __m256d v = _mm256_loadu_pd(reinterpret_cast<const double*>(w));
  return Twiddle{_mm256_movedup_pd(v), _mm256_permute_pd(v, 0xF)};
}

}  // namespace

// A row, two complex values per vector: the stages of half length 1 and 2
// together on each four values (the second value of each pair moved beside
// the first), then the others two at a time as in the strips, a last one
// alone where their count is odd.
void Velmora_FFT_RowAVX2(Complex* x, int32_t n, const Complex* staged) {
  double* d = reinterpret_cast<double*>(x);
  const Twiddle w1 = TwiddleOf(staged[0]), w2 = PairOf(staged + 1);
  for (int32_t i = 0; i < n; i += 4) {
    const __m256d a = _mm256_loadu_pd(d + 2 * i), b = _mm256_loadu_pd(d + 2 * i + 4);
    __m256d lo = _mm256_permute2f128_pd(a, b, 0x20), hi = _mm256_permute2f128_pd(a, b, 0x31);  // 0 2, 1 3
    Butterfly(lo, hi, w1);
    __m256d p = _mm256_permute2f128_pd(lo, hi, 0x20), q = _mm256_permute2f128_pd(lo, hi, 0x31);  // 0 1, 2 3
    Butterfly(p, q, w2);
    _mm256_storeu_pd(d + 2 * i, p);
    _mm256_storeu_pd(d + 2 * i + 4, q);
  }
  int32_t half = 4;
  for (; 2 * half < n; half *= 4)
    for (int32_t start = 0; start < n; start += 4 * half)
      for (int32_t k = 0; k < half; k += 2) {
        const Twiddle t1 = PairOf(staged + half - 1 + k);
        const Twiddle t2 = PairOf(staged + 2 * half - 1 + k), t3 = PairOf(staged + 2 * half - 1 + k + half);
        double* p0 = d + 2 * size_t(start + k);
        double* p1 = p0 + 2 * size_t(half);
        double* p2 = p1 + 2 * size_t(half);
        double* p3 = p2 + 2 * size_t(half);
        __m256d x0 = _mm256_loadu_pd(p0), x1 = _mm256_loadu_pd(p1);
        __m256d x2 = _mm256_loadu_pd(p2), x3 = _mm256_loadu_pd(p3);
        Butterfly(x0, x1, t1);
        Butterfly(x2, x3, t1);
        Butterfly(x0, x2, t2);
        Butterfly(x1, x3, t3);
        _mm256_storeu_pd(p0, x0);
        _mm256_storeu_pd(p1, x1);
        _mm256_storeu_pd(p2, x2);
        _mm256_storeu_pd(p3, x3);
      }
  if (half < n)
    for (int32_t start = 0; start < n; start += 2 * half)
      for (int32_t k = 0; k < half; k += 2) {
        const Twiddle t = PairOf(staged + half - 1 + k);
        double* p0 = d + 2 * size_t(start + k);
        double* p1 = p0 + 2 * size_t(half);
        __m256d x0 = _mm256_loadu_pd(p0), x1 = _mm256_loadu_pd(p1);
        Butterfly(x0, x1, t);
        _mm256_storeu_pd(p0, x0);
        _mm256_storeu_pd(p1, x1);
      }
}

// Two complex values (an even number of columns) per vector. A stage count
// that is odd starts with the stage of half length 1 alone; the others go in
// pairs, four rows at a time (the stage of half length h on rows r, r + h and
// r + 2h, r + 3h, then that of 2h on r, r + 2h and r + h, r + 3h), so that
// each pass over the strip does two stages.
void Velmora_FFT_ColumnStripAVX2(Complex* a, int32_t rows, int32_t columns, int32_t first, int32_t end,
                                 const Complex* staged) {
  const size_t st = size_t(columns) * 2;  // doubles per row
  double* base = reinterpret_cast<double*>(a) + size_t(first) * 2;
  const int32_t lanes = (end - first) * 2;
  int32_t half = 1;
  int32_t stages = 0;
  while ((1 << stages) < rows) ++stages;
  if (stages & 1) {
    const Twiddle w = TwiddleOf(staged[0]);
    for (int32_t start = 0; start < rows; start += 2) {
      double* lo = base + size_t(start) * st;
      double* hi = lo + st;
      for (int32_t v = 0; v < lanes; v += 4) {
        __m256d x0 = _mm256_loadu_pd(lo + v), x1 = _mm256_loadu_pd(hi + v);
        Butterfly(x0, x1, w);
        _mm256_storeu_pd(lo + v, x0);
        _mm256_storeu_pd(hi + v, x1);
      }
    }
    half = 2;
  }
  for (; half < rows; half *= 4) {
    for (int32_t start = 0; start < rows; start += 4 * half)
      for (int32_t k = 0; k < half; ++k) {
        const Twiddle w1 = TwiddleOf(staged[half - 1 + k]);
        const Twiddle w2 = TwiddleOf(staged[2 * half - 1 + k]);
        const Twiddle w3 = TwiddleOf(staged[2 * half - 1 + k + half]);
        double* p0 = base + size_t(start + k) * st;
        double* p1 = p0 + size_t(half) * st;
        double* p2 = p1 + size_t(half) * st;
        double* p3 = p2 + size_t(half) * st;
        for (int32_t v = 0; v < lanes; v += 4) {
          __m256d x0 = _mm256_loadu_pd(p0 + v), x1 = _mm256_loadu_pd(p1 + v);
          __m256d x2 = _mm256_loadu_pd(p2 + v), x3 = _mm256_loadu_pd(p3 + v);
          Butterfly(x0, x1, w1);
          Butterfly(x2, x3, w1);
          Butterfly(x0, x2, w2);
          Butterfly(x1, x3, w3);
          _mm256_storeu_pd(p0 + v, x0);
          _mm256_storeu_pd(p1 + v, x1);
          _mm256_storeu_pd(p2 + v, x2);
          _mm256_storeu_pd(p3 + v, x3);
        }
      }
  }
}

// a s for two complex values per vector (real a.r s.r - a.i s.i, imaginary
// a.i s.r + a.r s.i: the sum of std::complex's product in the other order,
// the same double).
void Velmora_FFT_MultiplyStripAVX2(Complex* a, const Complex* s, int32_t rows, int32_t columns, int32_t first,
                                   int32_t end) {
  for (int32_t i = 0; i < rows; ++i) {
    double* x = reinterpret_cast<double*>(a + size_t(i) * size_t(columns) + size_t(first));
    const double* y = reinterpret_cast<const double*>(s + size_t(i) * size_t(columns) + size_t(first));
    for (int32_t v = 0; v < (end - first) * 2; v += 4) {
      const __m256d xv = _mm256_loadu_pd(x + v), yv = _mm256_loadu_pd(y + v);
      const __m256d p = _mm256_mul_pd(xv, _mm256_movedup_pd(yv));
      const __m256d q = _mm256_mul_pd(_mm256_permute_pd(xv, 0x5), _mm256_permute_pd(yv, 0xF));
      _mm256_storeu_pd(x + v, _mm256_addsub_pd(p, q));
    }
  }
}

#endif
