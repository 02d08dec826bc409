// The 2-D FFT: bit-reversed reordering, the radix-2 butterfly line with the
// half-angle twiddle recurrence and the double-precision form (the workers of
// the single-precision form are in fft_float.cpp), and the cosine transforms.
#include "image/spectral/fft.h"
#include "image/spectral/fft_twiddles.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

// A two-dimensional transform first puts the input into bit-reversed order along both axes, then
// runs the butterflies along each row and down each column, and scales last. The reordering has to
// come first, because stages that grow from half length 1 turn bit-reversed input into naturally
// ordered output in place. Channels stay apart because a line is walked with a step: 3 values
// along a row, a whole row's length down a column. The exact logarithm supplies the bit and stage
// counts. The cosine transforms share none of this and sum directly, in time quadratic in n.
int32_t Velmora_FFT_Log2Exact(uint64_t n) {
  if (n == 0 || (n & (n - 1)) != 0) return -1;
  int32_t e = 0;
  while ((uint64_t(1) << e) < n) ++e;
  return e;
}

namespace {

// Only the low bits take part: with 3 bits, 6 (110) becomes 3 (011); with 0 bits the result is 0.
uint64_t ReverseBits(uint64_t v, int32_t bits) {
  uint64_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1);
  return r;
}

// output(i, k) = input(rev(i), rev(k)) for both parts; in and out may alias.
template <typename T>
void Reorder(uint64_t rows, uint64_t columns, const T* inRe, const T* inIm, T* outRe, T* outIm) {
  const size_t n = size_t(rows * columns * 3);
  if (outRe != inRe) std::memmove(outRe, inRe, n * sizeof(T));
  if (outIm != inIm) std::memmove(outIm, inIm, n * sizeof(T));
  const int32_t rb = Velmora_FFT_Log2Exact(rows), cb = Velmora_FFT_Log2Exact(columns);
  const size_t line = size_t(columns * 3);
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t j = ReverseBits(i, rb);
    // Reversal is its own inverse, so each pair is swapped once, from its smaller index; swapping
    // from both would undo it. Of 8 rows, 1 trades with 4 and 3 with 6.
    if (i < j) {
      std::swap_ranges(outRe + i * line, outRe + (i + 1) * line, outRe + j * line);
      std::swap_ranges(outIm + i * line, outIm + (i + 1) * line, outIm + j * line);
    }
  }
  for (uint64_t i = 0; i < rows; ++i) {
    T* re = outRe + i * line;
    T* im = outIm + i * line;
    for (uint64_t m = 0; m < columns; ++m) {
      const uint64_t r = ReverseBits(m, cb);
      if (m < r)
        for (int ch = 0; ch < 3; ++ch) {
          std::swap(re[m * 3 + ch], re[r * 3 + ch]);
          std::swap(im[m * 3 + ch], im[r * 3 + ch]);
        }
    }
  }
}

// Butterflies over one bit-reversed line of 2^stages values, step apart, with
// the twiddles of Velmora_FFT_Twiddles.
template <typename T>
void Line(T* x, T* y, size_t step, int32_t stages, const T* u1s, const T* u2s) {
  const size_t n = size_t(1) << stages;
  for (size_t half = 1; half < n; half *= 2)
    for (size_t j = 0; j < half; ++j) {
      // The stages' twiddles lie end to end: half length 1 uses entry 0, 2 uses entries 1 and 2, 4
      // uses 3 to 6, so n values need n - 1 entries.
      const T u1 = u1s[half - 1 + j], u2 = u2s[half - 1 + j];
      for (size_t p = j; p < n; p += 2 * half) {
        T* xp = x + p * step;
        T* yp = y + p * step;
        T* xq = x + (p + half) * step;
        T* yq = y + (p + half) * step;
        // Both products are taken before any store, since each needs the old upper real and
        // imaginary values.
        const T t1 = u1 * *xq - u2 * *yq;
        const T t2 = u1 * *yq + u2 * *xq;
        *xq = *xp - t1;
        *yq = *yp - t2;
        *xp = *xp + t1;
        *yp = *yp + t2;
      }
    }
}

template <typename T>
void Scale(T* re, T* im, size_t n, T s) {
  for (size_t i = 0; i < n; ++i) {
    re[i] *= s;
    im[i] *= s;
  }
}

}  // namespace

// Both sizes must be powers of two; otherwise the bit count is -1, every index reverses to 0 and
// that axis keeps its order.
void Velmora_FFT_ReorderFloat(uint64_t rows, uint64_t columns, const float* inRe, const float* inIm, float* outRe,
                              float* outIm) {
  Reorder(rows, columns, inRe, inIm, outRe, outIm);
}

void FFT2D(long rows, long columns, char inverse, const double* inReal, const double* inImag, double* outReal,
           double* outImag, Velmora_VIB_ProgressFn progress, void* context) {
  auto raise = [](long v) {
    uint64_t p = 1;
    while (v > 1 && p < uint64_t(v) && p < (uint64_t(1) << 30)) p <<= 1;
    return p;
  };
  const uint64_t nr = raise(rows), nc = raise(columns);
  const int32_t rb = Velmora_FFT_Log2Exact(nr), cb = Velmora_FFT_Log2Exact(nc);
  Reorder(nr, nc, inReal, inImag, outReal, outImag);
  const int32_t total = int32_t(nr + nc);
  const size_t line = size_t(nc) * 3;
  std::vector<double> r1(nc), r2(nc), c1(nr), c2(nr);
  Velmora_FFT_Twiddles(cb, inverse != 0, r1.data(), r2.data());
  Velmora_FFT_Twiddles(rb, inverse != 0, c1.data(), c2.data());
  for (uint64_t i = 0; i < nr; ++i) {
    // A stop returns at once, leaving the output partly transformed and unscaled.
    if (i % 32 == 0 && Velmora_VIB_ReportProgress(progress, context, int32_t(i), total)) return;
    for (int ch = 0; ch < 3; ++ch) Line(outReal + i * line + ch, outImag + i * line + ch, 3, cb, r1.data(), r2.data());
  }
  for (uint64_t k = 0; k < nc; ++k) {
    if (k % 32 == 0 && Velmora_VIB_ReportProgress(progress, context, int32_t(nr + k), total)) return;
    for (int ch = 0; ch < 3; ++ch) Line(outReal + k * 3 + ch, outImag + k * 3 + ch, line, rb, c1.data(), c2.data());
  }
  // For 4 x 8, forward divides by 8 and inverse by 4, together the 32 by which two unscaled
  // transforms grow the input.
  Scale(outReal, outImag, size_t(nr * nc * 3), 1.0 / double(inverse ? nr : nc));
}

namespace {
constexpr double kHalfSqrt2 = 0.7071067811865475;
constexpr double kPi = 3.141592653589793;
}  // namespace

void Velmora_DCT_Forward(const double* src, double* dst, unsigned n) {
  if (n == 0) return;
  const double theta = kPi * (1.0 / (2.0 * double(n)));
  const double norm = std::sqrt(2.0 / double(n));
  for (unsigned i = 0; i < n; ++i) {
    double sum = 0;
    for (unsigned k = 0; k < n; ++k) sum += src[k] * std::cos(double(2 * uint64_t(k) + 1) * double(i) * theta);
    // The smaller weight at i = 0 keeps the transform orthonormal: four ones give 0.7071 x 0.7071
    // x 4 = 2, with the same sum of squares, 4.
    dst[i] = (i == 0 ? kHalfSqrt2 : 1.0) * norm * sum;
  }
}

void Velmora_DCT_Inverse(const double* src, double* dst, unsigned n) {
  if (n == 0) return;
  const double theta = kPi * (1.0 / (2.0 * double(n)));
  const double norm = std::sqrt(2.0 / double(n));
  for (unsigned i = 0; i < n; ++i) {
    double sum = 0;
    for (unsigned k = 0; k < n; ++k)
      sum += (k == 0 ? kHalfSqrt2 : 1.0) * src[k] * std::cos(double(k) * double(2 * uint64_t(i) + 1) * theta);
    dst[i] = norm * sum;
  }
}

// The factors come by value, so re and im may point at the variables they were read from.
void MultiplyComplexf(float* re, float* im, float p, float q, float r, float s) {
  *re = p * r - q * s;
  *im = p * s + q * r;
}

double Log2(double x) { return std::log(x) * 1.4426950408889634; }
