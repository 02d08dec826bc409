// The fractal expression as it was first written: one pixel after the other in
// row order on the calling thread, every search walking the lists. Kept as the
// oracle of the threaded expression, whose results must equal it.
#pragma once

#include <algorithm>

#include "image/analysis/stats.h"
#include "image/fractal/express_fractal.h"

namespace express_reference {

typedef Velmora_VIB_Sample Sample;

// Larger than any bit distance, so the distance test in SearchPartitions rejects nothing until a
// first match is recorded.
constexpr uint32_t kNone = 65535;

inline void ToLuminance(Velmora_VIB* image) {
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      image->red[i] = image->green[i] = image->blue[i] =
          Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
    }
}

struct Best {
  // Doubles as the first cut-off handed to the scorer. Comparisons are strict, so a score equal to
  // it is never taken.
  int64_t score = 0x7FFFFFFF7FFFFFFFll;
  // Stays -1 while nothing has scored; ExpressFractal then leaves the pixel at its luminance.
  int32_t level = -1;
  uint32_t index = 0;
  uint32_t match = kNone;
};

struct Search {
  const Velmora_VIB* source;
  Velmora_VIB* const* codes;
  Velmora_VIB* const* levels;
  Velmora_PatchLocation** table;
  uint32_t pixel;
};

// Returns whether the list has nodes, not whether one improved the best. A list whose levels all
// lack images still returns true and so keeps the caller from trying neighbouring codes.
inline bool ScoreList(const Search& s, const Velmora_PatchLocation* loc, uint32_t match, Best& best) {
  if (!loc) return false;
  for (; loc; loc = loc->next) {
    const Velmora_VIB* level = loc->level < kVelmora_FractalLevels ? s.levels[loc->level] : nullptr;
    const Velmora_VIB* codes = loc->level < kVelmora_FractalLevels ? s.codes[loc->level] : nullptr;
    if (!level || !codes) continue;
    // The index comes from the code image's stride but also reads the level image, so both must
    // share one layout.
    const uint32_t i = uint32_t(loc->y) * uint32_t(codes->stride) + uint32_t(loc->x);
    const int64_t score = Velmora_ComputeMatchPixel(level->red, s.source->red, i, s.pixel, codes->stride,
                                                    s.source->stride, best.score, loc->rotation);
    // Strictly less: among equal scores the first in list order wins, so the order of the list is
    // part of the result.
    if (score < best.score) best = Best{score, loc->level, i, match};
  }
  return true;
}

// Partitions group codes by their number of set bits, so a code in partition p differs from this
// one in at least |p - nb| bits. With nb = 10, ring 2 scans partitions 8 to 12, ring 3 only 7 and
// 13, and so on outwards.
inline void SearchPartitions(const Search& s, uint32_t code, Velmora_PatchChunkEntry* const* partitions, Best& best) {
  const int nb = __builtin_popcount(code);
  const int lastRing = std::max(nb, kVelmora_PatchBits - nb);
  for (int ring = 2; ring <= std::max(2, lastRing); ++ring) {
    bool improved = false;
    for (int p = nb - ring; p <= nb + ring; ++p) {
      if (ring > 2 && p != nb - ring && p != nb + ring) continue;
      if (p < 0 || p >= kVelmora_PatchPartitionCount) continue;
      for (const Velmora_PatchChunkEntry* e = partitions[p]; e; e = e->next) {
        const uint32_t h = uint32_t(__builtin_popcount(e->code ^ code));
        // Distances 0 and 1 were already looked up in the table by the caller. Once a match is
        // held, farther codes are passed over even if they would score lower.
        if (h > best.match || (ring == 2 && h < 2)) continue;
        if (e->level >= kVelmora_FractalLevels || !s.levels[e->level] || !s.codes[e->level]) continue;
        const int64_t score = Velmora_ComputeMatchPixel(s.levels[e->level]->red, s.source->red, e->index, s.pixel,
                                                        s.codes[e->level]->stride, s.source->stride, best.score, 0);
        if (score < best.score) {
          best = Best{score, e->level, e->index, h};
          improved = true;
        }
      }
    }
    // The ring is always finished first, since a later entry in it may still score lower.
    if (improved) return;
  }
}

// Returns a new image that the caller frees, and turns the source to luminance in place. Matches
// found for one pixel are added to the table and can serve later ones, so the row order affects
// the result.
inline Velmora_VIB* ExpressFractal(Velmora_VIB* source, Velmora_VIB* const codeImages[kVelmora_FractalLevels],
                                   Velmora_VIB* const levelImages[kVelmora_FractalLevels],
                                   Velmora_PatchLocation** table, Velmora_PatchLocationChain* chain,
                                   Velmora_PatchChunkEntry* const partitions[kVelmora_PatchPartitionCount]) {
  Velmora_VIB* result = Velmora_VIB_Clone(source);
  ToLuminance(source);
  ToLuminance(result);
  const int32_t w = source->width, h = source->height;
  if (h < 5) return result;
  const Search base{source, codeImages, levelImages, table, 0};
  for (int32_t y = 2; y <= h - 3; ++y) {
    for (int32_t x = 2; w >= 5 && x <= w - 3; ++x) {
      Search s = base;
      s.pixel = Velmora_VIB_Index(source, x, y);
      uint32_t code;
      Sample wmax, wmin;
      Velmora_EncodePatchSurroundingPixel(source->red, s.pixel, source->stride, kVelmora_PatchCodeCount - 1, &code,
                                          &wmax, &wmin);
      Best best;
      if (ScoreList(s, table[code], 0, best)) {
        best.match = 0;
      } else {
        // All one-bit neighbours compete for the best score; the partitions are searched only if
        // none of them scored.
        for (int bit = 0; bit < kVelmora_PatchBits; ++bit) ScoreList(s, table[code ^ (uint32_t(1) << bit)], 1, best);
        if (best.match != 1) SearchPartitions(s, code, partitions, best);
      }
      if (best.level < 0) continue;
      const Velmora_VIB* level = levelImages[best.level];
      const Velmora_VIB* codes = codeImages[best.level];
      const Sample v = level->red[best.index], mn = codes->blue[best.index], mx = codes->green[best.index];
      Sample out = 0;
      // Carries the matched sample's place in its patch's range over to this window's range: 30
      // within 20 to 40, for a window of 100 to 200, gives 150. A flat patch would divide by zero
      // and yields 0 instead.
      if (mx != mn) out = Velmora_VIB_Trunc(double(v - mn) / double(mx - mn) * double(wmax - wmin) + double(wmin));
      result->red[s.pixel] = result->green[s.pixel] = result->blue[s.pixel] = out;
      // An inexact match is listed under this pixel's own code, so the next pixel with that code
      // finds a list at once.
      if (best.match != 0) {
        const uint32_t stride = uint32_t(codes->stride);
        const int32_t lx = int32_t(best.index % stride), ly = int32_t(best.index / stride);
        uint32_t turned = code;
        // Once the arena refuses a node, nothing more is added, but the search goes on with the
        // lists as they stand.
        for (int32_t r = 0; r < 4 && !chain->arena.failed; ++r) {
          Velmora_PatchLocation_Add(table, chain, turned, lx, ly, best.level, r);
          turned = Velmora_PatchCode_Rotate(turned);
        }
      }
    }
  }
  return result;
}

}  // namespace express_reference
