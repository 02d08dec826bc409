// The AVX2 and AVX-512 passes of the separable blur (blur_vector.h), one body
// compiled for each instruction set as a whole: blur_vector_avx2.cpp,
// blur_vector_avx512.cpp. Each file has its own copy (internal linkage).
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
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"
#include "image/filters/blur_vector.h"

#if defined(VELMORA_SIMD_SETS_X64)
// The passes of blur_vector.h at each width (64-bit samples only).
bool Velmora_VIB_BlurVectorRowAVX2(const Velmora_VIB_Sample* src, const Velmora_VIB_Sample* ahead, int32_t* out,
                                   int32_t width, const Velmora_VIB_Sample* w, int32_t taps, double* scratch);
bool Velmora_VIB_BlurVectorRowAVX512(const Velmora_VIB_Sample* src, const Velmora_VIB_Sample* ahead, int32_t* out,
                                     int32_t width, const Velmora_VIB_Sample* w, int32_t taps, double* scratch);
void Velmora_VIB_BlurVectorColumnsAVX2(const int32_t* const* rows, const Velmora_VIB_Sample* w, int32_t n,
                                       bool symmetric, Velmora_VIB_Sample wsum, Velmora_VIB_Sample* const* out,
                                       int32_t count, int32_t width);
void Velmora_VIB_BlurVectorColumnsAVX512(const int32_t* const* rows, const Velmora_VIB_Sample* w, int32_t n,
                                         bool symmetric, Velmora_VIB_Sample wsum, Velmora_VIB_Sample* const* out,
                                         int32_t count, int32_t width);
#endif

typedef Velmora_VIB_Sample Sample;

namespace {

typedef Velmora_VIB_USample USample;

constexpr int32_t kBlock = 512;  // samples converted ahead of the row filter (they stay in L1)
constexpr int32_t kMaxHalf = kVelmora_BlurVectorMaxTaps / 2;
constexpr int32_t kUnrolled = 9;  // half widths 1 .. 8 have their own unrolled loops

#if defined(__clang__)
#define VELMORA_UNROLL _Pragma("unroll")
#else
#define VELMORA_UNROLL _Pragma("GCC unroll 16")
#endif

inline double InverseAbove(Sample w) { return std::nextafter(1.0 / double(w), 2.0); }

inline bool OutOfRange(Sample s) { return ((USample(s) + (USample(1) << 30)) >> 31) != 0; }

// Columns [x0, x1) of a row whose samples are in range, in integers: the taps
// inside the row over their weight sum (the ends of the row, and the columns
// past the last whole vector).
inline void RowPlain(const Sample* src, int32_t* out, int32_t width, const Sample* w, int32_t taps, int32_t x0,
                     int32_t x1) {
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
inline void ColumnPlain(const int32_t* const* rows, const Sample* w, int32_t n, Sample wsum, Sample* out, int32_t x0,
                        int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    Sample s = 0;
    for (int32_t k = 0; k < n; ++k) s += w[k] * Sample(rows[k][x]);
    out[x] = s / wsum;
  }
}

// Four samples at a time with AVX2 and FMA, eight with AVX-512: the same
// sums, so the same results. A unit's Run<F> is the body F as a function of
// its own (the tables below take its address); the file's instruction set is
// the unit's.
template <int Bytes>
struct Unit {
  static constexpr int kBytes = Bytes;
  template <auto F, typename... A>
  static auto Run(A... a) {
    return F(a...);
  }
};

// A unit's vectors: kLanes doubles, samples, and samples of a row between the
// passes.
template <typename U>
struct Vec {
  static constexpr int32_t kLanes = U::kBytes / 8;
  typedef Velmora_Lanes<double, U::kBytes> D;
  typedef Velmora_Lanes<Sample, U::kBytes> S;
  typedef Velmora_Lanes<USample, U::kBytes> US;  // sums that may wrap
  typedef Velmora_Lanes<int32_t, U::kBytes / 2> R;
};

// Samples of magnitude below 2^51 as doubles: AVX-512 DQ converts them, AVX2
// adds them to the bits of 1.5 * 2^52 and takes that off again.
template <typename U>
VELMORA_LANES_INLINE typename Vec<U>::D ToDoubles(typename Vec<U>::S s) {
  typedef typename Vec<U>::D D;
  typedef typename Vec<U>::US US;
  if constexpr (Vec<U>::kLanes == 8) {
    return __builtin_convertvector(s, D);
  } else {
    const D magic = Velmora_LanesSplat<D>(6755399441055744.0);
    return D(US(s) + US(magic)) - magic;
  }
}

// Samples of a row between the passes as doubles.
template <typename U>
VELMORA_LANES_INLINE typename Vec<U>::D LoadRow(const int32_t* p) {
  return Velmora_LanesToDoubles<typename Vec<U>::D>(Velmora_LanesLoad<typename Vec<U>::R>(p));
}

// Adds w_j (left_j + right_j) for taps j = kJ .. kE to the sum, the windows
// shifted out of the vectors before, at and after the outputs.
template <int kJ, int kE, typename D>
VELMORA_LANES_INLINE void AddShifted(D before, D at, D after, const D* wv, D& acc) {
  if constexpr (kJ <= kE) {
    constexpr int kLanes = kVelmora_LaneCount<D>;
    acc = Velmora_LanesMulAdd(Velmora_LanesWindow<kLanes - kJ>(before, at) + Velmora_LanesWindow<kJ>(at, after), wv[kJ],
                              acc);
    AddShifted<kJ + 1, kE>(before, at, after, wv, acc);
  }
}

// Adds w (c[k - j] + c[k + j]) to the sums of the kSteps vectors at k = 0,
// kLanes, ...
template <int kSteps, typename D>
VELMORA_LANES_INLINE void AddPairsOfSteps(const double* c, int32_t j, D w, D* acc) {
  constexpr int kLanes = kVelmora_LaneCount<D>;
  VELMORA_UNROLL
  for (int32_t v = 0; v < kSteps; ++v) {
    const double* at = c + v * kLanes;
    acc[v] = Velmora_LanesMulAdd(Velmora_LanesLoad<D>(at - j) + Velmora_LanesLoad<D>(at + j), w, acc[v]);
  }
}

// Columns x, x + kLanes, ... of a converted row while a whole vector fits
// before stop; returns the first column left. kE > 0 is the half width e
// unrolled.
template <typename U, int kE>
VELMORA_LANES_INLINE int32_t RowSpan(const double* scratch, int32_t* out, int32_t x, int32_t stop,
                                     const typename Vec<U>::D* wv, double inverse, int32_t e) {
  typedef typename Vec<U>::D D;
  typedef typename Vec<U>::R R;
  constexpr int32_t kLanes = Vec<U>::kLanes;
  const D inv = Velmora_LanesSplat<D>(inverse);
  if constexpr (kLanes == 8 && kE > 0 && kE < 8) {
    // One load a step: the shifted windows come from the neighbouring
    // vectors (the scratch row has a vector of room on either side).
    if (x + 8 > stop) return x;
    D before = Velmora_LanesLoad<D>(scratch + x - 8), at = Velmora_LanesLoad<D>(scratch + x);
    for (; x + 8 <= stop; x += 8) {
      const D after = Velmora_LanesLoad<D>(scratch + x + 8);
      D acc = at * wv[0];
      AddShifted<1, kE>(before, at, after, wv, acc);
      Velmora_LanesStore(out + x, Velmora_LanesTruncate<R>(acc * inv));
      before = at;
      at = after;
    }
    return x;
  }
  if constexpr (kLanes == 4) {
    // AVX2 has no one-instruction window across two vectors, so the windows
    // are loads. kSteps vectors a step share each weight once loaded (the
    // weights need not all stay in the sixteen registers) and the loads of
    // one step overlap (one vector a step is bound by its loads).
    constexpr int32_t kSteps = 4;
    for (; x + kSteps * kLanes <= stop; x += kSteps * kLanes) {
      const double* c = scratch + x;
      D acc[kSteps];
      VELMORA_UNROLL
      for (int32_t v = 0; v < kSteps; ++v) acc[v] = Velmora_LanesLoad<D>(c + v * kLanes) * wv[0];
      if constexpr (kE > 0) {
        VELMORA_UNROLL
        for (int32_t j = 1; j <= kE; ++j) AddPairsOfSteps<kSteps>(c, j, wv[j], acc);
      } else {
        for (int32_t j = 1; j <= e; ++j) AddPairsOfSteps<kSteps>(c, j, wv[j], acc);
      }
      VELMORA_UNROLL
      for (int32_t v = 0; v < kSteps; ++v)
        Velmora_LanesStore(out + x + v * kLanes, Velmora_LanesTruncate<R>(acc[v] * inv));
    }
  }
  for (; x + kLanes <= stop; x += kLanes) {
    const double* c = scratch + x;
    D acc = Velmora_LanesLoad<D>(c) * wv[0];
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t j = 1; j <= kE; ++j)
        acc = Velmora_LanesMulAdd(Velmora_LanesLoad<D>(c - j) + Velmora_LanesLoad<D>(c + j), wv[j], acc);
    } else {
      for (int32_t j = 1; j <= e; ++j)
        acc = Velmora_LanesMulAdd(Velmora_LanesLoad<D>(c - j) + Velmora_LanesLoad<D>(c + j), wv[j], acc);
    }
    Velmora_LanesStore(out + x, Velmora_LanesTruncate<R>(acc * inv));
  }
  return x;
}

template <typename U>
using RowSpanFn = int32_t (*)(const double*, int32_t*, int32_t, int32_t, const typename Vec<U>::D*, double, int32_t);
template <typename U, int... E>
constexpr std::array<RowSpanFn<U>, kUnrolled> RowSpans(std::integer_sequence<int, E...>) {
  return {{&U::template Run<RowSpan<U, E>>...}};
}
// The row loops for half widths 0 (any, at run time) .. 8.
template <typename U>
constexpr std::array<RowSpanFn<U>, kUnrolled> kRowSpans = RowSpans<U>(std::make_integer_sequence<int, kUnrolled>());

template <typename U>
VELMORA_LANES_INLINE bool Row(const Sample* src, const Sample* ahead, int32_t* out, int32_t width, const Sample* w,
                              int32_t taps, double* scratch) {
  typedef typename Vec<U>::D D;
  typedef typename Vec<U>::S S;
  constexpr int32_t kLanes = Vec<U>::kLanes;
  const int32_t e = taps / 2;
  Sample wAll = 0;
  for (int32_t j = 0; j < taps; ++j) wAll += w[j];
  D wv[kMaxHalf + 1];
  for (int32_t j = 0; j <= e; ++j) wv[j] = Velmora_LanesSplat<D>(double(w[e + j]));
  const double inv = InverseAbove(wAll);
  const RowSpanFn<U> span = kRowSpans<U>[e < kUnrolled ? e : 0];
  typedef typename Vec<U>::US US;
  const US bias = Velmora_LanesSplat<US>(USample(1) << 30);
  const US high = Velmora_LanesSplat<US>(~((USample(1) << 31) - 1));
  US big = {};
  int32_t x = e;  // the next column of the vector loop
  const int32_t end = width - e;
  for (int32_t c0 = 0; c0 < width; c0 += kBlock) {
    const int32_t c1 = width - c0 < kBlock ? width : c0 + kBlock;
    int32_t i = c0;
    for (; i + kLanes <= c1; i += kLanes) {
      if ((i & 7) == 0) __builtin_prefetch(ahead + i, 0, 2);  // a line of samples ahead, to the second level
      const S s = Velmora_LanesLoad<S>(src + i);
      big |= US(s) + bias;
      Velmora_LanesStore(scratch + i, ToDoubles<U>(s));
    }
    for (; i < c1; ++i) {
      if (OutOfRange(src[i])) return false;
      scratch[i] = double(src[i]);
    }
    if (Velmora_LanesAny(big & high)) return false;
    x = span(scratch, out, x, c1 - e < end ? c1 - e : end, wv, inv, e);
  }
  RowPlain(src, out, width, w, taps, 0, e < width ? e : width);
  RowPlain(src, out, width, w, taps, x, width);
  return true;
}

// The sums of kCount outputs at columns x .. x + kLanes - 1, symmetric taps
// paired; kE > 0 is the half width e unrolled.
template <typename U, int kE, int kCount>
VELMORA_LANES_INLINE void PairedSums(const int32_t* const* rows, const typename Vec<U>::D* wv, int32_t e, int32_t x,
                                     typename Vec<U>::D* sums) {
  typedef typename Vec<U>::D D;
  VELMORA_UNROLL
  for (int32_t i = 0; i < kCount; ++i) {
    const int32_t* const* r = rows + i + (kE > 0 ? kE : e);
    const D* w = wv + (kE > 0 ? kE : e);
    D acc = LoadRow<U>(r[0] + x) * w[0];
    if constexpr (kE > 0) {
      VELMORA_UNROLL
      for (int32_t d = 1; d <= kE; ++d)
        acc = Velmora_LanesMulAdd(LoadRow<U>(r[-d] + x) + LoadRow<U>(r[d] + x), w[d], acc);
    } else {
      for (int32_t d = 1; d <= e; ++d)
        acc = Velmora_LanesMulAdd(LoadRow<U>(r[-d] + x) + LoadRow<U>(r[d] + x), w[d], acc);
    }
    sums[i] = acc;
  }
}

// The truncated quotients p as samples (through 32-bit integers on AVX2,
// which has no conversion to 64 bits), streamed past the caches if asked.
template <typename U>
VELMORA_LANES_INLINE void StoreSamples(Sample* out, typename Vec<U>::D p, bool stream) {
  typedef typename Vec<U>::S S;
  S q;
  if constexpr (Vec<U>::kLanes == 8) q = __builtin_convertvector(p, S);
  else q = Velmora_LanesSignExtend<S>(Velmora_LanesTruncate<typename Vec<U>::R>(p));
  if (stream) Velmora_LanesStream(out, q);
  else Velmora_LanesStore(out, q);
}

// Columns x, x + kLanes, ... of kCount outputs (whole windows) while a whole
// vector fits, streamed or not; returns the first column left. The output
// rows are held locally (the stores could otherwise change them) and the
// stores unrolled.
template <typename U, int kE, int kCount, bool kStream>
VELMORA_LANES_INLINE int32_t ColumnSweep(const int32_t* const* rows, const typename Vec<U>::D* wv, int32_t e,
                                         typename Vec<U>::D inv, Sample* const* out, int32_t width) {
  typedef typename Vec<U>::D D;
  constexpr int32_t kLanes = Vec<U>::kLanes;
  Sample* o[kCount];
  for (int32_t i = 0; i < kCount; ++i) o[i] = out[i];
  int32_t x = 0;
  for (; x + kLanes <= width; x += kLanes) {
    D sums[kCount];
    PairedSums<U, kE, kCount>(rows, wv, e, x, sums);
    VELMORA_UNROLL
    for (int32_t i = 0; i < kCount; ++i) StoreSamples<U>(o[i] + x, sums[i] * inv, kStream);
  }
  return x;
}

template <typename U, int kE, int kCount>
VELMORA_LANES_INLINE int32_t ColumnSpan(const int32_t* const* rows, const typename Vec<U>::D* wv, int32_t e,
                                        double inverse, Sample* const* out, bool stream, int32_t width) {
  const typename Vec<U>::D inv = Velmora_LanesSplat<typename Vec<U>::D>(inverse);
  return stream ? ColumnSweep<U, kE, kCount, true>(rows, wv, e, inv, out, width)
                : ColumnSweep<U, kE, kCount, false>(rows, wv, e, inv, out, width);
}

// One output of a window cut by the top or bottom of the image (no pairs).
template <typename U>
VELMORA_LANES_INLINE int32_t ColumnCut(const int32_t* const* rows, const typename Vec<U>::D* wv, int32_t n,
                                       double inverse, Sample* out, bool stream, int32_t width) {
  typedef typename Vec<U>::D D;
  constexpr int32_t kLanes = Vec<U>::kLanes;
  const D inv = Velmora_LanesSplat<D>(inverse);
  int32_t x = 0;
  for (; x + kLanes <= width; x += kLanes) {
    D acc = LoadRow<U>(rows[0] + x) * wv[0];
    for (int32_t k = 1; k < n; ++k) acc = Velmora_LanesMulAdd(LoadRow<U>(rows[k] + x), wv[k], acc);
    StoreSamples<U>(out + x, acc * inv, stream);
  }
  return x;
}

template <typename U>
using ColumnSpanFn = int32_t (*)(const int32_t* const*, const typename Vec<U>::D*, int32_t, double, Sample* const*,
                                 bool, int32_t);
template <typename U, int kCount, int... E>
constexpr std::array<ColumnSpanFn<U>, kUnrolled> ColumnSpans(std::integer_sequence<int, E...>) {
  return {{&U::template Run<ColumnSpan<U, E, kCount>>...}};
}
template <typename U, int... C>
constexpr std::array<std::array<ColumnSpanFn<U>, kUnrolled>, kVelmora_BlurVectorGroup> ColumnSpanTable(
    std::integer_sequence<int, C...>) {
  return {{ColumnSpans<U, C + 1>(std::make_integer_sequence<int, kUnrolled>())...}};
}
// The column loops for 1 .. kVelmora_BlurVectorGroup outputs and half widths
// 0 (any) .. 8.
template <typename U>
constexpr auto kColumnSpans = ColumnSpanTable<U>(std::make_integer_sequence<int, kVelmora_BlurVectorGroup>());

template <typename U>
VELMORA_LANES_INLINE void Columns(const int32_t* const* rows, const Sample* w, int32_t n, bool symmetric, Sample wsum,
                                  Sample* const* out, int32_t count, int32_t width) {
  typedef typename Vec<U>::D D;
  D wv[kVelmora_BlurVectorMaxTaps];
  for (int32_t k = 0; k < n; ++k) wv[k] = Velmora_LanesSplat<D>(double(w[k]));
  const double inv = InverseAbove(wsum);
  bool stream = true;
  for (int32_t i = 0; i < count; ++i) stream = stream && (reinterpret_cast<uintptr_t>(out[i]) & (U::kBytes - 1)) == 0;
  const int32_t e = n / 2;
  const int32_t x = !symmetric
                        ? ColumnCut<U>(rows, wv, n, inv, out[0], stream, width)
                        : kColumnSpans<U>[count - 1][e < kUnrolled ? e : 0](rows, wv, e, inv, out, stream, width);
  for (int32_t i = 0; i < count; ++i) ColumnPlain(rows + i, w, n, wsum, out[i], x, width);
}

}  // namespace
