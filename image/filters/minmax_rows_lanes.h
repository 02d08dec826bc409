// The vector rows of the small-window minimum and maximum (minmax_rows.h),
// one body compiled for each instruction set as a whole:
// minmax_rows_avx2.cpp (four samples at a time), minmax_rows_avx512.cpp
// (eight). The folds along the row come from the neighbouring blocks by lane
// shifts, no row buffers. Each file has its own copy of the body.
#pragma once

#include <limits>

#include "image/core/vector_ext.h"
#include "image/filters/minmax_rows.h"

#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS_X64)
// The rows of p with 64-bit samples at each width.
void Velmora_VIB_MinMaxRowsAVX2(const Velmora_VIB_MinMaxRowPair& p);
void Velmora_VIB_MinMaxRowsAVX512(const Velmora_VIB_MinMaxRowPair& p);
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_ROWS_INLINE __attribute__((always_inline)) inline
#else
#define VELMORA_ROWS_INLINE inline
#endif

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_MinMaxRowPair RowPair;

template <bool Max>
constexpr Sample kIdentity = Max ? std::numeric_limits<Sample>::min() : std::numeric_limits<Sample>::max();

// The window's rows of a pair: shared[0 .. 3], top, bottom.
struct PairRows {
  const Sample* r[6];
};

template <bool Max, typename V>
VELMORA_ROWS_INLINE V PickLanes(V a, V b) {
  return Max ? Velmora_LanesMax(a, b) : Velmora_LanesMin(a, b);
}

// Block x .. x + kLanes - 1 of a row, lanes past the row's end the identity
// (Full: the block lies inside the row).
template <bool Max, bool Full, typename V>
VELMORA_ROWS_INLINE V LoadBlock(const Sample* row, int32_t x, int32_t w) {
  constexpr int32_t kLanes = kVelmora_LaneCount<V>;
  if (Full || w - x >= kLanes) return Velmora_LanesLoad<V>(row + x);
  Sample t[kLanes];
  for (int32_t i = 0; i < kLanes; ++i) t[i] = i < w - x ? row[x + i] : kIdentity<Max>;
  return Velmora_LanesLoad<V>(t);
}

template <bool Full, typename V>
VELMORA_ROWS_INLINE void StoreBlock(Sample* row, int32_t x, int32_t w, V v) {
  if (Full || w - x >= kVelmora_LaneCount<V>) {
    Velmora_LanesStore(row + x, v);
    return;
  }
  Sample t[kVelmora_LaneCount<V>];
  Velmora_LanesStore(t, v);
  for (int32_t i = 0; i < w - x; ++i) row[x + i] = t[i];
}

// The folds down the window's rows of block x of both output rows; Full when
// the block lies inside the row.
template <bool Max, int B, bool Full, typename V>
VELMORA_ROWS_INLINE void Down(const PairRows& rows, int32_t x, int32_t w, V start, V& d0, V& d1) {
  const Sample* const* r = rows.r;
  V s = PickLanes<Max>(PickLanes<Max>(start, LoadBlock<Max, Full, V>(r[0], x, w)), LoadBlock<Max, Full, V>(r[1], x, w));
  if (B == 2)
    s = PickLanes<Max>(PickLanes<Max>(s, LoadBlock<Max, Full, V>(r[2], x, w)), LoadBlock<Max, Full, V>(r[3], x, w));
  d0 = PickLanes<Max>(s, LoadBlock<Max, Full, V>(r[4], x, w));
  d1 = PickLanes<Max>(s, LoadBlock<Max, Full, V>(r[5], x, w));
}

// The fold along the row of block `cur` between `prev` and `next`. For A = 2,
// q holds the folds of neighbouring pairs (column x with x + 1) of the
// previous block and takes this block's.
template <bool Max, int A, typename V>
VELMORA_ROWS_INLINE V Along(V prev, V cur, V next, V& q) {
  constexpr int kLanes = kVelmora_LaneCount<V>;
  if (A == 1)
    return PickLanes<Max>(PickLanes<Max>(Velmora_LanesWindow<kLanes - 1>(prev, cur), cur),
                          Velmora_LanesWindow<1>(cur, next));
  const V pairs = PickLanes<Max>(cur, Velmora_LanesWindow<1>(cur, next));
  const V m = PickLanes<Max>(PickLanes<Max>(Velmora_LanesWindow<kLanes - 2>(q, pairs), pairs),
                             Velmora_LanesWindow<2>(cur, next));
  q = pairs;
  return m;
}

// The state of a pair of output rows across the blocks.
template <typename V>
struct Blocks {
  V prev0, prev1, cur0, cur1, q0, q1;
};

// Block x of both output rows, block x + kLanes read (Full: inside the row).
template <bool Max, int A, int B, bool Full, typename V>
VELMORA_ROWS_INLINE void Step(const PairRows& rows, Sample* o0, Sample* o1, int32_t x, int32_t w, V start,
                              Blocks<V>& k) {
  constexpr int32_t kLanes = kVelmora_LaneCount<V>;
  const V id = Velmora_LanesSplat<V>(kIdentity<Max>);
  V next0 = id, next1 = id;
  if (Full || x + kLanes < w) Down<Max, B, Full>(rows, x + kLanes, w, start, next0, next1);
  StoreBlock<Full>(o0, x, w, Along<Max, A>(k.prev0, k.cur0, next0, k.q0));
  if (o1) StoreBlock<Full>(o1, x, w, Along<Max, A>(k.prev1, k.cur1, next1, k.q1));
  k.prev0 = k.cur0;
  k.prev1 = k.cur1;
  k.cur0 = next0;
  k.cur1 = next1;
}

template <int Bytes, bool Max, int A, int B>
VELMORA_ROWS_INLINE void VectorRows(const RowPair& p) {
  typedef Velmora_Lanes<Sample, Bytes> V;
  constexpr int32_t kLanes = kVelmora_LaneCount<V>;
  const int32_t w = p.width;
  const PairRows rows{{p.shared[0], p.shared[1], p.shared[2], p.shared[3], p.top, p.bottom}};
  Sample* const o0 = p.out0;
  Sample* const o1 = p.out1;
  const Sample* const up0 = p.upcoming[0];
  const Sample* const up1 = p.upcoming[1];
  const V id = Velmora_LanesSplat<V>(kIdentity<Max>), start = Velmora_LanesSplat<V>(p.start);
  Blocks<V> k;
  Down<Max, B, false>(rows, 0, w, start, k.cur0, k.cur1);
  k.prev0 = k.prev1 = id;
  // Pairs ending at column 0: only column 0 is inside.
  k.q0 = Velmora_LanesWindow<1>(id, k.cur0);
  k.q1 = Velmora_LanesWindow<1>(id, k.cur1);
  int32_t x = 0;
  // A line of each upcoming row per eight columns.
  for (; x + 8 + kLanes <= w; x += 8) {
    if (up0) __builtin_prefetch(up0 + x, 0, 3);
    if (up1) __builtin_prefetch(up1 + x, 0, 3);
    for (int32_t i = 0; i < 8; i += kLanes) Step<Max, A, B, true>(rows, o0, o1, x + i, w, start, k);
  }
  for (; x < w; x += kLanes) Step<Max, A, B, false>(rows, o0, o1, x, w, start, k);
}

// The rows of p at Bytes bytes a vector.
template <int Bytes>
VELMORA_ROWS_INLINE void VectorRowsOfReach(const RowPair& p) {
  if (p.maximum) {
    if (p.a == 1) p.b == 1 ? VectorRows<Bytes, true, 1, 1>(p) : VectorRows<Bytes, true, 1, 2>(p);
    else p.b == 1 ? VectorRows<Bytes, true, 2, 1>(p) : VectorRows<Bytes, true, 2, 2>(p);
  } else {
    if (p.a == 1) p.b == 1 ? VectorRows<Bytes, false, 1, 1>(p) : VectorRows<Bytes, false, 1, 2>(p);
    else p.b == 1 ? VectorRows<Bytes, false, 2, 1>(p) : VectorRows<Bytes, false, 2, 2>(p);
  }
}

}  // namespace
