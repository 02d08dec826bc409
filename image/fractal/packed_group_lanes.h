// The grouped search of a packed list on vectors of single samples, one body
// for every width (packed_group_vector.h): compiled for AVX2 in
// packed_group_avx2.cpp (eight lanes), for AVX-512 in packed_group_avx512.cpp
// (sixteen). Each file has its own copy (internal linkage).
//
// A group of at most 128 queries reads the list in tiles of 64 locations, in
// the order the narrow search takes them. For a tile, every location's samples
// are put in the order of the query's unturned neighbours (its turn undone),
// and both sides have the same whole number c (about the group's mean sample)
// taken off: a and b, integers of at most 2^30 in magnitude, with the score
// D = |a - b|^2 = |a|^2 + |b|^2 - 2 a.b exactly. The bound below rules a
// location out for a query only when D > best for certain; every other pair
// gets the exact FlatScore and the narrow search's rule for equal scores, so
// the bests are those of the narrow search (which bounds only ever pass over
// scores above the best so far, in any order), at every width.
//
// The bound. Let u = 2^-24 (single precision, rounding to nearest), M = |a|^2 +
// |b|^2, and m = 2^-16.
// (1) The norms are summed in doubles (error below 2^-47 of the norm, in any
//     order) and rounded to single: na~, nb~ within 2u of |a|^2, |b|^2.
// (2) The cross term p~ is a chain of 24 single fused multiply-adds of the
//     rounded samples: |p~ - a.b| <= (gamma_24 (1 + u)^2 + 2u + u^2) sum|a_i b_i|
//     <= 27u sum|a_i b_i| <= 13.5u M. So D >= na~ + nb~ - 2p~ - 29u M.
// (3) A = fl(na~ (1 - m)) >= na~ (1 - m) - u na~ for the location and, for the
//     query, B = fl(nb~ (1 - m) - best) (formed in doubles, then rounded) >=
//     nb~ (1 - m) - best - 2u (nb~ + best).
// (4) The location is passed over when t = fl(fl(A + B) - 2p~) > 0. Then
//     A + B - 2p~ > -u |A + B| >= -2u (na~ + nb~ + best), and with (3)
//     na~ + nb~ - 2p~ - best > m (na~ + nb~) - 4u (na~ + nb~ + best). The same
//     line gives best < (2 + 32u) M / (1 - 4u) < 2.01 M (as |2p~| <= (1 + 27u) M),
//     and with (2) and na~ + nb~ >= (1 - 2u) M:
//     D - best > (m - 5u) M - 29u M - 8.04u M > (m - 43u) M >= 0,
//     since m = 256u. A ruled-out location scores above the best: it could
//     neither improve it nor tie.
// Padding locations and queries that do not read a tile have A or B = +inf
// (t = +inf: passed over); no value is ever NaN.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "image/fractal/packed_group_vector.h"
#include "image/fractal/packed_score.h"
#include "image/fractal/packed_tile_walk.h"

#define VELMORA_GROUP_INLINE __attribute__((always_inline)) inline

namespace fractal_search {
namespace {

constexpr uint32_t kGroup = 128;        // queries
constexpr int64_t kTile = kPackedTile;  // locations
constexpr int kRow = 32;                // floats of a location's row (24 used)
constexpr int64_t kRowsPadded = 8;      // a tile's rows are padded to a multiple of this
constexpr float kMargin = 1.0f - 0x1p-16f;

// For each turn r, the sample of a location scored under r that meets the
// query's unturned neighbour j: of[r][j] (lanes 24..31 unused). A constant made
// at compile time: this header is compiled for one instruction set at a time,
// and nothing of it may run before the switch has chosen that set.
struct TurnOrder {
  int32_t of[4][32] = {};
  constexpr TurnOrder() {
    for (int i = 0; i < kVelmora_PatchBits; ++i) {
      const int32_t dy = kVelmora_PatchOffsets[i][0], dx = kVelmora_PatchOffsets[i][1];
      // The turns as the query takes them (Query_Init).
      const int32_t turns[4][2] = {{dy, dx}, {dx, -dy}, {-dy, -dx}, {-dx, dy}};
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < kVelmora_PatchBits; ++j)
          if (kVelmora_PatchOffsets[j][0] == turns[r][0] && kVelmora_PatchOffsets[j][1] == turns[r][1]) of[r][j] = i;
    }
  }
};
constexpr TurnOrder kTurnOrder;

struct alignas(64) Scratch {
  float queries[kVelmora_PatchBits][kGroup];  // by neighbour, a lane per query
  float rows[kTile][kRow];                    // by location
  float locationTerms[kTile];                 // A
  float queryTerms[kGroup];                   // B
  float queryNorms[kGroup];                   // nb~
  uint16_t survivors[kTile][kGroup / 16];     // per location and block of 16 queries
  uint64_t live;                              // bit l: location l has survivors
};

// The vectors of a width: L single lanes, and how many locations one pass of
// the product takes (its accumulators stay in registers).
template <int L>
struct GroupUnit;

#if defined(__AVX512F__)
template <>
struct GroupUnit<16> {
  typedef __m512 V;
  static constexpr int kBlock = 8;
  static VELMORA_GROUP_INLINE V Load(const float* p) { return _mm512_load_ps(p); }
  static VELMORA_GROUP_INLINE V Splat(float x) { return _mm512_set1_ps(x); }
  static VELMORA_GROUP_INLINE V Zero() { return _mm512_setzero_ps(); }
  static VELMORA_GROUP_INLINE V MulAdd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  static VELMORA_GROUP_INLINE V Add(V a, V b) { return _mm512_add_ps(a, b); }
  static VELMORA_GROUP_INLINE V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
  // Bit i: lane i is not above zero.
  static VELMORA_GROUP_INLINE uint32_t NotAboveZero(V t) {
    return uint16_t(~_mm512_cmp_ps_mask(t, _mm512_setzero_ps(), _CMP_GT_OQ));
  }
  // The location's row (turn undone, c taken off) into row[0 .. 31], lanes
  // 24 .. 31 zero; returns its norm nb~.
  static VELMORA_GROUP_INLINE float Row(const PackedEntry& p, int32_t c, float* row) {
    const __m512i offset = _mm512_set1_epi32(c);
    const __m512i lo = _mm512_sub_epi32(_mm512_loadu_si512(p.samples), offset);
    const __m512i hi = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(0xFF, p.samples + 16), offset);
    const int32_t* of = kTurnOrder.of[p.rotation & 3];
    const __m512i first = _mm512_permutex2var_epi32(lo, _mm512_loadu_si512(of), hi);
    const __m512i second = _mm512_permutex2var_epi32(lo, _mm512_loadu_si512(of + 16), hi);
    // (The masked forms: GCC 12 takes the unmasked ones' undefined source for uninitialised.)
    _mm512_store_ps(row, _mm512_maskz_cvtepi32_ps(0xFFFF, first));
    _mm512_store_ps(row + 16, _mm512_maskz_cvtepi32_ps(0xFFFF, second));
    __m512d sq = _mm512_setzero_pd();
    for (int part = 0; part < 3; ++part) {
      const __m256i v = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.samples + 8 * part)),
                                         _mm256_set1_epi32(c));
      const __m512d d = _mm512_maskz_cvtepi32_pd(0xFF, v);
      sq = _mm512_add_pd(sq, _mm512_mul_pd(d, d));
    }
    sq = _mm512_add_pd(sq, _mm512_maskz_shuffle_f64x2(0xFF, sq, sq, 0x4E));
    sq = _mm512_add_pd(sq, _mm512_maskz_shuffle_f64x2(0xFF, sq, sq, 0xB1));
    sq = _mm512_add_pd(sq, _mm512_maskz_shuffle_pd(0xFF, sq, sq, 0x55));
    return float(_mm512_cvtsd_f64(sq));
  }
};
#elif defined(__AVX2__)
template <>
struct GroupUnit<8> {
  typedef __m256 V;
  static constexpr int kBlock = 4;  // (sixteen registers)
  static VELMORA_GROUP_INLINE V Load(const float* p) { return _mm256_load_ps(p); }
  static VELMORA_GROUP_INLINE V Splat(float x) { return _mm256_set1_ps(x); }
  static VELMORA_GROUP_INLINE V Zero() { return _mm256_setzero_ps(); }
  static VELMORA_GROUP_INLINE V MulAdd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static VELMORA_GROUP_INLINE V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static VELMORA_GROUP_INLINE V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static VELMORA_GROUP_INLINE uint32_t NotAboveZero(V t) {
    return uint32_t(~_mm256_movemask_ps(_mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ))) & 0xFFu;
  }
  static VELMORA_GROUP_INLINE float Row(const PackedEntry& p, int32_t c, float* row) {
    const __m256i offset = _mm256_set1_epi32(c);
    const int32_t* of = kTurnOrder.of[p.rotation & 3];
    __m256d sq = _mm256_setzero_pd();
#pragma GCC unroll 4
    for (int part = 0; part < 4; ++part) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(of + 8 * part));
      const __m256i v =
          part < 3 ? _mm256_sub_epi32(_mm256_i32gather_epi32(p.samples, at, 4), offset) : _mm256_setzero_si256();
      _mm256_store_ps(row + 8 * part, _mm256_cvtepi32_ps(v));
      if (part == 3) continue;
      const __m256i u =
          _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.samples + 8 * part)), offset);
      const __m256d d0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(u));
      const __m256d d1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(u, 1));
      sq = _mm256_add_pd(sq, _mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)));
    }
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(sq), _mm256_extractf128_pd(sq, 1));
    return float(_mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half))));
  }
};
#endif

// One tile's locations as rows of single samples (turn undone, c taken off)
// with their A; rows past n are zero with A = +inf.
template <int L>
VELMORA_GROUP_INLINE void TileRows(const PackedEntry* e, int64_t n, int32_t c, Scratch* sc) {
  typedef GroupUnit<L> U;
  for (int64_t l = 0; l < n; ++l) sc->locationTerms[l] = U::Row(e[l], c, sc->rows[l]) * kMargin;
  for (int64_t l = n; l < (n + kRowsPadded - 1) / kRowsPadded * kRowsPadded; ++l) {
    for (int i = 0; i < kRow; ++i) sc->rows[l][i] = 0;
    sc->locationTerms[l] = INFINITY;
  }
}

// The survivors of the tile's n rows for the queries of the 32-lane parts in
// `parts` (bit h: queries 32h .. 32h + 31); the other parts get none. A pass
// takes two vectors of queries (2L) and U::kBlock locations.
template <int L>
VELMORA_GROUP_INLINE void TileSurvivors(int64_t n, uint32_t parts, Scratch* sc) {
  typedef GroupUnit<L> U;
  typedef typename U::V V;
  constexpr int kBlock = U::kBlock;
  constexpr uint32_t kPass = 2 * L, kWords = kPass / 16;
  static_assert(32 % kPass == 0 && kRowsPadded % kBlock == 0);
  const int64_t rows = (n + kRowsPadded - 1) / kRowsPadded * kRowsPadded;
  sc->live = 0;
  for (uint32_t q0 = 0; q0 < kGroup; q0 += kPass) {
    const uint32_t word = q0 / 16;
    if (!((parts >> (q0 / 32)) & 1)) {
      for (int64_t l = 0; l < rows; ++l)
        for (uint32_t w = 0; w < kWords; ++w) sc->survivors[l][word + w] = 0;
      continue;
    }
    const float* y = &sc->queries[0][q0];
    const V b0 = U::Load(sc->queryTerms + q0);
    const V b1 = U::Load(sc->queryTerms + q0 + L);
    for (int64_t l0 = 0; l0 < rows; l0 += kBlock) {
      V acc0[kBlock], acc1[kBlock];
#pragma GCC unroll 8
      for (int r = 0; r < kBlock; ++r) acc0[r] = acc1[r] = U::Zero();
      for (int i = 0; i < kVelmora_PatchBits; ++i) {
        const V y0 = U::Load(y + i * kGroup);
        const V y1 = U::Load(y + i * kGroup + L);
#pragma GCC unroll 8
        for (int r = 0; r < kBlock; ++r) {
          const V x = U::Splat(sc->rows[l0 + r][i]);
          acc0[r] = U::MulAdd(x, y0, acc0[r]);
          acc1[r] = U::MulAdd(x, y1, acc1[r]);
        }
      }
#pragma GCC unroll 8
      for (int r = 0; r < kBlock; ++r) {
        const V a = U::Splat(sc->locationTerms[l0 + r]);
        const V t0 = U::Sub(U::Add(a, b0), U::Add(acc0[r], acc0[r]));
        const V t1 = U::Sub(U::Add(a, b1), U::Add(acc1[r], acc1[r]));
        const uint32_t s = U::NotAboveZero(t0) | U::NotAboveZero(t1) << L;
        for (uint32_t w = 0; w < kWords; ++w) sc->survivors[l0 + r][word + w] = uint16_t(s >> (16 * w));
        sc->live |= uint64_t(s != 0) << (l0 + r);
      }
    }
  }
}

// ScorePackedGroup on vectors of L lanes.
template <int L>
VELMORA_GROUP_INLINE void ScoreGroupLanes(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries,
                                          uint32_t count, uint32_t match, Best* bests, bool* improved) {
  const PackedEntry* e = packed.entries + packed.starts[k];
  const int64_t n = int64_t(packed.starts[k + 1] - packed.starts[k]);
  Scratch* sc =
      static_cast<Scratch*>(::operator new(sizeof(Scratch), std::align_val_t(alignof(Scratch)), std::nothrow));
  if (!sc) {
    ScorePackedGroupNarrow(packed, k, queries, count, match, bests, improved);
    return;
  }
  for (uint32_t first = 0; first < count; first += kGroup) {
    const uint32_t m = std::min(kGroup, count - first);
    const PackedQuery* const* q = queries + first;
    Best* best = bests + first;
    bool* better = improved + first;
    uint32_t bestOrder[kGroup];
    bool doneDown[kGroup], doneUp[kGroup];
    const int64_t centre = q[m / 2]->sum;
    const int32_t c = int32_t(std::min<int64_t>(centre / kVelmora_PatchBits, kPackedMax));
    for (uint32_t j = 0; j < kGroup; ++j) {
      double norm = 0;
      for (int i = 0; i < kVelmora_PatchBits; ++i) {
        const int32_t v = j < m ? q[j]->turned[0][i] - c : 0;
        sc->queries[i][j] = float(v);
        norm += double(v) * double(v);
      }
      sc->queryNorms[j] = float(norm);
      if (j < m) better[j] = false, bestOrder[j] = 0, doneDown[j] = doneUp[j] = false;
    }
    // Tiles outward from the group's middle sum, as the narrow search reads them.
    PackedTileWalk walk(e, n, centre);
    const auto done = [&](uint32_t j, bool down) { return down ? doneDown[j] : doneUp[j]; };
    for (PackedTile t; walk.Next(m, done, &t);) {
      uint32_t parts = 0;
      for (uint32_t j = 0; j < kGroup; ++j) {
        sc->queryTerms[j] = INFINITY;
        if (j >= m || !ReadsTile(t, q[j]->sum, best[j].score, t.down ? doneDown[j] : doneUp[j])) continue;
        sc->queryTerms[j] = float(double(sc->queryNorms[j]) * double(kMargin) - double(best[j].score));
        parts |= 1u << (j / 32);
      }
      if (!parts) continue;
      TileRows<L>(e + t.a, t.b - t.a, c, sc);
      TileSurvivors<L>(t.b - t.a, parts, sc);
      for (uint64_t rows = sc->live; rows; rows &= rows - 1) {
        const int64_t l = __builtin_ctzll(rows);
        const PackedEntry& p = e[t.a + l];
        for (uint32_t w = 0; w < kGroup / 16; ++w)
          for (uint32_t bits = sc->survivors[l][w]; bits; bits &= bits - 1) {
            const uint32_t j = 16 * w + uint32_t(__builtin_ctz(bits));
            const int64_t score = FlatScore(p.samples, q[j]->turned[p.rotation], best[j].score);
            // Equal scores: the location first in the list, as the walk in order keeps it.
            if (score < best[j].score || (better[j] && score == best[j].score && p.order < bestOrder[j])) {
              best[j] = Best{score, int32_t(p.level), p.index, match};
              bestOrder[j] = p.order;
              better[j] = true;
            }
          }
      }
    }
  }
  ::operator delete(sc, std::align_val_t(alignof(Scratch)));
}

}  // namespace
}  // namespace fractal_search
