// The 3 x 3 median of up to three rows at a time, kept in vector registers:
// each source row is sorted across (every sample with its left and right
// neighbours, the row's ends repeated), then each output row takes the median
// of (max of the three row minima, median of the three row medians, min of
// the three row maxima) of its window. Neighbouring output rows share two
// source rows, so that pair's max, min and ordered medians serve both.
//
// The rows are swept one vector of pixels at a time: the vectors left and
// right of the current one give its neighbours by lane shifts, or (AVX2, where
// registers are few) loads one sample to either side give them. The vectors at
// a row's ends go through small copies with the end columns repeated.
// At the working depth the samples are narrowed to 32-bit lanes (twice as many
// per vector); rows with a sample below zero or from 2^31 up are filtered again
// in full-width lanes.
//
// The body is compiled at the vector width of each instruction set, each file
// with its own copy (and no function of the standard library's headers,
// whose copies would be shared with the other files): rank_median_3x3.cpp (16 bytes), rank_median_3x3_avx2.cpp
// (32), rank_median_3x3_avx512.cpp (64).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "image/core/prefetch.h"
#include "image/rank/rank.h"
#include "image/rank/rank_median_lanes.h"

#include "image/core/simd_level.h"
#include "image/core/vector_ext.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
// Rows of the 3 x 3 median at each width (the arguments of
// Velmora_VIB_MedianSmallRows' tiles: count source rows + 2 in, count out).
void Velmora_VIB_Median3x3RowsAVX2(const Velmora_VIB_Sample* const* in, Velmora_VIB_Sample* const* out,
                                   const Velmora_VIB_Sample* const* ahead, int32_t width, int32_t count);
void Velmora_VIB_Median3x3RowsAVX512(const Velmora_VIB_Sample* const* in, Velmora_VIB_Sample* const* out,
                                     const Velmora_VIB_Sample* const* ahead, int32_t width, int32_t count);
#endif

typedef Velmora_VIB_Sample Sample;

namespace {

constexpr int32_t kTileRows = kVelmora_VIB_MedianSmallRowsMax;
static_assert(kTileRows == 3, "Rows() has a case for each count");

// Vectors of Bytes bytes of lanes T, and the samples of as many lanes.
template <int Bytes, typename T>
struct Lanes {
  static constexpr int kCount = Bytes / int(sizeof(T));
  typedef Velmora_Lanes<T, Bytes> V;
  typedef Velmora_Lanes<Sample, kCount / 2 * int(sizeof(Sample))> Half;
};

// Lanes Offset .. Offset + n - 1 of a followed by b.
template <int Offset, typename V, int... I>
VELMORA_INLINE auto Window(V a, V b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, (I + Offset)...);
}
// Lanes Offset, Offset + 1, ... of a, each followed by lane 0 of b.
template <int Offset, typename V, int... I>
VELMORA_INLINE auto Interleave(V a, V b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, ((I & 1) ? int(sizeof(V) / sizeof(a[0])) : Offset + I / 2)...);
}
template <typename V, int... I>
VELMORA_INLINE auto Evens(V a, V b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, (2 * I)...);
}

// Stores of one vector. Full rows of whole aligned vectors are streamed past
// the caches where the processor has the instruction: the output is not read
// again soon, and its lines need not be fetched first.
template <int Bytes>
struct Out {
  static constexpr bool kStreams = false;
  template <typename V>
  VELMORA_INLINE static void Put(Sample* p, V v, bool) {
    Velmora_LanesStore(p, v);
  }
  VELMORA_INLINE static void Fence() {}
};
#if defined(VELMORA_SIMD_SETS_SYSV)
template <int Bytes>
struct StreamOut {
  static constexpr bool kStreams = true;
  template <typename V>
  VELMORA_INLINE static void Put(Sample* p, V v, bool stream) {
    static_assert(sizeof(V) == Bytes);
    if (!stream) Velmora_LanesStore(p, v);
    else Velmora_LanesStream(p, v);
  }
  VELMORA_INLINE static void Fence() { asm volatile("sfence" ::: "memory"); }
};
template <>
struct Out<32> : StreamOut<32> {};
template <>
struct Out<64> : StreamOut<64> {};
#endif

// Lanes of 32-bit samples in the order of an in-lane shuffle: within each
// 128-bit part j the even halves of samples 2j, 2j + 1 of a and 2j, 2j + 1 of
// b. One shuffle narrows, two unpacks widen, and the order is the same for
// every row and offset, so lane-wise filtering does not see it.
template <typename V, int... I>
VELMORA_INLINE V PartEvens(V a, V b, std::integer_sequence<int, I...>) {
  // As float lanes, for the compilers to find the one float shuffle.
  constexpr int kN = int(sizeof(V) / sizeof(a[0]));
  typedef Velmora_Lanes<float, int(sizeof(V))> F;
  return V(
      __builtin_shufflevector(F(a), F(b), ((I & 3) < 2 ? (I & ~3) + 2 * (I & 1) : kN + (I & ~3) + 2 * (I & 1))...));
}
// Lanes 4j + Offset and 4j + Offset + 1 of a and of b, alternately.
template <int Offset, typename V, int... I>
VELMORA_INLINE auto PartInterleave(V a, V b, std::integer_sequence<int, I...>) {
  constexpr int kN = int(sizeof(V) / sizeof(a[0]));
  return __builtin_shufflevector(a, b, ((I & 1) ? kN : 0) + (I & ~3) + Offset + ((I >> 1) & 1)...);
}

// The rows of one call: R = K + 2 source rows, K output rows, in lanes T.
//
// Two ways to the left and right neighbours of a vector of samples: lane
// shifts between the vectors before and after it (kept in registers along the
// sweep), or loads one sample to either side. The loads need no registers
// between steps, which matters where there are only 16 of them (AVX2); with
// 32 the shifts are cheaper than loads across cache lines (AVX-512).
template <int Bytes, typename T, int K>
struct Tile {
  typedef Lanes<Bytes, T> Ln;
  typedef typename Ln::V V;
  typedef typename Ln::Half Half;
  static constexpr int L = Ln::kCount, R = K + 2;
  static constexpr bool kNarrow = sizeof(T) < sizeof(Sample);
  static constexpr bool kLoads = kNarrow && Bytes == 32;

  // The lanes of L samples; narrow lanes also or the samples into `seen`.
  VELMORA_INLINE static V Get(const Sample* p, Half& seen) {
    if constexpr (kNarrow) {
      const Half a = Velmora_LanesLoad<Half>(p), b = Velmora_LanesLoad<Half>(p + L / 2);
      seen |= a | b;
      return Narrow(a, b);
    } else {
      return Velmora_LanesLoad<V>(p);
    }
  }
  VELMORA_INLINE static V Narrow(Half a, Half b) {
    constexpr auto kSeq = std::make_integer_sequence<int, L>();
    if constexpr (kLoads) return PartEvens(V(a), V(b), kSeq);
    else return Evens(V(a), V(b), kSeq);
  }

  // The row minimum, median and maximum of each lane from its left
  // neighbour a, itself m and its right neighbour c.
  VELMORA_INLINE static void Sort(V a, V m, V c, V& lo, V& mid, V& hi) {
    const V l = Velmora_LanesMin(a, c), h = Velmora_LanesMax(a, c);
    lo = Velmora_LanesMin(l, m);
    hi = Velmora_LanesMax(h, m);
    mid = Velmora_LanesMax(l, Velmora_LanesMin(h, m));
  }

  // Outputs x .. x + L - 1 of each output row from the row sorts.
  VELMORA_INLINE static void Put(const V* lo, const V* mid, const V* hi, Sample* const* o, int32_t x, bool stream) {
#pragma GCC unroll 4
    for (int k = 0; k < K; k += 2) {
      // Rows k + 1 and k + 2 are in the windows of outputs k and k + 1.
      const V pl = Velmora_LanesMax(lo[k + 1], lo[k + 2]), ph = Velmora_LanesMin(hi[k + 1], hi[k + 2]);
      const V ml = Velmora_LanesMin(mid[k + 1], mid[k + 2]), mh = Velmora_LanesMax(mid[k + 1], mid[k + 2]);
      Write(o[k] + x,
            Median3(Velmora_LanesMax(pl, lo[k]), Velmora_LanesMax(ml, Velmora_LanesMin(mh, mid[k])),
                    Velmora_LanesMin(ph, hi[k])),
            stream);
      if (k + 1 < K)
        Write(o[k + 1] + x,
              Median3(Velmora_LanesMax(pl, lo[k + 3]), Velmora_LanesMax(ml, Velmora_LanesMin(mh, mid[k + 3])),
                      Velmora_LanesMin(ph, hi[k + 3])),
              stream);
    }
  }

  // Stores L medians as samples.
  VELMORA_INLINE static void Write(Sample* p, V m, bool stream) {
    if constexpr (kNarrow) {
      // Every sample is at least 0, so the medians widen with zeros.
      constexpr auto kSeq = std::make_integer_sequence<int, L>();
      const V zero{};
      if constexpr (kLoads) {
        Out<Bytes>::Put(p, Half(PartInterleave<0>(m, zero, kSeq)), stream);
        Out<Bytes>::Put(p + L / 2, Half(PartInterleave<2>(m, zero, kSeq)), stream);
      } else {
        Out<Bytes>::Put(p, Half(Interleave<0>(m, zero, kSeq)), stream);
        Out<Bytes>::Put(p + L / 2, Half(Interleave<L / 2>(m, zero, kSeq)), stream);
      }
    } else {
      Out<Bytes>::Put(p, m, stream);
    }
  }

  // The vectors at x = first, first + L, ... below end, with neighbours
  // loaded from columns first - 1 .. end.
  VELMORA_INLINE static void SweepLoads(const Sample* const* in, Sample* const* out, const Sample* const* ahead,
                                        int32_t first, int32_t end, Half& seen, bool stream) {
    for (int32_t x = first; x < end; x += L) {
      if (ahead)
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) Velmora_VIB_Prefetch(ahead[k] ? ahead[k] + x : nullptr, L);
      V lo[R], mid[R], hi[R];
      Half unseen{};  // the neighbours are seen as the vectors they belong to
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r)
        Sort(Get(in[r] + x - 1, unseen), Get(in[r] + x, seen), Get(in[r] + x + 1, unseen), lo[r], mid[r], hi[r]);
      Put(lo, mid, hi, out, x, stream);
    }
  }

  // The vectors at x = first, first + L, ... below end; prev and cur hold the
  // source vectors at first - L and first, and on return those at end - L and end.
  VELMORA_INLINE static void Sweep(const Sample* const* in, Sample* const* out, const Sample* const* ahead,
                                   int32_t first, int32_t end, V* prevIo, V* curIo, Half& seenIo, bool stream) {
    constexpr auto kSeq = std::make_integer_sequence<int, L>();
    V prev[R], cur[R], next[R];
    Half seen = seenIo;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      prev[r] = prevIo[r];
      cur[r] = curIo[r];
    }
    for (int32_t x = first; x < end; x += L) {
      if (ahead)
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) Velmora_VIB_Prefetch(ahead[k] ? ahead[k] + x : nullptr, L);
      V lo[R], mid[R], hi[R];
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) next[r] = Get(in[r] + x + L, seen);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r)
        Sort(Window<L - 1>(prev[r], cur[r], kSeq), cur[r], Window<1>(cur[r], next[r], kSeq), lo[r], mid[r], hi[r]);
      Put(lo, mid, hi, out, x, stream);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        prev[r] = cur[r];
        cur[r] = next[r];
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      prevIo[r] = prev[r];
      curIo[r] = cur[r];
    }
    seenIo = seen;
  }

  // Outputs x .. x + n - 1 (n at most 2L) through small copies of columns
  // x - L .. x + 3L - 1, clamped to the row.
  VELMORA_INLINE static void Padded(const Sample* const* in, Sample* const* out, int32_t width, int32_t x, int32_t n,
                                    Half& seen) {
    alignas(64) Sample pad[R][4 * L];
    alignas(64) Sample res[K][3 * L];
    const Sample* rows[R];
    Sample* o[K];
    const int32_t first = L - x > 0 ? L - x : 0;  // the columns inside
    const int32_t end = width - x + L < 4 * L ? width - x + L : 4 * L;
    for (int r = 0; r < R; ++r) {
      for (int32_t j = 0; j < first; ++j) pad[r][j] = in[r][0];
      std::memcpy(pad[r] + first, in[r] + x - L + first, size_t(end - first) * sizeof(Sample));
      for (int32_t j = end; j < 4 * L; ++j) pad[r][j] = in[r][width - 1];
      rows[r] = pad[r];
    }
    for (int k = 0; k < K; ++k) o[k] = res[k];
    if constexpr (kLoads) {
      SweepLoads(rows, o, nullptr, L, L + n, seen, false);
    } else {
      V prev[R], cur[R];
      for (int r = 0; r < R; ++r) {
        prev[r] = Get(pad[r], seen);
        cur[r] = Get(pad[r] + L, seen);
      }
      Sweep(rows, o, nullptr, L, L + n, prev, cur, seen, false);
    }
    for (int k = 0; k < K; ++k) std::memcpy(out[k] + x, res[k] + L, size_t(n) * sizeof(Sample));
  }

  // False when narrow lanes met a sample below 0 or from 2^31 up (the outputs
  // are then to be computed again).
  VELMORA_INLINE static bool Run(const Sample* const* in, Sample* const* out, const Sample* const* ahead,
                                 int32_t width) {
    Half seen{};
    int32_t x = 0;
    bool stream = Out<Bytes>::kStreams;
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) stream &= (reinterpret_cast<uintptr_t>(out[k]) & (Bytes - 1)) == 0;
    if constexpr (kLoads) {
      if (width >= 3 * L) {
        // The first vector needs the column left of the row, the last ones
        // the column right of it.
        Padded(in, out, width, 0, L, seen);
        x = (width - 1) / L * L;
        SweepLoads(in, out, ahead, L, x, seen, stream);
        if (stream) Out<Bytes>::Fence();
      }
    } else if (width >= 2 * L) {
      V prev[R], cur[R];
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        cur[r] = Get(in[r], seen);
        prev[r] = V{} + T(in[r][0]);
      }
      x = (width - L) / L * L;
      Sweep(in, out, ahead, 0, x, prev, cur, seen, stream);
      if (stream) Out<Bytes>::Fence();
    }
    for (; x < width; x += 2 * L) Padded(in, out, width, x, width - x < 2 * L ? width - x : 2 * L, seen);
    if constexpr (kNarrow) {
      Sample any = 0;
      for (int i = 0; i < L / 2; ++i) any |= seen[i];
      return (uint64_t(any) >> 31) == 0;
    }
    return true;
  }
};

// Rows y .. y + count - 1 (count 1 .. kTileRows) from rows y - 1 .. y + count.
template <int Bytes, typename T>
VELMORA_INLINE bool Rows(const Sample* const* in, Sample* const* out, const Sample* const* ahead, int32_t width,
                         int32_t count) {
  switch (count) {
    case 1:
      return Tile<Bytes, T, 1>::Run(in, out, ahead, width);
    case 2:
      return Tile<Bytes, T, 2>::Run(in, out, ahead, width);
    default:
      return Tile<Bytes, T, 3>::Run(in, out, ahead, width);
  }
}

// The narrow lanes where every sample allows them, else the full ones.
template <int Bytes>
VELMORA_INLINE void RowsAnyDepth(const Sample* const* in, Sample* const* out, const Sample* const* ahead, int32_t width,
                                 int32_t count) {
  if constexpr (sizeof(Sample) == sizeof(int32_t)) Rows<Bytes, Sample>(in, out, ahead, width, count);
  else if (!Rows<Bytes, int32_t>(in, out, ahead, width, count)) Rows<Bytes, Sample>(in, out, ahead, width, count);
}

}  // namespace

// GCC builds the row bodies at -O3; not in unoptimised builds (the
// sanitizers'), where that made these files take half a minute.
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__)
#define VELMORA_MEDIAN_OPT __attribute__((optimize("O3")))
#else
#define VELMORA_MEDIAN_OPT
#endif
