// The vector butterflies of the FFT tiles (fft_convolve.cpp), one body on
// vectors of any width: compiled for AVX2 in fft_convolve_avx2.cpp (two
// complex values a vector) and for AVX-512 in fft_convolve_avx512.cpp (four).
// Each lane does what the complex product and sums of the plain stage do
// (real w.r x.r - w.i x.i, imaginary w.r x.i + w.i x.r, every operation
// rounded on its own), so the values are the same bits.
#pragma once

#include <complex>
#include <cstdint>
#include <utility>

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

// The butterflies of one stage of half length `half` over n values, several
// at once; returns the k from which the rest is left to the plain stage.
typedef int32_t (*Velmora_FFT_StageFn)(std::complex<double>* x, int32_t n, int32_t half, const std::complex<double>* w);

#if defined(VELMORA_SIMD_SETS_X64)
int32_t Velmora_FFT_StageAVX2(std::complex<double>* x, int32_t n, int32_t half, const std::complex<double>* w);
int32_t Velmora_FFT_StageAVX512(std::complex<double>* x, int32_t n, int32_t half, const std::complex<double>* w);
#endif

namespace {

// t = w x for the complex values in lanes (real, imaginary) pairs.
template <typename V, int... I>
VELMORA_LANES_INLINE V StageProduct(V wv, V xv, std::integer_sequence<int, I...>) {
  constexpr int L = int(sizeof...(I));
  const V wr = __builtin_shufflevector(wv, wv, (2 * (I / 2))...);
  const V wi = __builtin_shufflevector(wv, wv, (2 * (I / 2) + 1)...);
  const V xs = __builtin_shufflevector(xv, xv, (I ^ 1)...);
  const V p = wr * xv, q = wi * xs;
  // Even lanes (real parts) p - q, odd lanes (imaginary parts) p + q.
  return __builtin_shufflevector(p - q, p + q, ((I & 1) ? L + I : I)...);
}

template <int Bytes>
VELMORA_LANES_INLINE int32_t StageLanes(std::complex<double>* x, int32_t n, int32_t half,
                                        const std::complex<double>* w) {
  typedef Velmora_Lanes<double, Bytes> V;
  constexpr int L = kVelmora_LaneCount<V>, kValues = L / 2;
  if (half < kValues) return 0;
  const int32_t vectorEnd = half & ~(kValues - 1);
  for (int32_t start = 0; start < n; start += 2 * half) {
    double* lo = reinterpret_cast<double*>(x + start);
    double* hi = reinterpret_cast<double*>(x + start + half);
    const double* wd = reinterpret_cast<const double*>(w);
    for (int32_t k = 0; k < vectorEnd; k += kValues) {
      const V t = StageProduct(Velmora_LanesLoad<V>(wd + 2 * k), Velmora_LanesLoad<V>(hi + 2 * k),
                               std::make_integer_sequence<int, L>());
      const V a = Velmora_LanesLoad<V>(lo + 2 * k);
      Velmora_LanesStore(hi + 2 * k, a - t);
      Velmora_LanesStore(lo + 2 * k, a + t);
    }
  }
  return vectorEnd;
}

}  // namespace
