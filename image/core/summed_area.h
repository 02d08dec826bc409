// Summed-area tables of planes: entry (x, y) holds the sum of the samples of
// columns 0 .. x and rows 0 .. y, modulo 2^64, so that the sum over any
// rectangle comes from four entries and is exact whenever it fits 64 signed
// bits (samples of up to 32 bits: any plane of up to 2^31 samples).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// A table of width x height entries (on huge pages where the system has them);
// ends the process when it cannot be had. Free it with std::free.
uint64_t* Velmora_VIB_SummedAreaNew(int32_t width, int32_t height);

// Builds the table of a width x height plane (rows `stride` samples apart) into
// `sums` (width x height entries, rows `width` apart) on the workers. `sums` may
// be the plane's own block when samples are 64 bits wide and stride = width.
void Velmora_VIB_SummedArea(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                            uint64_t* sums);

// The sum over columns l .. r and rows t .. b (0 <= l <= r < width, 0 <= t <= b),
// as a signed 64-bit value.
inline int64_t Velmora_VIB_SummedAreaWindow(const uint64_t* sums, int32_t width, int32_t l, int32_t r, int32_t t,
                                            int32_t b) {
  const size_t w = size_t(uint32_t(width));
  const uint64_t* rb = sums + size_t(b) * w;
  uint64_t s = rb[r];
  if (l > 0) s -= rb[l - 1];
  if (t > 0) {
    const uint64_t* rt = sums + size_t(t - 1) * w;
    s -= rt[r];
    if (l > 0) s += rt[l - 1];
  }
  return int64_t(s);
}

// sum / count truncated toward zero (count > 0). Below 2^53 in magnitude the
// double quotient truncates to the same integer (a non-integer quotient lies
// at least 1 / count from the next integer, more than its rounding error), and
// it is much cheaper than a 64-bit division.
inline int64_t Velmora_VIB_TruncatedQuotient(int64_t sum, int64_t count) {
  constexpr int64_t kExact = int64_t(1) << 53;
  if (sum < kExact && sum > -kExact) return int64_t(double(sum) / double(count));
  return sum / count;
}

// sum / d truncated toward zero for d > 0, given inv, the double nearest 1 / d:
// below 2^52 in magnitude the product is within one of the quotient and one
// step corrects it; beyond, a 64-bit division.
inline int64_t Velmora_VIB_QuotientWithInverse(int64_t sum, int64_t d, double inv) {
  constexpr int64_t kNear = int64_t(1) << 52;
  if (sum >= kNear || sum <= -kNear) return sum / d;
  const int64_t a = sum < 0 ? -sum : sum;
  int64_t q = int64_t(double(a) * inv);
  if (q * d > a) --q;
  else if ((q + 1) * d <= a) ++q;
  return sum < 0 ? -q : q;
}
