// Summed-area tables of planes: entry (x, y) holds the sum of the samples of
// columns 0 .. x and rows 0 .. y, modulo 2^64, so that the sum over any
// rectangle comes from four entries and is exact whenever it fits 64 signed
// bits (samples of up to 32 bits: any plane of up to 2^31 samples).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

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
