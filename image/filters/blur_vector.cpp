// The AVX2 and AVX-512 passes of the separable blur (see blur_vector.h).
//
// The sums: samples and the rows between the passes lie in [-2^30, 2^30] and
// the weights are integers summing to at most 2^16, so every partial sum is an
// integer of magnitude at most 2^46 and the doubles add and multiply them
// exactly, in any order.
//
// The quotient: for an integer s with |s| <= 2^30 w and a weight sum w in
// [1, 2^16], take inv as the double just above the rounded 1/w, so that
// 1/w < inv < (1 + 2^-51) / w. Then |s| inv exceeds |s| / w by less than
// 2^-21, while |s| / w lies at least 1/w >= 2^-16 below the next integer.
// Rounding the product to a double (its spacing is at most 2^-22 there) can
// neither carry it to that integer nor take it below floor(|s| / w), itself a
// double; so truncating the rounded product s * inv gives trunc(s / w), for
// either sign of s.
#include "image/filters/blur_vector.h"

#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_BLUR_AVX2 1
#endif

typedef Velmora_VIB_Sample Sample;

#if defined(VELMORA_BLUR_AVX2)

#define VELMORA_AVX2 __attribute__((target("avx2,fma")))

namespace {

typedef Velmora_VIB_USample USample;

constexpr Sample kMaxWeightSum = Sample(1) << 16;
constexpr int32_t kBlock = 512;  // samples converted ahead of the row filter (they stay in L1)
constexpr int32_t kMaxHalf = kVelmora_BlurVectorMaxTaps / 2;
constexpr int32_t kUnrolled = 9;  // half widths 1 .. 8 have their own unrolled loops

#if defined(__clang__)
#define VELMORA_UNROLL _Pragma("unroll")
#else
#define VELMORA_UNROLL _Pragma("GCC unroll 16")
#endif

// The instances of a kernel template for half widths 0 (any, at run time) .. 8.
#define VELMORA_BLUR_SPANS(name, ...)                                                                        \
  {                                                                                                          \
    name<0 __VA_ARGS__>, name<1 __VA_ARGS__>, name<2 __VA_ARGS__>, name<3 __VA_ARGS__>, name<4 __VA_ARGS__>, \
        name<5 __VA_ARGS__>, name<6 __VA_ARGS__>, name<7 __VA_ARGS__>, name<8 __VA_ARGS__>                   \
  }

double InverseAbove(Sample w) { return std::nextafter(1.0 / double(w), 2.0); }

bool OutOfRange(Sample s) { return ((USample(s) + (USample(1) << 30)) >> 31) != 0; }

// Columns [x0, x1) of a row whose samples are in range, in integers: the taps
// inside the row over their weight sum (the ends of the row, and the columns
// past the last whole vector).
void RowPlain(const Sample* src, int32_t* out, int32_t width, const Sample* w, int32_t taps, int32_t x0, int32_t x1) {
  const int32_t e = taps / 2;
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t jFirst = e - x > 0 ? e - x : 0;
    const int32_t jEnd = width - x + e < taps ? width - x + e : taps;
    Sample s = 0, ws = 0;
    for (int32_t j = jFirst; j < jEnd; ++j) {
      s += w[j] * src[x - e + j];
      ws += w[j];
    }
    out[x] = int32_t(ws != 0 ? s / ws : 0);
  }
}

// Columns [x0, x1) of one output row along the columns, in integers.
void ColumnPlain(const int32_t* const* rows, const Sample* w, int32_t n, Sample wsum, Sample* out, int32_t x0,
                 int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    Sample s = 0;
    for (int32_t k = 0; k < n; ++k) s += w[k] * Sample(rows[k][x]);
    out[x] = s / wsum;
  }
}

VELMORA_AVX2 inline __m256i Load(const Sample* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Four samples of a row between the passes as doubles.
VELMORA_AVX2 inline __m256d LoadRow(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Columns x, x + 4, ... of a converted row while a whole vector fits before
// stop; returns the first column left. kE > 0 is the half width e unrolled.
template <int kE>
VELMORA_AVX2 int32_t RowSpanAVX2(const double* scratch, int32_t* out, int32_t x, int32_t stop, const __m256d* wv,
                                 __m256d inv, int32_t e) {
  for (; x + 4 <= stop; x += 4) {
    const double* c = scratch + x;
    __m256d acc = _mm256_mul_pd(_mm256_loadu_pd(c), wv[0]);
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t j = 1; j <= kE; ++j)
        acc = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(c - j), _mm256_loadu_pd(c + j)), wv[j], acc);
    } else {
      for (int32_t j = 1; j <= e; ++j)
        acc = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(c - j), _mm256_loadu_pd(c + j)), wv[j], acc);
    }
    const __m256d q = _mm256_mul_pd(acc, inv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_cvttpd_epi32(q));
  }
  return x;
}

typedef int32_t (*RowSpanAVX2Fn)(const double*, int32_t*, int32_t, int32_t, const __m256d*, __m256d, int32_t);
VELMORA_AVX2 bool RowAVX2(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                          int32_t taps, double* scratch) {
  static constexpr RowSpanAVX2Fn kSpans[kUnrolled] = VELMORA_BLUR_SPANS(RowSpanAVX2);
  const int32_t e = taps / 2;
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  __m256d wv[kMaxHalf + 1];
  for (int32_t j = 0; j <= e; ++j) wv[j] = _mm256_set1_pd(double(w[e + j]));
  const __m256d inv = _mm256_set1_pd(InverseAbove(wAll));
  const RowSpanAVX2Fn span = kSpans[e < kUnrolled ? e : 0];
  const __m256i bias = _mm256_set1_epi64x(int64_t(1) << 30);
  const __m256i high = _mm256_set1_epi64x(~((int64_t(1) << 31) - 1));
  const __m256d magicD = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52: exact for |s| < 2^51
  const __m256i magicI = _mm256_castpd_si256(magicD);
  __m256i big = _mm256_setzero_si256();
  int32_t x = e;  // the next column of the vector loop
  const int32_t end = width - e;
  for (int32_t c0 = 0; c0 < width; c0 += kBlock) {
    const int32_t c1 = width - c0 < kBlock ? width : c0 + kBlock;
    int32_t i = c0;
    for (; i + 4 <= c1; i += 4) {
      if ((i & 4) == 0) _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T1);
      const __m256i s = Load(src + i);
      big = _mm256_or_si256(big, _mm256_add_epi64(s, bias));
      _mm256_storeu_pd(scratch + i, _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(s, magicI)), magicD));
    }
    for (; i < c1; ++i) {
      if (OutOfRange(src[i])) return false;
      scratch[i] = double(src[i]);
    }
    if (!_mm256_testz_si256(big, high)) return false;
    x = span(scratch, out, x, c1 - e < end ? c1 - e : end, wv, inv, e);
  }
  RowPlain(src, out, width, w, taps, 0, e < width ? e : width);
  RowPlain(src, out, width, w, taps, x, width);
  return true;
}

// The sums of kCount outputs at columns x .. x + 3, symmetric taps paired;
// kE > 0 is the half width e unrolled.
template <int kE, int kCount>
VELMORA_AVX2 inline void PairedSumsAVX2(const int32_t* const* rows, const __m256d* wv, int32_t e, int32_t x,
                                        __m256d* sums) {
  VELMORA_UNROLL
  for (int32_t i = 0; i < kCount; ++i) {
    const int32_t* const* r = rows + i + (kE > 0 ? kE : e);
    const __m256d* w = wv + (kE > 0 ? kE : e);
    __m256d acc = _mm256_mul_pd(LoadRow(r[0] + x), w[0]);
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t d = 1; d <= kE; ++d)
        acc = _mm256_fmadd_pd(_mm256_add_pd(LoadRow(r[-d] + x), LoadRow(r[d] + x)), w[d], acc);
    } else {
      for (int32_t d = 1; d <= e; ++d)
        acc = _mm256_fmadd_pd(_mm256_add_pd(LoadRow(r[-d] + x), LoadRow(r[d] + x)), w[d], acc);
    }
    sums[i] = acc;
  }
}

VELMORA_AVX2 inline void StoreAVX2(Sample* out, __m256d p, bool stream) {
  const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(p));
  if (stream) _mm256_stream_si256(reinterpret_cast<__m256i*>(out), q);
  else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), q);
}

// Columns x, x + 4, ... of kCount outputs (whole windows) while a whole
// vector fits; returns the first column left.
template <int kE, int kCount>
VELMORA_AVX2 int32_t ColumnSpanAVX2(const int32_t* const* rows, const __m256d* wv, int32_t e, __m256d inv,
                                    Sample* const* out, bool stream, int32_t width) {
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256d sums[kCount];
    PairedSumsAVX2<kE, kCount>(rows, wv, e, x, sums);
    for (int32_t i = 0; i < kCount; ++i) StoreAVX2(out[i] + x, _mm256_mul_pd(sums[i], inv), stream);
  }
  return x;
}

typedef int32_t (*ColumnSpanAVX2Fn)(const int32_t* const*, const __m256d*, int32_t, __m256d, Sample* const*, bool,
                                    int32_t);
// One output of a window cut by the top or bottom of the image (no pairs).
VELMORA_AVX2 int32_t ColumnCutAVX2(const int32_t* const* rows, const __m256d* wv, int32_t n, __m256d inv, Sample* out,
                                   bool stream, int32_t width) {
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256d acc = _mm256_mul_pd(LoadRow(rows[0] + x), wv[0]);
    for (int32_t k = 1; k < n; ++k) acc = _mm256_fmadd_pd(LoadRow(rows[k] + x), wv[k], acc);
    StoreAVX2(out + x, _mm256_mul_pd(acc, inv), stream);
  }
  return x;
}

VELMORA_AVX2 void ColumnsAVX2(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric, Sample wsum,
                              Sample* const* out, int32_t count, int32_t width) {
  static constexpr ColumnSpanAVX2Fn kSpans[kVelmora_BlurVectorGroup][kUnrolled] = {
      VELMORA_BLUR_SPANS(ColumnSpanAVX2, , 1), VELMORA_BLUR_SPANS(ColumnSpanAVX2, , 2),
      VELMORA_BLUR_SPANS(ColumnSpanAVX2, , 3), VELMORA_BLUR_SPANS(ColumnSpanAVX2, , 4)};
  __m256d wv[kVelmora_BlurVectorMaxTaps];
  for (int32_t k = 0; k < n; ++k) wv[k] = _mm256_set1_pd(double(w[k]));
  const __m256d inv = _mm256_set1_pd(InverseAbove(wsum));
  bool stream = true;
  for (int32_t i = 0; i < count; ++i) stream = stream && (reinterpret_cast<uintptr_t>(out[i]) & 31) == 0;
  const int32_t e = n / 2;
  const int32_t x = !symmetric ? ColumnCutAVX2(rows, wv, n, inv, out[0], stream, width)
                               : kSpans[count - 1][e < kUnrolled ? e : 0](rows, wv, e, inv, out, stream, width);
  for (int32_t i = 0; i < count; ++i) ColumnPlain(rows + i, w, n, wsum, out[i], x, width);
}

bool HasAVX2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The same passes eight samples at a time on processors with AVX-512: the same
// sums, so the same results. (GCC 12's AVX-512 headers start some results from
// a deliberately undefined vector, which its maybe-uninitialized warning
// reports inside the header.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VELMORA_AVX512 __attribute__((target("avx512f,avx512dq")))

// Eight samples of a row between the passes as doubles.
VELMORA_AVX512 inline __m512d LoadRow512(const int32_t* p) {
  return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Adds w_j (left_j + right_j) for taps j = kJ .. kE to the sum, the
// windows shifted out of the vectors before, at and after the outputs.
template <int kJ, int kE>
VELMORA_AVX512 inline void AddShifted512(__m512i before, __m512i at, __m512i after, const __m512d* wv, __m512d& acc) {
  if constexpr (kJ <= kE) {
    const __m512d left = _mm512_castsi512_pd(_mm512_alignr_epi64(at, before, 8 - kJ));
    const __m512d right = _mm512_castsi512_pd(_mm512_alignr_epi64(after, at, kJ));
    acc = _mm512_fmadd_pd(_mm512_add_pd(left, right), wv[kJ], acc);
    AddShifted512<kJ + 1, kE>(before, at, after, wv, acc);
  }
}

// Columns x, x + 8, ... of a converted row while a whole vector fits before
// stop; returns the first column left. kE > 0 is the half width e unrolled.
template <int kE>
VELMORA_AVX512 int32_t RowSpan512(const double* scratch, int32_t* out, int32_t x, int32_t stop, const __m512d* wv,
                                  __m512d inv, int32_t e) {
  if constexpr (kE > 0 && kE < 8) {
    // One load a step: the shifted windows come from the neighbouring
    // vectors (the scratch row has a vector of room on either side).
    if (x + 8 > stop) return x;
    __m512i before = _mm512_loadu_si512(scratch + x - 8), at = _mm512_loadu_si512(scratch + x);
    for (; x + 8 <= stop; x += 8) {
      const __m512i after = _mm512_loadu_si512(scratch + x + 8);
      __m512d acc = _mm512_mul_pd(_mm512_castsi512_pd(at), wv[0]);
      AddShifted512<1, kE>(before, at, after, wv, acc);
      const __m512d q = _mm512_mul_pd(acc, inv);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvttpd_epi32(q));
      before = at;
      at = after;
    }
    return x;
  }
  for (; x + 8 <= stop; x += 8) {
    const double* c = scratch + x;
    __m512d acc = _mm512_mul_pd(_mm512_loadu_pd(c), wv[0]);
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t j = 1; j <= kE; ++j)
        acc = _mm512_fmadd_pd(_mm512_add_pd(_mm512_loadu_pd(c - j), _mm512_loadu_pd(c + j)), wv[j], acc);
    } else {
      for (int32_t j = 1; j <= e; ++j)
        acc = _mm512_fmadd_pd(_mm512_add_pd(_mm512_loadu_pd(c - j), _mm512_loadu_pd(c + j)), wv[j], acc);
    }
    const __m512d q = _mm512_mul_pd(acc, inv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvttpd_epi32(q));
  }
  return x;
}

typedef int32_t (*RowSpan512Fn)(const double*, int32_t*, int32_t, int32_t, const __m512d*, __m512d, int32_t);
VELMORA_AVX512 bool Row512(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                           int32_t taps, double* scratch) {
  static constexpr RowSpan512Fn kSpans[kUnrolled] = VELMORA_BLUR_SPANS(RowSpan512);
  const int32_t e = taps / 2;
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  __m512d wv[kMaxHalf + 1];
  for (int32_t j = 0; j <= e; ++j) wv[j] = _mm512_set1_pd(double(w[e + j]));
  const __m512d inv = _mm512_set1_pd(InverseAbove(wAll));
  const RowSpan512Fn span = kSpans[e < kUnrolled ? e : 0];
  const __m512i bias = _mm512_set1_epi64(int64_t(1) << 30);
  const __m512i high = _mm512_set1_epi64(~((int64_t(1) << 31) - 1));
  __m512i big = _mm512_setzero_si512();
  int32_t x = e;  // the next column of the vector loop
  const int32_t end = width - e;
  for (int32_t c0 = 0; c0 < width; c0 += kBlock) {
    const int32_t c1 = width - c0 < kBlock ? width : c0 + kBlock;
    int32_t i = c0;
    for (; i + 8 <= c1; i += 8) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T1);
      const __m512i s = _mm512_loadu_si512(src + i);
      big = _mm512_or_si512(big, _mm512_add_epi64(s, bias));
      _mm512_storeu_pd(scratch + i, _mm512_cvtepi64_pd(s));
    }
    for (; i < c1; ++i) {
      if (OutOfRange(src[i])) return false;
      scratch[i] = double(src[i]);
    }
    if (_mm512_test_epi64_mask(big, high)) return false;
    x = span(scratch, out, x, c1 - e < end ? c1 - e : end, wv, inv, e);
  }
  RowPlain(src, out, width, w, taps, 0, e < width ? e : width);
  RowPlain(src, out, width, w, taps, x, width);
  return true;
}

// The sums of kCount (1 or 2) outputs at columns x .. x + 7, symmetric taps
// paired; kE > 0 is the half width e unrolled.
template <int kE, int kCount>
VELMORA_AVX512 inline void PairedSums512(const int32_t* const* rows, const __m512d* wv, int32_t e, int32_t x,
                                         __m512d* sums) {
  VELMORA_UNROLL
  for (int32_t i = 0; i < kCount; ++i) {
    const int32_t* const* r = rows + i + (kE > 0 ? kE : e);
    const __m512d* w = wv + (kE > 0 ? kE : e);
    __m512d acc = _mm512_mul_pd(LoadRow512(r[0] + x), w[0]);
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t d = 1; d <= kE; ++d)
        acc = _mm512_fmadd_pd(_mm512_add_pd(LoadRow512(r[-d] + x), LoadRow512(r[d] + x)), w[d], acc);
    } else {
      for (int32_t d = 1; d <= e; ++d)
        acc = _mm512_fmadd_pd(_mm512_add_pd(LoadRow512(r[-d] + x), LoadRow512(r[d] + x)), w[d], acc);
    }
    sums[i] = acc;
  }
}

VELMORA_AVX512 inline void Store512(Sample* out, __m512i q, bool stream) {
  if (stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(out), q);
  else _mm512_storeu_si512(out, q);
}

// Columns x, x + 8, ... of kCount outputs (whole windows) while a whole
// vector fits; returns the first column left.
template <int kE, int kCount>
VELMORA_AVX512 int32_t ColumnSpan512(const int32_t* const* rows, const __m512d* wv, int32_t e, __m512d inv,
                                     Sample* const* out, bool stream, int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m512d sums[kCount];
    PairedSums512<kE, kCount>(rows, wv, e, x, sums);
    for (int32_t i = 0; i < kCount; ++i) Store512(out[i] + x, _mm512_cvttpd_epi64(_mm512_mul_pd(sums[i], inv)), stream);
  }
  return x;
}

typedef int32_t (*ColumnSpan512Fn)(const int32_t* const*, const __m512d*, int32_t, __m512d, Sample* const*, bool,
                                   int32_t);
// One output of a window cut by the top or bottom of the image (no pairs).
VELMORA_AVX512 int32_t ColumnCut512(const int32_t* const* rows, const __m512d* wv, int32_t n, __m512d inv, Sample* out,
                                    bool stream, int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m512d acc = _mm512_mul_pd(LoadRow512(rows[0] + x), wv[0]);
    for (int32_t k = 1; k < n; ++k) acc = _mm512_fmadd_pd(LoadRow512(rows[k] + x), wv[k], acc);
    Store512(out + x, _mm512_cvttpd_epi64(_mm512_mul_pd(acc, inv)), stream);
  }
  return x;
}

VELMORA_AVX512 void Columns512(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric, Sample wsum,
                               Sample* const* out, int32_t count, int32_t width) {
  static constexpr ColumnSpan512Fn kSpans[kVelmora_BlurVectorGroup][kUnrolled] = {
      VELMORA_BLUR_SPANS(ColumnSpan512, , 1), VELMORA_BLUR_SPANS(ColumnSpan512, , 2),
      VELMORA_BLUR_SPANS(ColumnSpan512, , 3), VELMORA_BLUR_SPANS(ColumnSpan512, , 4)};
  __m512d wv[kVelmora_BlurVectorMaxTaps];
  for (int32_t k = 0; k < n; ++k) wv[k] = _mm512_set1_pd(double(w[k]));
  const __m512d inv = _mm512_set1_pd(InverseAbove(wsum));
  bool stream = true;
  for (int32_t i = 0; i < count; ++i) stream = stream && (reinterpret_cast<uintptr_t>(out[i]) & 63) == 0;
  const int32_t e = n / 2;
  const int32_t x = !symmetric ? ColumnCut512(rows, wv, n, inv, out[0], stream, width)
                               : kSpans[count - 1][e < kUnrolled ? e : 0](rows, wv, e, inv, out, stream, width);
  for (int32_t i = 0; i < count; ++i) ColumnPlain(rows + i, w, n, wsum, out[i], x, width);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool HasAVX512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

// Tests force the AVX2 passes on processors with AVX-512 (see blur_vector.h).
bool gNoAVX512 = false;

bool UseAVX512() {
  static const bool avx512 = HasAVX512();
  return avx512 && !gNoAVX512;
}

}  // namespace

bool Velmora_VIB_BlurVectorUsable(const Sample* weights, int32_t taps) {
  static const bool avx2 = HasAVX2();
  if (!avx2 || sizeof(Sample) != 8 || taps < 3 || taps > kVelmora_BlurVectorMaxTaps || (taps & 1) == 0) return false;
  Sample sum = 0;
  for (int32_t j = 0; j < taps; ++j) {
    if (weights[j] < 0 || weights[j] > kMaxWeightSum || weights[j] != weights[taps - 1 - j]) return false;
    sum += weights[j];
  }
  return sum > 0 && sum <= kMaxWeightSum;
}

bool Velmora_VIB_BlurVectorRow(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                               int32_t taps, double* scratch) {
  return UseAVX512() ? Row512(src, ahead, out, width, w, taps, scratch)
                     : RowAVX2(src, ahead, out, width, w, taps, scratch);
}

void Velmora_VIB_BlurVectorColumns(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric, Sample wsum,
                                   Sample* const* out, int32_t count, int32_t width) {
  if (UseAVX512()) Columns512(rows, w, n, symmetric, wsum, out, count, width);
  else ColumnsAVX2(rows, w, n, symmetric, wsum, out, count, width);
}

bool Velmora_VIB_BlurVectorWide(bool allowed) {
  gNoAVX512 = !allowed;
  return UseAVX512();
}

#else

// Without AVX2 the callers keep the plain loops; these are never reached.
bool Velmora_VIB_BlurVectorUsable(const Sample*, int32_t) { return false; }
bool Velmora_VIB_BlurVectorRow(const Sample*, const Sample*, int32_t*, int32_t, const Sample*, int32_t, double*) {
  return false;
}
void Velmora_VIB_BlurVectorColumns(const int32_t* const*, const Sample*, int32_t, bool, Sample, Sample* const*, int32_t,
                                   int32_t) {}
bool Velmora_VIB_BlurVectorWide(bool) { return false; }

#endif
