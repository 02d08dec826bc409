// Pixel arithmetic shared by the fractal flux jobs: the cancel flag, the
// luminance with its powers and the wide products of the blends.
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/state/state.h"
#include "host/kernel.h"
#include "image/core/vib.h"

namespace frac_pixel {

typedef Velmora_VIB_Sample Sample;

// Products of a sample with a weight that may pass 63 bits (a sharpened value
// of up to 11 times the maximum times a weight of up to the maximum).
#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 Wide;
#else
typedef int64_t Wide;
static_assert(sizeof(Sample) == 4, "64-bit samples need a 128-bit product");
#endif

inline bool CancelRequested(Velmora_State* state) {
  HOST_Kernel_Mutex_Lock();
  const bool cancel = state->bCancelRequested != 0;
  HOST_Kernel_Mutex_Unlock();
  return cancel;
}

inline Sample Luma(Sample r, Sample g, Sample b, Sample m) {
  const Sample y = Sample(0.299 * double(r) + 0.587 * double(g) + 0.114 * double(b));
  return std::clamp<Sample>(y, 0, m);
}

// y squared and shifted down by `bits`, `times` times (y within 0 .. 2^bits).
inline Sample Power(Sample y, int bits, int times) {
  for (int k = 0; k < times; ++k) y = Sample((int64_t(y) * int64_t(y)) >> bits);
  return y;
}

}  // namespace frac_pixel
