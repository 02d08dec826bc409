// Twiddle factors of the radix-2 line, shared by the two FFT forms.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The twiddles of a line of 2^stages values as the half-angle recurrence makes
// them, in T: the stage with half h uses (u1, u2) for offset j at [h - 1 + j]
// (2^stages - 1 entries). The step starts at (-1, 0); for each next stage, from
// the previous cosine q in double, cos = sqrt((q + 1) / 2) and sin = sqrt((1 - q) / 2),
// with +sin for the inverse transform and -sin for the forward one.
template <typename T>
void Velmora_FFT_Twiddles(int32_t stages, bool inverse, T* u1s, T* u2s) {
  T c1 = T(-1), c2 = T(0);
  for (size_t half = 1; half < (size_t(1) << stages); half *= 2) {
    T u1 = T(1), u2 = T(0);
    for (size_t j = 0; j < half; ++j) {
      u1s[half - 1 + j] = u1;
      u2s[half - 1 + j] = u2;
      const T w1 = u1 * c1 - u2 * c2;
      u2 = u1 * c2 + u2 * c1;
      u1 = w1;
    }
    const double s = std::sqrt((1.0 - double(c1)) / 2.0);
    c2 = T(inverse ? s : -s);
    c1 = T(std::sqrt((1.0 + double(c1)) / 2.0));
  }
}
