// Medians of the 3 x 3 and 5 x 5 windows, computed for eight neighbouring
// pixels at a time with min / max selection instead of the sliding list. The
// result is the exact median of the clamped window, the same value the list
// gives; only compare and select operations touch the samples.
//
// Both work on blocks of a row: the window's rows are copied with the edge
// columns repeated, each column of the block is sorted once (shared by the
// pixels whose window holds it), and every pixel's median is selected from its
// sorted columns:
//  - 3 x 3: median of (max of the column minima, median of the column medians,
//    min of the column maxima);
//  - 5 x 5: neighbouring sorted columns are merged in pairs (each merge serves
//    two pixels), then the 13th value of pair ∪ pair ∪ column is selected.
// Selection uses: the k-th smallest of two sorted lists a, b is the minimum over
// i of max(a[i - 1], b[k - i - 1]) (i values taken from a, the rest from b).
#include <algorithm>
#include <cstring>

#include "image/rank.h"
#include "image/simd.h"


typedef Velmora_VIB_Sample Sample;

namespace {

constexpr int kLanes = 8;
constexpr int kBlock = 128;                // pixels per block (a multiple of kLanes)
constexpr int kColumns = kBlock + 2 * kLanes;  // padded columns of a block
typedef Sample V __attribute__((vector_size(kLanes * sizeof(Sample))));

inline V Load(const Sample* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(Sample* p, V v) { std::memcpy(p, &v, sizeof v); }

inline V Min(V a, V b) {
#if defined(__clang__)
  const V m = a < b;
  return (a & m) | (b & ~m);
#else
  return a < b ? a : b;
#endif
}
inline V Max(V a, V b) {
#if defined(__clang__)
  const V m = a > b;
  return (a & m) | (b & ~m);
#else
  return a > b ? a : b;
#endif
}
// Orders a pair: a gets the smaller value.
inline void Order(V& a, V& b) {
  const V low = Min(a, b);
  b = Max(a, b);
  a = low;
}
inline V Median3(V a, V b, V c) { return Max(Min(a, b), Min(Max(a, b), c)); }

// Value of 0-based rank k in the union of sorted a (na values) and b (nb values).
template <int NA, int NB>
inline V Rank(const V* a, const V* b, int k) {
  const int lo = std::max(0, k + 1 - NB), hi = std::min(NA, k + 1);
  V best{};
#pragma GCC unroll 16
  for (int i = lo; i <= hi; ++i) {
    V t;
    if (i == 0)
      t = b[k];
    else if (i == k + 1)
      t = a[i - 1];
    else
      t = Max(a[i - 1], b[k - i]);
    best = i == lo ? t : Min(best, t);
  }
  return best;
}

// Copies the columns x0 - pad .. x0 - pad + kColumns - 1 of a row, edges repeated.
inline void PadRow(const Sample* row, int32_t width, int32_t x0, int32_t pad, Sample* out) {
  const int32_t first = x0 - pad;
  if (first >= 0 && first + kColumns <= width) {
    std::memcpy(out, row + first, kColumns * sizeof(Sample));
    return;
  }
  for (int32_t j = 0; j < kColumns; ++j) out[j] = row[std::clamp(first + j, 0, width - 1)];
}

inline void StoreLanes(Sample* out, V v, int32_t count) {
  if (count >= kLanes)
    Store(out, v);
  else
    std::memcpy(out, &v, size_t(count) * sizeof(Sample));
}

VELMORA_VECTOR_CLONES
void Median3x3Row(const Sample* const rows[3], Sample* out, int32_t width) {
  alignas(64) Sample in[3][kColumns];
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    for (int k = 0; k < 3; ++k) PadRow(rows[k], width, x0, 1, in[k]);
    // Sort every column: in[0] <= in[1] <= in[2].
    for (int j = 0; j < kColumns; j += kLanes) {
      V a = Load(in[0] + j), b = Load(in[1] + j), c = Load(in[2] + j);
      Order(a, b);
      Order(b, c);
      Order(a, b);
      Store(in[0] + j, a);
      Store(in[1] + j, b);
      Store(in[2] + j, c);
    }
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += kLanes) {
      const V low = Max(Max(Load(in[0] + i), Load(in[0] + i + 1)), Load(in[0] + i + 2));
      const V mid = Median3(Load(in[1] + i), Load(in[1] + i + 1), Load(in[1] + i + 2));
      const V high = Min(Min(Load(in[2] + i), Load(in[2] + i + 1)), Load(in[2] + i + 2));
      StoreLanes(out + x0 + i, Median3(low, mid, high), count - i);
    }
  }
}

VELMORA_VECTOR_CLONES
void Median5x5Row(const Sample* const rows[5], Sample* out, int32_t width) {
  alignas(64) Sample col[5][kColumns];      // sorted columns
  alignas(64) Sample pair[10][kColumns];    // pair[.][j]: columns j and j + 1 merged
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    for (int k = 0; k < 5; ++k) PadRow(rows[k], width, x0, 2, col[k]);
    for (int j = 0; j < kColumns; j += kLanes) {
      V v[5];
      for (int k = 0; k < 5; ++k) v[k] = Load(col[k] + j);
      Order(v[0], v[3]);
      Order(v[1], v[4]);
      Order(v[0], v[2]);
      Order(v[1], v[3]);
      Order(v[0], v[1]);
      Order(v[2], v[4]);
      Order(v[1], v[2]);
      Order(v[3], v[4]);
      Order(v[2], v[3]);
      for (int k = 0; k < 5; ++k) Store(col[k] + j, v[k]);
    }
    for (int j = 0; j < kColumns - kLanes; j += kLanes) {
      V a[5], b[5];
      for (int k = 0; k < 5; ++k) {
        a[k] = Load(col[k] + j);
        b[k] = Load(col[k] + j + 1);
      }
#pragma GCC unroll 10
      for (int k = 0; k < 10; ++k) Store(pair[k] + j, Rank<5, 5>(a, b, k));
    }
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += kLanes) {
      // Pixel i: columns i .. i + 4 = pair i, pair i + 2, column i + 4.
      V p[10], q[10], e[5], pq[13];
      for (int k = 0; k < 10; ++k) {
        p[k] = Load(pair[k] + i);
        q[k] = Load(pair[k] + i + 2);
      }
      for (int k = 0; k < 5; ++k) e[k] = Load(col[k] + i + 4);
      // The 13th of p ∪ q ∪ e needs ranks 7 .. 12 of p ∪ q.
#pragma GCC unroll 6
      for (int k = 7; k <= 12; ++k) pq[k] = Rank<10, 10>(p, q, k);
      StoreLanes(out + x0 + i, Rank<5, 13>(e, pq, 12), count - i);
    }
  }
}

}  // namespace

void Velmora_VIB_MedianSmallRow(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                int32_t radius, int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  if (radius <= 0) {
    std::memcpy(out, row(y), size_t(width) * sizeof(Sample));
  } else if (radius == 1) {
    const Sample* rows[3] = {row(y - 1), row(y), row(y + 1)};
    Median3x3Row(rows, out, width);
  } else {
    const Sample* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
    Median5x5Row(rows, out, width);
  }
}
