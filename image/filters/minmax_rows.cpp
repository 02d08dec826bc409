// Rows of the small-window minimum and maximum (see minmax_rows.h). The fold
// down the window's rows comes first, then the fold along the row: a window
// cut at the row's ends folds in the fold's identity (the largest word for a
// minimum, the smallest for a maximum) in place of the missing columns.
#include "image/filters/minmax_rows.h"

#include <limits>

#include "image/core/prefetch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "image/core/vector_ext.h"
#define VELMORA_MINMAX_VECTOR 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_ROWS_INLINE __attribute__((always_inline)) inline
#else
#define VELMORA_ROWS_INLINE inline
#endif
// The row buffers' loops vectorise at -O3 (GCC's -O2 leaves them scalar).
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_ROWS_O3 __attribute__((optimize("O3")))
#else
#define VELMORA_ROWS_O3
#endif

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_MinMaxRowPair RowPair;

template <bool Max>
constexpr Sample kIdentity = Max ? std::numeric_limits<Sample>::min() : std::numeric_limits<Sample>::max();

template <bool Max>
VELMORA_ROWS_INLINE Sample Pick(Sample a, Sample b) {
  return Max ? (b > a ? b : a) : (b < a ? b : a);
}

constexpr int32_t kChunk = 256;  // columns a time through the row buffers (in the first level cache)

// The plain form (processors without AVX2, 32-bit samples), a chunk of
// columns at a time: the folds down the rows into two small row buffers, then
// along them.
template <bool Max, int A, int B>
VELMORA_ROWS_O3 void PlainRows(const RowPair& p) {
  constexpr Sample id = kIdentity<Max>;
  Sample v0[kChunk + 2 * A], v1[kChunk + 2 * A];
  const Sample* __restrict s0 = p.shared[0];
  const Sample* __restrict s1 = p.shared[1];
  const Sample* __restrict s2 = p.shared[B == 2 ? 2 : 0];
  const Sample* __restrict s3 = p.shared[B == 2 ? 3 : 1];
  const Sample* __restrict top = p.top;
  const Sample* __restrict bottom = p.bottom;
  const Sample start = p.start;
  const int32_t w = p.width;
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t n = w - x0 > kChunk ? kChunk : w - x0;
    for (const Sample* up : p.upcoming) Velmora_VIB_Prefetch(up ? up + x0 : nullptr, size_t(n));
    // Buffer entry j holds column x0 - A + j.
    const int32_t off = x0 - A;
    const int32_t jlo = off < 0 ? -off : 0, jhi = x0 + n + A < w ? n + 2 * A : w - off;
    for (int32_t j = 0; j < jlo; ++j) v0[j] = v1[j] = id;
    for (int32_t j = jlo; j < jhi; ++j) {
      Sample s = Pick<Max>(Pick<Max>(start, s0[off + j]), s1[off + j]);
      if (B == 2) s = Pick<Max>(Pick<Max>(s, s2[off + j]), s3[off + j]);
      v0[j] = Pick<Max>(s, top[off + j]);
      v1[j] = Pick<Max>(s, bottom[off + j]);
    }
    for (int32_t j = jhi; j < n + 2 * A; ++j) v0[j] = v1[j] = id;
    Sample* __restrict o0 = p.out0 + x0;
    for (int32_t j = 0; j < n; ++j) {
      Sample m = Pick<Max>(Pick<Max>(v0[j], v0[j + 1]), v0[j + 2]);
      if (A == 2) m = Pick<Max>(Pick<Max>(m, v0[j + 3]), v0[j + 4]);
      o0[j] = m;
    }
    if (!p.out1) continue;
    Sample* __restrict o1 = p.out1 + x0;
    for (int32_t j = 0; j < n; ++j) {
      Sample m = Pick<Max>(Pick<Max>(v1[j], v1[j + 1]), v1[j + 2]);
      if (A == 2) m = Pick<Max>(Pick<Max>(m, v1[j + 3]), v1[j + 4]);
      o1[j] = m;
    }
  }
}

#if defined(VELMORA_MINMAX_VECTOR)

// Four samples at a time with AVX2, eight with AVX-512: the folds along the
// row from the neighbouring blocks by lane shifts, no row buffers.
VELMORA_LANES_UNIT(AVX2, 32, "avx2");
VELMORA_LANES_UNIT(AVX512, 64, "avx512f");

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

template <typename U, bool Max, int A, int B>
VELMORA_ROWS_INLINE void VectorRows(const RowPair& p) {
  typedef Velmora_Lanes<Sample, U::kBytes> V;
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

int ProcessorForm() {
  if (sizeof(Sample) != 8) return 0;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") ? 2 : (__builtin_cpu_supports("avx2") ? 1 : 0);
}

#else

int ProcessorForm() { return 0; }

#endif

int gWidest = 2;

int Form() {
  static const int processor = ProcessorForm();
  return processor < gWidest ? processor : gWidest;
}

template <bool Max, int A, int B>
void RunForm(const RowPair& p) {
#if defined(VELMORA_MINMAX_VECTOR)
  switch (Form()) {
    case 2:
      AVX512::Run<VectorRows<AVX512, Max, A, B>>(p);
      return;
    case 1:
      AVX2::Run<VectorRows<AVX2, Max, A, B>>(p);
      return;
    default:
      break;
  }
#endif
  PlainRows<Max, A, B>(p);
}

template <bool Max>
void RunReach(const RowPair& p) {
  if (p.a == 1) {
    if (p.b == 1) RunForm<Max, 1, 1>(p);
    else RunForm<Max, 1, 2>(p);
  } else {
    if (p.b == 1) RunForm<Max, 2, 1>(p);
    else RunForm<Max, 2, 2>(p);
  }
}

}  // namespace

void Velmora_VIB_MinMaxRows(const Velmora_VIB_MinMaxRowPair& pair) {
  if (pair.maximum) RunReach<true>(pair);
  else RunReach<false>(pair);
}

int Velmora_VIB_MinMaxRowsForm(int widest) {
  gWidest = widest;
  return Form();
}
