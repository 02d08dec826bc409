// The blocks of a row that the 5-row small-window filters (the 5 x 5 median and
// the 5 x 5 central mean) work on: the window's rows copied with the edge
// columns repeated, each column of the block sorted once (shared by the pixels
// whose window holds it) and neighbouring sorted columns merged in pairs (each
// merge serves two pixels). Only compare and select operations touch the
// samples; the lanes are 32 bits wide when every sample of the block fits
// them, else samples.
// The vectors are VELMORA_SMALL_LANE_BYTES bytes wide (16 unless the file
// that includes this header defines it first): each instruction set's file
// compiles the bodies at its own width, all of them with the same results.
// Selection uses: the k-th smallest of two sorted lists a, b is the minimum over
// i of max(a[i - 1], b[k - i - 1]) (i values taken from a, the rest from b).
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/core/vector_ext.h"
#include "image/core/vib.h"
#include "image/rank/rank_median_lanes.h"

typedef Velmora_VIB_Sample Sample;

namespace {

#ifndef VELMORA_SMALL_LANE_BYTES
#define VELMORA_SMALL_LANE_BYTES 16
#endif
constexpr int kBlock = 128;                       // pixels per block (a multiple of the lane count)
constexpr int kBytes = VELMORA_SMALL_LANE_BYTES;  // bytes per vector
typedef Velmora_Lanes<int32_t, kBytes> Narrow;
typedef Velmora_Lanes<Sample, kBytes> Wide;

// Lane type T, vector type V with Lanes lanes, padded block columns.
template <typename T, typename V>
struct Kind {
  static constexpr int kLanes = int(sizeof(V) / sizeof(T));
  static constexpr int kColumns = kBlock + 2 * kLanes;
};

// Value of 0-based rank k in the union of sorted a (NA values) and b (NB values).
template <int NA, int NB, typename V>
VELMORA_INLINE V Rank(const V* a, const V* b, int k) {
  const int lo = std::max(0, k + 1 - NB), hi = std::min(NA, k + 1);
  V best{};
#pragma GCC unroll 16
  for (int i = lo; i <= hi; ++i) {
    V t;
    if (i == 0) t = b[k];
    else if (i == k + 1) t = a[i - 1];
    else t = Velmora_LanesMax(a[i - 1], b[k - i]);
    best = i == lo ? t : Velmora_LanesMin(best, t);
  }
  return best;
}

// Copies the columns x0 - pad .. x0 - pad + count - 1 of a row, edges repeated.
// False when a sample does not fit T.
template <typename T>
VELMORA_INLINE bool PadRow(const Sample* row, int32_t width, int32_t x0, int32_t pad, int32_t count, T* out) {
  const int32_t first = x0 - pad;
  Sample low = 0, high = 0;
  if (first >= 0 && first + count <= width) {
    for (int32_t j = 0; j < count; ++j) {
      const Sample v = row[first + j];
      low = std::min(low, v);
      high = std::max(high, v);
      out[j] = T(v);
    }
  } else {
    for (int32_t j = 0; j < count; ++j) {
      const Sample v = row[std::clamp(first + j, 0, width - 1)];
      low = std::min(low, v);
      high = std::max(high, v);
      out[j] = T(v);
    }
  }
  return Sample(T(low)) == low && Sample(T(high)) == high;
}

// Writes count (at most a vector) results, widened to samples.
template <typename T, typename V>
VELMORA_INLINE void StoreLanes(Sample* out, V v, int32_t count) {
  T lanes[sizeof(V) / sizeof(T)];
  Velmora_LanesStore(lanes, v);
  const int32_t n = std::min<int32_t>(count, int32_t(sizeof(V) / sizeof(T)));
  for (int32_t i = 0; i < n; ++i) out[i] = Sample(lanes[i]);
}

// The sorted columns (col[k][j]: rank k, ascending, of block column j, that
// is of image column x0 - 2 + j) and the merged pairs (pair[k][j]: rank k of
// columns j and j + 1) of the block at x0 of five rows. False when a sample
// does not fit T.
template <typename T, typename V>
VELMORA_INLINE bool SortedBlock5(const Sample* const rows[5], int32_t width, int32_t x0,
                                 T (&col)[5][Kind<T, V>::kColumns], T (&pair)[10][Kind<T, V>::kColumns]) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  bool fits = true;
  for (int k = 0; k < 5; ++k) fits &= PadRow(rows[k], width, x0, 2, C, col[k]);
  if (!fits) return false;
  for (int j = 0; j < C; j += L) {
    V v[5];
    for (int k = 0; k < 5; ++k) v[k] = Velmora_LanesLoad<V>(col[k] + j);
    Order(v[0], v[3]);
    Order(v[1], v[4]);
    Order(v[0], v[2]);
    Order(v[1], v[3]);
    Order(v[0], v[1]);
    Order(v[2], v[4]);
    Order(v[1], v[2]);
    Order(v[3], v[4]);
    Order(v[2], v[3]);
    for (int k = 0; k < 5; ++k) Velmora_LanesStore(col[k] + j, v[k]);
  }
  for (int j = 0; j < C - L; j += L) {
    V a[5], b[5];
    for (int k = 0; k < 5; ++k) {
      a[k] = Velmora_LanesLoad<V>(col[k] + j);
      b[k] = Velmora_LanesLoad<V>(col[k] + j + 1);
    }
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k) Velmora_LanesStore(pair[k] + j, Rank<5, 5>(a, b, k));
  }
  return true;
}

}  // namespace
