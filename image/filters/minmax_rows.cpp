// Rows of the small-window minimum and maximum (see minmax_rows.h). The fold
// down the window's rows comes first, then the fold along the row: a window
// cut at the row's ends folds in the fold's identity (the largest word for a
// minimum, the smallest for a maximum) in place of the missing columns.
#include "image/filters/minmax_rows.h"

#include <limits>

#include "image/core/prefetch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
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

// The window's rows of a pair: shared[0 .. 3], top, bottom.
struct PairRows {
  const Sample* r[6];
};

// Four samples at a time with AVX2, as the eight below: the folds along the
// row from the neighbouring blocks by lane shifts. AVX2 has no 64-bit minimum
// or maximum: a comparison picks.
#define VELMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

template <bool Max>
VELMORA_AVX2 __m256i Pick256(__m256i a, __m256i b) {
  return _mm256_blendv_epi8(a, b, Max ? _mm256_cmpgt_epi64(b, a) : _mm256_cmpgt_epi64(a, b));
}

// Block x .. x + 3 of a row, lanes past the row's end the identity (Full: the
// block lies inside the row).
template <bool Max, bool Full>
VELMORA_AVX2 __m256i Load256(const Sample* row, int32_t x, int32_t w) {
  if (Full || w - x >= 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
  alignas(32) Sample t[4] = {kIdentity<Max>, kIdentity<Max>, kIdentity<Max>, kIdentity<Max>};
  for (int32_t i = 0; i < w - x; ++i) t[i] = row[x + i];
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

template <bool Full>
VELMORA_AVX2 void Store256(Sample* row, int32_t x, int32_t w, __m256i v) {
  if (Full || w - x >= 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), v);
    return;
  }
  alignas(32) Sample t[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
  for (int32_t i = 0; i < w - x; ++i) row[x + i] = t[i];
}

// Columns x - 2 and x - 1 of block cur (x) after block prev; x + 1 and x + 2
// before block next.
VELMORA_AVX2 __m256i Back2(__m256i prev, __m256i cur) { return _mm256_permute2x128_si256(prev, cur, 0x21); }
VELMORA_AVX2 __m256i Back1(__m256i prev, __m256i cur) { return _mm256_alignr_epi8(cur, Back2(prev, cur), 8); }
VELMORA_AVX2 __m256i Ahead2(__m256i cur, __m256i next) { return _mm256_permute2x128_si256(cur, next, 0x21); }
VELMORA_AVX2 __m256i Ahead1(__m256i cur, __m256i next) { return _mm256_alignr_epi8(Ahead2(cur, next), cur, 8); }

template <bool Max, int B, bool Full>
VELMORA_AVX2 void Down256(const PairRows& rows, int32_t x, int32_t w, __m256i start, __m256i& d0, __m256i& d1) {
  const Sample* const* r = rows.r;
  __m256i s = Pick256<Max>(Pick256<Max>(start, Load256<Max, Full>(r[0], x, w)), Load256<Max, Full>(r[1], x, w));
  if (B == 2) s = Pick256<Max>(Pick256<Max>(s, Load256<Max, Full>(r[2], x, w)), Load256<Max, Full>(r[3], x, w));
  d0 = Pick256<Max>(s, Load256<Max, Full>(r[4], x, w));
  d1 = Pick256<Max>(s, Load256<Max, Full>(r[5], x, w));
}

template <bool Max, int A>
VELMORA_AVX2 __m256i Along256(__m256i prev, __m256i cur, __m256i next, __m256i& q) {
  if (A == 1) return Pick256<Max>(Pick256<Max>(Back1(prev, cur), cur), Ahead1(cur, next));
  const __m256i pairs = Pick256<Max>(cur, Ahead1(cur, next));
  const __m256i m = Pick256<Max>(Pick256<Max>(Back2(q, pairs), pairs), Ahead2(cur, next));
  q = pairs;
  return m;
}

struct Blocks256 {
  __m256i prev0, prev1, cur0, cur1, q0, q1;
};

template <bool Max, int A, int B, bool Full>
VELMORA_AVX2 void Step256(const PairRows& rows, Sample* o0, Sample* o1, int32_t x, int32_t w, __m256i start,
                          Blocks256& k) {
  const __m256i id = _mm256_set1_epi64x(kIdentity<Max>);
  __m256i next0 = id, next1 = id;
  if (Full || x + 4 < w) Down256<Max, B, Full>(rows, x + 4, w, start, next0, next1);
  Store256<Full>(o0, x, w, Along256<Max, A>(k.prev0, k.cur0, next0, k.q0));
  if (o1) Store256<Full>(o1, x, w, Along256<Max, A>(k.prev1, k.cur1, next1, k.q1));
  k.prev0 = k.cur0;
  k.prev1 = k.cur1;
  k.cur0 = next0;
  k.cur1 = next1;
}

template <bool Max, int A, int B>
__attribute__((target("avx2"))) void AVX2Rows(const RowPair& p) {
  const int32_t w = p.width;
  const PairRows rows{{p.shared[0], p.shared[1], p.shared[2], p.shared[3], p.top, p.bottom}};
  Sample* const o0 = p.out0;
  Sample* const o1 = p.out1;
  const Sample* const up0 = p.upcoming[0];
  const Sample* const up1 = p.upcoming[1];
  const __m256i id = _mm256_set1_epi64x(kIdentity<Max>), start = _mm256_set1_epi64x(p.start);
  Blocks256 k;
  Down256<Max, B, false>(rows, 0, w, start, k.cur0, k.cur1);
  k.prev0 = k.prev1 = id;
  // Pairs ending at column 0: only column 0 is inside.
  k.q0 = _mm256_blend_epi32(id, _mm256_permute4x64_epi64(k.cur0, 0), 0xC0);
  k.q1 = _mm256_blend_epi32(id, _mm256_permute4x64_epi64(k.cur1, 0), 0xC0);
  int32_t x = 0;
  for (; x + 12 <= w; x += 8) {
    if (up0) _mm_prefetch(reinterpret_cast<const char*>(up0 + x), _MM_HINT_T0);
    if (up1) _mm_prefetch(reinterpret_cast<const char*>(up1 + x), _MM_HINT_T0);
    Step256<Max, A, B, true>(rows, o0, o1, x, w, start, k);
    Step256<Max, A, B, true>(rows, o0, o1, x + 4, w, start, k);
  }
  for (; x < w; x += 4) Step256<Max, A, B, false>(rows, o0, o1, x, w, start, k);
}

#undef VELMORA_AVX2

// Eight samples at a time, the folds along the row from the neighbouring
// blocks of eight by lane shifts (valignq): no row buffers. (GCC 12's AVX-512
// headers start some results from a deliberately undefined vector, which its
// maybe-uninitialized warning reports inside the header.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VELMORA_AVX512 __attribute__((target("avx512f"), always_inline)) inline

template <bool Max>
VELMORA_AVX512 __m512i Pick512(__m512i a, __m512i b) {
  return Max ? _mm512_max_epi64(a, b) : _mm512_min_epi64(a, b);
}

// Block x .. x + 7 of a row, lanes past the row's end the identity (Full: the
// block lies inside the row).
template <bool Max, bool Full>
VELMORA_AVX512 __m512i Load512(const Sample* row, int32_t x, int32_t w) {
  if (Full || w - x >= 8) return _mm512_loadu_si512(row + x);
  return _mm512_mask_loadu_epi64(_mm512_set1_epi64(kIdentity<Max>), __mmask8((1u << (w - x)) - 1), row + x);
}

VELMORA_AVX512 void Store512(Sample* row, int32_t x, int32_t w, __m512i v) {
  if (w - x >= 8) _mm512_storeu_si512(row + x, v);
  else _mm512_mask_storeu_epi64(row + x, __mmask8((1u << (w - x)) - 1), v);
}

// The folds down the window's rows of block x of both output rows; Full when
// the block lies inside the row.
template <bool Max, int B, bool Full>
VELMORA_AVX512 void Down512(const PairRows& rows, int32_t x, int32_t w, __m512i start, __m512i& d0, __m512i& d1) {
  const Sample* const* r = rows.r;
  __m512i s = Pick512<Max>(Pick512<Max>(start, Load512<Max, Full>(r[0], x, w)), Load512<Max, Full>(r[1], x, w));
  if (B == 2) s = Pick512<Max>(Pick512<Max>(s, Load512<Max, Full>(r[2], x, w)), Load512<Max, Full>(r[3], x, w));
  d0 = Pick512<Max>(s, Load512<Max, Full>(r[4], x, w));
  d1 = Pick512<Max>(s, Load512<Max, Full>(r[5], x, w));
}

// The fold along the row of block `cur` between `prev` and `next`. For A = 2,
// q holds the folds of neighbouring pairs (column x with x + 1) of the
// previous block and takes this block's.
template <bool Max, int A>
VELMORA_AVX512 __m512i Along512(__m512i prev, __m512i cur, __m512i next, __m512i& q) {
  if (A == 1)
    return Pick512<Max>(Pick512<Max>(_mm512_alignr_epi64(cur, prev, 7), cur), _mm512_alignr_epi64(next, cur, 1));
  const __m512i pairs = Pick512<Max>(cur, _mm512_alignr_epi64(next, cur, 1));
  const __m512i m =
      Pick512<Max>(Pick512<Max>(_mm512_alignr_epi64(pairs, q, 6), pairs), _mm512_alignr_epi64(next, cur, 2));
  q = pairs;
  return m;
}

// The state of a pair of output rows across the blocks.
struct Blocks512 {
  __m512i prev0, prev1, cur0, cur1, q0, q1;
};

// Block x of both output rows, block x + 8 read (Full: inside the row).
template <bool Max, int A, int B, bool Full>
VELMORA_AVX512 void Step512(const PairRows& rows, Sample* o0, Sample* o1, int32_t x, int32_t w, __m512i start,
                            Blocks512& k) {
  const __m512i id = _mm512_set1_epi64(kIdentity<Max>);
  __m512i next0 = id, next1 = id;
  if (Full || x + 8 < w) Down512<Max, B, Full>(rows, x + 8, w, start, next0, next1);
  const __m512i m0 = Along512<Max, A>(k.prev0, k.cur0, next0, k.q0);
  if (Full) _mm512_storeu_si512(o0 + x, m0);
  else Store512(o0, x, w, m0);
  if (o1) {
    const __m512i m1 = Along512<Max, A>(k.prev1, k.cur1, next1, k.q1);
    if (Full) _mm512_storeu_si512(o1 + x, m1);
    else Store512(o1, x, w, m1);
  }
  k.prev0 = k.cur0;
  k.prev1 = k.cur1;
  k.cur0 = next0;
  k.cur1 = next1;
}

template <bool Max, int A, int B>
__attribute__((target("avx512f"))) void AVX512Rows(const RowPair& p) {
  const int32_t w = p.width;
  const PairRows rows{{p.shared[0], p.shared[1], p.shared[2], p.shared[3], p.top, p.bottom}};
  Sample* const o0 = p.out0;
  Sample* const o1 = p.out1;
  const Sample* const up0 = p.upcoming[0];
  const Sample* const up1 = p.upcoming[1];
  const __m512i id = _mm512_set1_epi64(kIdentity<Max>), start = _mm512_set1_epi64(p.start);
  Blocks512 k;
  Down512<Max, B, false>(rows, 0, w, start, k.cur0, k.cur1);
  k.prev0 = k.prev1 = id;
  // Pairs ending at column 0: only column 0 is inside.
  k.q0 = _mm512_alignr_epi64(k.cur0, id, 1);
  k.q1 = _mm512_alignr_epi64(k.cur1, id, 1);
  int32_t x = 0;
  for (; x + 16 <= w; x += 8) {
    if (up0) _mm_prefetch(reinterpret_cast<const char*>(up0 + x), _MM_HINT_T0);
    if (up1) _mm_prefetch(reinterpret_cast<const char*>(up1 + x), _MM_HINT_T0);
    Step512<Max, A, B, true>(rows, o0, o1, x, w, start, k);
  }
  for (; x < w; x += 8) Step512<Max, A, B, false>(rows, o0, o1, x, w, start, k);
}

#undef VELMORA_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
      AVX512Rows<Max, A, B>(p);
      return;
    case 1:
      AVX2Rows<Max, A, B>(p);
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
