// The grouped search of a packed list with 512-bit vectors.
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
// scores above the best so far, in any order).
//
// The bound. Let u = 2^-24 (single precision, rounding to nearest), M = |a|^2 +
// |b|^2, and m = 2^-16.
// (1) The norms are summed in doubles (error below 2^-47 of the norm) and
//     rounded to single: na~, nb~ within 2u of |a|^2, |b|^2.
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
#include "image/fractal/packed_group_wide.h"
#include "image/core/simd_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "image/fractal/packed_score.h"
#include "image/fractal/packed_tile_walk.h"

#if defined(__x86_64__) && defined(__SIZEOF_INT128__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_FRACTAL_WIDE_GROUP 1
#endif

namespace fractal_search {

#if defined(VELMORA_FRACTAL_WIDE_GROUP)
#undef VELMORA_FRACTAL_WIDE_GROUP

namespace {

constexpr uint32_t kGroup = 128;        // queries
constexpr int64_t kTile = kPackedTile;  // locations
constexpr int kRow = 32;                // floats of a location's row (24 used)
constexpr int kBlock = 8;               // locations of one pass of the product
constexpr float kMargin = 1.0f - 0x1p-16f;

// For each turn r, the sample of a location scored under r that meets the
// query's unturned neighbour j: of[r][j] (lanes 24..31 unused).
struct TurnOrder {
  int32_t of[4][32];
  TurnOrder() {
    for (auto& row : of)
      for (int32_t& v : row) v = 0;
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
const TurnOrder kTurnOrder;

struct alignas(64) Scratch {
  float queries[kVelmora_PatchBits][kGroup];  // by neighbour, a lane per query
  float rows[kTile][kRow];                    // by location
  float locationTerms[kTile];                 // A
  float queryTerms[kGroup];                   // B
  float queryNorms[kGroup];                   // nb~
  uint16_t survivors[kTile][kGroup / 16];     // per location and block of 16 queries
  uint64_t live;                              // bit l: location l has survivors
};

// One tile's locations as rows of single samples (turn undone, c taken off)
// with their A; rows past n are zero with A = +inf.
__attribute__((target("avx512f"))) void TileRows(const PackedEntry* e, int64_t n, int32_t c, Scratch* sc) {
  const __m512i offset = _mm512_set1_epi32(c);
  for (int64_t l = 0; l < n; ++l) {
    const PackedEntry& p = e[l];
    const __m512i lo = _mm512_sub_epi32(_mm512_loadu_si512(p.samples), offset);
    const __m512i hi = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(0xFF, p.samples + 16), offset);
    const int32_t* of = kTurnOrder.of[p.rotation & 3];
    const __m512i first = _mm512_permutex2var_epi32(lo, _mm512_loadu_si512(of), hi);
    const __m512i second = _mm512_permutex2var_epi32(lo, _mm512_loadu_si512(of + 16), hi);
    // (The masked forms: GCC 12 takes the unmasked ones' undefined source for uninitialised.)
    _mm512_store_ps(sc->rows[l], _mm512_maskz_cvtepi32_ps(0xFFFF, first));
    _mm512_store_ps(sc->rows[l] + 16, _mm512_maskz_cvtepi32_ps(0xFFFF, second));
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
    const float norm = float(_mm512_cvtsd_f64(sq));
    sc->locationTerms[l] = norm * kMargin;
  }
  for (int64_t l = n; l < (n + kBlock - 1) / kBlock * kBlock; ++l) {
    _mm512_store_ps(sc->rows[l], _mm512_setzero_ps());
    _mm512_store_ps(sc->rows[l] + 16, _mm512_setzero_ps());
    sc->locationTerms[l] = INFINITY;
  }
}

// The survivors of the tile's n rows for the queries of the 32-lane parts in
// `parts` (bit h: queries 32h .. 32h + 31); the other parts get none.
__attribute__((target("avx512f"))) void TileSurvivors(int64_t n, uint32_t parts, Scratch* sc) {
  const int64_t rows = (n + kBlock - 1) / kBlock * kBlock;
  sc->live = 0;
  for (uint32_t h = 0; h < kGroup / 32; ++h) {
    if (!((parts >> h) & 1)) {
      for (int64_t l = 0; l < rows; ++l) sc->survivors[l][2 * h] = sc->survivors[l][2 * h + 1] = 0;
      continue;
    }
    const float* y = &sc->queries[0][32 * h];
    const __m512 b0 = _mm512_load_ps(sc->queryTerms + 32 * h);
    const __m512 b1 = _mm512_load_ps(sc->queryTerms + 32 * h + 16);
    for (int64_t l0 = 0; l0 < rows; l0 += kBlock) {
      __m512 acc0[kBlock], acc1[kBlock];
#pragma GCC unroll 8
      for (int r = 0; r < kBlock; ++r) acc0[r] = acc1[r] = _mm512_setzero_ps();
      for (int i = 0; i < kVelmora_PatchBits; ++i) {
        const __m512 y0 = _mm512_load_ps(y + i * kGroup);
        const __m512 y1 = _mm512_load_ps(y + i * kGroup + 16);
#pragma GCC unroll 8
        for (int r = 0; r < kBlock; ++r) {
          const __m512 x = _mm512_set1_ps(sc->rows[l0 + r][i]);
          acc0[r] = _mm512_fmadd_ps(x, y0, acc0[r]);
          acc1[r] = _mm512_fmadd_ps(x, y1, acc1[r]);
        }
      }
#pragma GCC unroll 8
      for (int r = 0; r < kBlock; ++r) {
        const __m512 a = _mm512_set1_ps(sc->locationTerms[l0 + r]);
        const __m512 t0 = _mm512_sub_ps(_mm512_add_ps(a, b0), _mm512_add_ps(acc0[r], acc0[r]));
        const __m512 t1 = _mm512_sub_ps(_mm512_add_ps(a, b1), _mm512_add_ps(acc1[r], acc1[r]));
        const uint16_t s0 = uint16_t(~_mm512_cmp_ps_mask(t0, _mm512_setzero_ps(), _CMP_GT_OQ));
        const uint16_t s1 = uint16_t(~_mm512_cmp_ps_mask(t1, _mm512_setzero_ps(), _CMP_GT_OQ));
        sc->survivors[l0 + r][2 * h] = s0;
        sc->survivors[l0 + r][2 * h + 1] = s1;
        sc->live |= uint64_t((s0 | s1) != 0) << (l0 + r);
      }
    }
  }
}

}  // namespace

bool PackedGroupWide_Available() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX512); }

void ScorePackedGroupWide(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                          uint32_t match, Best* bests, bool* improved) {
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
      TileRows(e + t.a, t.b - t.a, c, sc);
      TileSurvivors(t.b - t.a, parts, sc);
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

#else

bool PackedGroupWide_Available() { return false; }

void ScorePackedGroupWide(const PackedLists& packed, uint64_t k, const PackedQuery* const* queries, uint32_t count,
                          uint32_t match, Best* bests, bool* improved) {
  ScorePackedGroupNarrow(packed, k, queries, count, match, bests, improved);
}

#endif

}  // namespace fractal_search
