// What the shrinkage of a wavelet layer (wavelet_shrink.cpp) shares with its
// runs of pixels on vector units, wavelet_shrink_avx2.cpp (four pixels) and
// wavelet_shrink_avx512.cpp (eight).
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "image/core/simd_level.h"
#include "tools/wavelet/wavelet_shrink.h"

// Pixels x .. x + n - 1 of row y shrunk at once, each lane doing ShrinkPixel's
// operations in its order (products, sums and truncations each rounded on its
// own, no fused multiply-adds), so that the samples are the same. False, with
// nothing written, where a lane leaves the range in which the vector
// conversions and truncations are exact: ShrinkPixel takes those pixels.
typedef bool (*Velmora_WaveletShrinkRunFn)(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y);

#if defined(VELMORA_SIMD_SETS_X64)
bool Velmora_Wavelet_ShrinkEightAVX512(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y);
#endif
#if defined(VELMORA_SIMD_SETS_SYSV)
bool Velmora_Wavelet_ShrinkFourAVX2(const Velmora_WaveletShrinkJob& job, int32_t x, int32_t y);
#endif

namespace {

// The local level (W0 gain) >> bits, clamped to 64 bits.
inline int64_t LocalLevel(Velmora_VIB_Sample w0, Velmora_VIB_Sample gain, int bits) {
#if defined(__SIZEOF_INT128__)
  const __int128 v = (__int128(w0) * __int128(gain)) >> bits;
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
#else
  return Velmora_VIB_TruncI64(std::floor(double(w0) * double(gain) / std::ldexp(1.0, bits)));
#endif
}

}  // namespace
