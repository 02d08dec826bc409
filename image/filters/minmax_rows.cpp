// Rows of the small-window minimum and maximum (see minmax_rows.h). The fold
// down the window's rows comes first, then the fold along the row: a window
// cut at the row's ends folds in the fold's identity (the largest word for a
// minimum, the smallest for a maximum) in place of the missing columns.
#include "image/filters/minmax_rows.h"

#include <limits>

#include "image/core/prefetch.h"
#include "image/core/simd_level.h"
#include "image/filters/minmax_rows_lanes.h"

// The row buffers' loops vectorise at -O3 (GCC's -O2 leaves them scalar).
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_ROWS_O3 __attribute__((optimize("O3")))
#else
#define VELMORA_ROWS_O3
#endif

namespace {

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

template <bool Max, int A, int B>
void RunForm(const RowPair& p) {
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
#if defined(VELMORA_SIMD_SETS_X64)
  typedef void (*Rows)(const Velmora_VIB_MinMaxRowPair&);
  if (sizeof(Sample) == 8) {
    if (Rows rows = Velmora_Simd_Pick<Rows>(nullptr, Velmora_VIB_MinMaxRowsAVX2, Velmora_VIB_MinMaxRowsAVX512))
      return rows(pair);
  }
#endif
  if (pair.maximum) RunReach<true>(pair);
  else RunReach<false>(pair);
}
