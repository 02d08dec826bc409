// A source image with its levels, their patch codes and the code table, as
// the expression builds them, for the tests of the patch search.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "image/fractal/patch_search.h"
#include "image/geometry/scale.h"

namespace search_ladder {

// Levels of `image` (taken over) at the given widths, their codes and the
// table; `dropped` (if not -1) is a level whose image is taken away after
// listing, so that the search passes over its locations.
struct Ladder {
  Velmora_VIB* source;
  Velmora_VIB* levels[kVelmora_FractalLevels] = {};
  Velmora_VIB* codes[kVelmora_FractalLevels] = {};
  Velmora_PatchLocation** table = Velmora_PatchTable_New();
  Velmora_PatchLocationChain chain{};
  fractal_search::Context context;

  Ladder(Velmora_VIB* image, const std::vector<int32_t>& widths, int32_t dropped = -1) : source(image) {
    for (size_t k = 0; k < widths.size(); ++k) {
      levels[k] = Velmora_VIB_Scale_Bilinear(image, widths[k], std::max(1, image->height * widths[k] / image->width));
      codes[k] = Velmora_EncodePatches(levels[k]);
    }
    Velmora_VIB_Free(Velmora_EncodePatches(source));  // the source as luminance
    Velmora_ExpressFractal_GenerateLUT(codes, levels, int32_t(widths.size()), table, &chain);
    Velmora_VIB* kept = nullptr;
    if (dropped >= 0) std::swap(kept, levels[dropped]);
    fractal_search::Context_Init(&context, source, codes, levels);
    if (kept) levels[dropped] = kept;
  }
  Ladder(const Ladder&) = delete;
  Ladder& operator=(const Ladder&) = delete;
  ~Ladder() {
    Velmora_PatchLocationChain_Free(&chain);
    std::free(table);
    for (int k = 0; k < kVelmora_FractalLevels; ++k) {
      if (levels[k]) Velmora_VIB_Free(levels[k]);
      if (codes[k]) Velmora_VIB_Free(codes[k]);
    }
    Velmora_VIB_Free(source);
  }
};

// A search's best match and whether it improved, as one comparable value.
inline std::vector<int64_t> Outcome(const fractal_search::Best& b, bool improved) {
  return {b.score, b.level, int64_t(b.index), int64_t(b.match), improved};
}

}  // namespace search_ladder
