// The median of the 5 x 5 window, computed for eight neighbouring pixels at a
// time with min / max selection instead of the sliding list (the 3 x 3 window
// has its own rows in rank_median_3x3.cpp). The result is the exact median of
// the clamped window, the same value the list gives; only compare and select
// operations touch the samples.
//
// It works on blocks of a row: the window's rows are copied with the edge
// columns repeated, each column of the block is sorted once (shared by the
// pixels whose window holds it), neighbouring sorted columns are merged in
// pairs (each merge serves two pixels), then the 13th value of
// pair ∪ pair ∪ column is selected for every pixel. When every sample of the
// block fits 32 bits (always at the working depth), the samples are narrowed
// to 32-bit lanes, twice as many per vector.
// Selection uses: the k-th smallest of two sorted lists a, b is the minimum over
// i of max(a[i - 1], b[k - i - 1]) (i values taken from a, the rest from b).
#include <algorithm>
#include <cstring>

#include "image/core/simd.h"
#include "image/rank/rank.h"
#include "image/rank/rank_median_lanes.h"

typedef Velmora_VIB_Sample Sample;

namespace {

constexpr int kBlock = 128;  // pixels per block (a multiple of the lane count)
constexpr int kBytes = 64;   // bytes per vector
typedef int32_t Narrow __attribute__((vector_size(kBytes)));
typedef Sample Wide __attribute__((vector_size(8 * sizeof(Sample))));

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

template <typename T, typename V>
VELMORA_INLINE bool Median5x5Row(const Sample* const rows[5], Sample* out, int32_t width) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  alignas(64) T col[5][C];    // sorted columns
  alignas(64) T pair[10][C];  // pair[.][j]: columns j and j + 1 merged
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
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
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      // Pixel i: columns i .. i + 4 = pair i, pair i + 2, column i + 4.
      V p[10], q[10], e[5], pq[13];
      for (int k = 0; k < 10; ++k) {
        p[k] = Velmora_LanesLoad<V>(pair[k] + i);
        q[k] = Velmora_LanesLoad<V>(pair[k] + i + 2);
      }
      for (int k = 0; k < 5; ++k) e[k] = Velmora_LanesLoad<V>(col[k] + i + 4);
        // The 13th of p ∪ q ∪ e needs ranks 7 .. 12 of p ∪ q.
#pragma GCC unroll 6
      for (int k = 7; k <= 12; ++k) pq[k] = Rank<10, 10>(p, q, k);
      StoreLanes<T>(out + x0 + i, Rank<5, 13>(e, pq, 12), count - i);
    }
  }
  return true;
}

VELMORA_VECTOR_CLONES
bool Row5x5Narrow(const Sample* const* rows, Sample* out, int32_t width) {
  return Median5x5Row<int32_t, Narrow>(rows, out, width);
}

VELMORA_VECTOR_CLONES
void Row5x5Wide(const Sample* const* rows, Sample* out, int32_t width) { Median5x5Row<Sample, Wide>(rows, out, width); }

}  // namespace

void Velmora_VIB_MedianSmallRow(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                int32_t radius, int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  if (radius <= 0) {
    std::memcpy(out, row(y), size_t(width) * sizeof(Sample));
    return;
  }
  if (radius == 1) {
    Velmora_VIB_MedianSmallRows(src, dst, width, height, stride, y, 1);
    return;
  }
  const Sample* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
  if (!Row5x5Narrow(rows, out, width)) Row5x5Wide(rows, out, width);
}
