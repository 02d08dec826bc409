// Medians of the 3 x 3 and 5 x 5 windows, computed for eight neighbouring
// pixels at a time with min / max selection instead of the sliding list. The
// result is the exact median of the clamped window, the same value the list
// gives; only compare and select operations touch the samples.
//
// Both work on blocks of a row: the window's rows are copied with the edge
// columns repeated (the 3 x 3 row pairs read blocks clear of the row ends in
// place), each column of the block is sorted once (shared by the pixels whose
// window holds it), and every pixel's median is selected from its sorted
// columns:
//  - 3 x 3: median of (max of the column minima, median of the column medians,
//    min of the column maxima);
//  - 5 x 5: neighbouring sorted columns are merged in pairs (each merge serves
//    two pixels), then the 13th value of pair ∪ pair ∪ column is selected.
// When every sample of the band fits 32 bits (always at the working depth),
// the samples are narrowed to 32-bit lanes, twice as many per vector.
// Selection uses: the k-th smallest of two sorted lists a, b is the minimum over
// i of max(a[i - 1], b[k - i - 1]) (i values taken from a, the rest from b).
#include <algorithm>
#include <cstring>

#include "image/core/prefetch.h"
#include "image/core/simd.h"
#include "image/rank/rank.h"

typedef Velmora_VIB_Sample Sample;

// Helpers are inlined into each processor variant below, so that they are
// compiled for its vector unit.
#define VELMORA_INLINE __attribute__((always_inline)) inline

namespace {

constexpr int kBlock = 128;  // pixels per block (a multiple of the lane count)
constexpr int kBytes = 64;   // bytes per vector
typedef int32_t Narrow __attribute__((vector_size(kBytes)));
typedef Sample Wide __attribute__((vector_size(8 * sizeof(Sample))));
typedef Sample NarrowSamples __attribute__((vector_size(16 * sizeof(Sample))));

// The samples of a vector's lanes, as a vector.
template <typename V>
struct AsSamples;
template <>
struct AsSamples<Narrow> {
  typedef NarrowSamples Type;
};
template <>
struct AsSamples<Wide> {
  typedef Wide Type;
};

// Lane type T, vector type V with Lanes lanes, padded block columns.
template <typename T, typename V>
struct Kind {
  static constexpr int kLanes = int(sizeof(V) / sizeof(T));
  static constexpr int kColumns = kBlock + 2 * kLanes;
};

template <typename V, typename T>
VELMORA_INLINE V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
VELMORA_INLINE void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename V>
VELMORA_INLINE V Min(V a, V b) {
#if defined(__clang__)
  const V m = a < b;
  return (a & m) | (b & ~m);
#else
  return a < b ? a : b;
#endif
}
template <typename V>
VELMORA_INLINE V Max(V a, V b) {
#if defined(__clang__)
  const V m = a > b;
  return (a & m) | (b & ~m);
#else
  return a > b ? a : b;
#endif
}
// Orders a pair: a gets the smaller value.
template <typename V>
VELMORA_INLINE void Order(V& a, V& b) {
  const V low = Min(a, b);
  b = Max(a, b);
  a = low;
}
template <typename V>
VELMORA_INLINE V Median3(V a, V b, V c) {
  return Max(Min(a, b), Min(Max(a, b), c));
}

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
    else t = Max(a[i - 1], b[k - i]);
    best = i == lo ? t : Min(best, t);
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
  Store(lanes, v);
  const int32_t n = std::min<int32_t>(count, int32_t(sizeof(V) / sizeof(T)));
  for (int32_t i = 0; i < n; ++i) out[i] = Sample(lanes[i]);
}

// Each row function returns false, without writing the block, at the first
// block whose samples do not fit T.
template <typename T, typename V>
VELMORA_INLINE bool Median3x3Row(const Sample* const rows[3], Sample* out, int32_t width) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  alignas(64) T in[3][C];
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    bool fits = true;
    for (int k = 0; k < 3; ++k) fits &= PadRow(rows[k], width, x0, 1, C, in[k]);
    if (!fits) return false;
    // Sort every column: in[0] <= in[1] <= in[2].
    for (int j = 0; j < C; j += L) {
      V a = Load<V>(in[0] + j), b = Load<V>(in[1] + j), c = Load<V>(in[2] + j);
      Order(a, b);
      Order(b, c);
      Order(a, b);
      Store(in[0] + j, a);
      Store(in[1] + j, b);
      Store(in[2] + j, c);
    }
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      const V low = Max(Max(Load<V>(in[0] + i), Load<V>(in[0] + i + 1)), Load<V>(in[0] + i + 2));
      const V mid = Median3(Load<V>(in[1] + i), Load<V>(in[1] + i + 1), Load<V>(in[1] + i + 2));
      const V high = Min(Min(Load<V>(in[2] + i), Load<V>(in[2] + i + 1)), Load<V>(in[2] + i + 2));
      StoreLanes<T>(out + x0 + i, Median3(low, mid, high), count - i);
    }
  }
  return true;
}

// Rows y and y + 1 of the 3 x 3 median: their windows share rows y and y + 1,
// so that pair is ordered once per column and each output row's sorted
// column adds its own third row (y - 1 or y + 2) to it. Blocks clear of the
// row ends are read straight from the rows, the others through padded copies.
template <typename T, typename V>
VELMORA_INLINE bool Median3x3Pair(const Sample* const rows[6], Sample* out0, Sample* out1, int32_t width) {
  constexpr int L = Kind<T, V>::kLanes, C = Kind<T, V>::kColumns;
  typedef typename AsSamples<V>::Type S;
  alignas(64) T in[4][C];
  alignas(64) T up[3][C];    // sorted columns of rows y - 1 .. y + 1
  alignas(64) T down[3][C];  // sorted columns of rows y .. y + 2
  // Orders the columns j .. j + L - 1 of the four rows.
  auto sort = [&](int j, V p, V a, V b, V t) {
    const V lo = Min(a, b), hi = Max(a, b);
    Store(up[0] + j, Min(p, lo));
    Store(up[1] + j, Max(lo, Min(p, hi)));
    Store(up[2] + j, Max(p, hi));
    Store(down[0] + j, Min(t, lo));
    Store(down[1] + j, Max(lo, Min(t, hi)));
    Store(down[2] + j, Max(t, hi));
  };
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    const int32_t first = x0 - 1;
    // The next block's outputs, and this block's columns of the rows the next
    // pair adds.
    if (x0 + 2 * kBlock <= width) {
      Velmora_VIB_Prefetch(out0 + x0 + kBlock, kBlock, true);
      Velmora_VIB_Prefetch(out1 + x0 + kBlock, kBlock, true);
    }
    const size_t ahead = size_t(std::min<int32_t>(C, width - x0));
    Velmora_VIB_Prefetch(rows[4] ? rows[4] + x0 : nullptr, ahead);
    Velmora_VIB_Prefetch(rows[5] ? rows[5] + x0 : nullptr, ahead);
    if (first >= 0 && first + C <= width) {
      S low{}, high{};
      for (int j = 0; j < C; j += L) {
        S v[4];
        for (int k = 0; k < 4; ++k) {
          v[k] = Load<S>(rows[k] + first + j);
          low = Min(low, v[k]);
          high = Max(high, v[k]);
        }
        sort(j, __builtin_convertvector(v[0], V), __builtin_convertvector(v[1], V), __builtin_convertvector(v[2], V),
             __builtin_convertvector(v[3], V));
      }
      if constexpr (sizeof(T) < sizeof(Sample)) {
        bool fits = true;
        for (int k = 0; k < L; ++k) fits &= Sample(T(low[k])) == low[k] && Sample(T(high[k])) == high[k];
        if (!fits) return false;
      }
    } else {
      bool fits = true;
      for (int k = 0; k < 4; ++k) fits &= PadRow(rows[k], width, x0, 1, C, in[k]);
      if (!fits) return false;
      for (int j = 0; j < C; j += L)
        sort(j, Load<V>(in[0] + j), Load<V>(in[1] + j), Load<V>(in[2] + j), Load<V>(in[3] + j));
    }
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      for (int r = 0; r < 2; ++r) {
        const T(*in3)[C] = r == 0 ? up : down;
        const V low = Max(Max(Load<V>(in3[0] + i), Load<V>(in3[0] + i + 1)), Load<V>(in3[0] + i + 2));
        const V mid = Median3(Load<V>(in3[1] + i), Load<V>(in3[1] + i + 1), Load<V>(in3[1] + i + 2));
        const V high = Min(Min(Load<V>(in3[2] + i), Load<V>(in3[2] + i + 1)), Load<V>(in3[2] + i + 2));
        Sample* out = (r == 0 ? out0 : out1) + x0 + i;
        if (count - i >= L) Store(out, __builtin_convertvector(Median3(low, mid, high), S));
        else StoreLanes<T>(out, Median3(low, mid, high), count - i);
      }
    }
  }
  return true;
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
      for (int k = 0; k < 5; ++k) v[k] = Load<V>(col[k] + j);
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
    for (int j = 0; j < C - L; j += L) {
      V a[5], b[5];
      for (int k = 0; k < 5; ++k) {
        a[k] = Load<V>(col[k] + j);
        b[k] = Load<V>(col[k] + j + 1);
      }
#pragma GCC unroll 10
      for (int k = 0; k < 10; ++k) Store(pair[k] + j, Rank<5, 5>(a, b, k));
    }
    const int32_t count = std::min<int32_t>(kBlock, width - x0);
    for (int32_t i = 0; i < count; i += L) {
      // Pixel i: columns i .. i + 4 = pair i, pair i + 2, column i + 4.
      V p[10], q[10], e[5], pq[13];
      for (int k = 0; k < 10; ++k) {
        p[k] = Load<V>(pair[k] + i);
        q[k] = Load<V>(pair[k] + i + 2);
      }
      for (int k = 0; k < 5; ++k) e[k] = Load<V>(col[k] + i + 4);
        // The 13th of p ∪ q ∪ e needs ranks 7 .. 12 of p ∪ q.
#pragma GCC unroll 6
      for (int k = 7; k <= 12; ++k) pq[k] = Rank<10, 10>(p, q, k);
      StoreLanes<T>(out + x0 + i, Rank<5, 13>(e, pq, 12), count - i);
    }
  }
  return true;
}

// One row of the small median in lanes of T; false when a sample does not fit T.
template <typename T, typename V>
VELMORA_INLINE bool SmallRow(const Sample* const* rows, Sample* out, int32_t width, int32_t radius) {
  return radius == 1 ? Median3x3Row<T, V>(rows, out, width) : Median5x5Row<T, V>(rows, out, width);
}

VELMORA_VECTOR_CLONES
bool SmallRowNarrow(const Sample* const* rows, Sample* out, int32_t width, int32_t radius) {
  return SmallRow<int32_t, Narrow>(rows, out, width, radius);
}

VELMORA_VECTOR_CLONES
void SmallRowWide(const Sample* const* rows, Sample* out, int32_t width, int32_t radius) {
  SmallRow<Sample, Wide>(rows, out, width, radius);
}

VELMORA_VECTOR_CLONES
bool PairNarrow(const Sample* const* rows, Sample* out0, Sample* out1, int32_t width) {
  return Median3x3Pair<int32_t, Narrow>(rows, out0, out1, width);
}

VELMORA_VECTOR_CLONES
void PairWide(const Sample* const* rows, Sample* out0, Sample* out1, int32_t width) {
  Median3x3Pair<Sample, Wide>(rows, out0, out1, width);
}

}  // namespace

void Velmora_VIB_MedianSmallRow(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                int32_t radius, int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  if (radius <= 0) {
    std::memcpy(out, row(y), size_t(width) * sizeof(Sample));
    return;
  }
  const Sample* rows[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
  const Sample* const* window = radius == 1 ? rows + 1 : rows;
  if (!SmallRowNarrow(window, out, width, radius)) SmallRowWide(window, out, width, radius);
}

void Velmora_VIB_MedianSmallRowPair(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                    int32_t y) {
  auto row = [&](int32_t r) { return src + size_t(uint32_t(std::clamp(r, 0, height - 1))) * size_t(uint32_t(stride)); };
  Sample* out0 = dst + size_t(uint32_t(y)) * size_t(uint32_t(stride));
  Sample* out1 = out0 + size_t(uint32_t(stride));
  // Rows y - 1 .. y + 2, then the two the next pair adds (null past the end).
  const Sample* rows[6] = {row(y - 1), row(y), row(y + 1), row(y + 2), nullptr, nullptr};
  if (y + 4 < height) {
    rows[4] = row(y + 3);
    rows[5] = row(y + 4);
  }
  if (!PairNarrow(rows, out0, out1, width)) PairWide(rows, out0, out1, width);
}
