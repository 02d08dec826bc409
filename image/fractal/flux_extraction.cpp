// The scale ladder of the fractal flux extraction and the extraction itself.
#include "image/fractal/flux_extraction.h"

#include <algorithm>
#include <cstdlib>

#include "image/analysis/stats.h"
#include "image/geometry/scale.h"

namespace {

// One mebibyte, added once to the location estimate and once to the partition entry estimate in
// Need, on top of the bare node bytes.
constexpr uint64_t kArenaBlock = uint64_t(1) << 20;

// A location keeps its column and row in 16 bits: the largest scale must fit.
static_assert(kVelmora_FractalScaleEntries - 1 + 6 <= 15, "scale ladder beyond 16-bit coordinates");

// An entry outside the ladder is accepted and moved to the nearest end, so 9 is treated as 5 and
// -1 as 0.
int32_t ClampEntry(int32_t entry) { return std::clamp(entry, int32_t(0), kVelmora_FractalScaleEntries - 1); }

// Rounds a node up to a multiple of 16 bytes: 24 becomes 32, and 32 stays 32.
uint64_t Node(size_t bytes) { return (uint64_t(bytes) + 15) & ~uint64_t(15); }

// Counts the pixels at least two away from every edge, the ones with a full five by five patch. A
// 5 x 5 image has one and a 4 x 100 image none; the test comes first because a negative difference
// cast to unsigned would become huge.
uint64_t Interior(int32_t w, int32_t h) { return w > 4 && h > 4 ? uint64_t(w - 4) * uint64_t(h - 4) : 0; }

struct Sizes {
  uint64_t images = 0, locations = 0, entries = 0, table = 0, expression = 0;
  uint64_t Total() const { return images + locations + entries + table + expression; }
};

// The one estimate behind both the public byte count and the budget split in
// Velmora_FractalLadder_Build, kept in separate parts because the build subtracts single parts
// from the total.
Sizes Need(int32_t width, int32_t height, int32_t entry) {
  Sizes s;
  const uint64_t planes = 3 * sizeof(Velmora_VIB_Sample);
  s.table = uint64_t(kVelmora_PatchCodeCount) * sizeof(Velmora_PatchLocation*);
  // The luminance copy and the flux image.
  s.images = 2 * uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * planes;
  uint64_t interior = 0;
  for (int32_t i = 0; i < kVelmora_FractalLevels; ++i) {
    int32_t w, h;
    Velmora_Fractal_ScaleSize(width, height, entry, i, &w, &h);
    s.images += 2 * uint64_t(w) * uint64_t(h) * planes;  // scaled and encoded
    interior += Interior(w, h);
  }
  // Each interior pixel is listed once per quarter turn, hence four nodes. A 64 x 32 scale has 60
  // * 28 = 1680 interior pixels and so needs 6720 location nodes.
  s.locations = interior * 4 * Node(sizeof(Velmora_PatchLocation)) + kArenaBlock;
  s.entries = interior * Node(sizeof(Velmora_PatchChunkEntry)) + kArenaBlock;
  // Every interior pixel has one partition entry, so the same sum serves as the entry count here.
  s.expression = Velmora_ExpressFractal_WorkingBytes(width, height, interior);
  return s;
}

void Stage(Velmora_FractalStageFn stage, void* context, const char* title) {
  if (stage) stage(context, title);
}

}  // namespace

void Velmora_Fractal_ToLuminance(Velmora_VIB* image) {
  if (!image) return;
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      // All three channels are read for the call before the first of them is overwritten, which is
      // what makes the in-place conversion work.
      image->red[i] = image->green[i] = image->blue[i] =
          Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
    }
}

void Velmora_Fractal_ScaleSize(int32_t width, int32_t height, int32_t entry, int32_t scale, int32_t* scaledWidth,
                               int32_t* scaledHeight) {
  // Each further scale halves the longer side. Entry 5 runs 2048, 1024, 512, 256, 128; entry 0
  // runs 64, 32, 16, 8, 4, and its last scale has no interior pixels at all.
  const int64_t s = int64_t(1) << (ClampEntry(entry) + 6 - std::clamp(scale, 0, kVelmora_FractalLevels - 1));
  const int64_t w = std::max(width, 1), h = std::max(height, 1);
  int64_t sw = s, sh = s;
  // The shorter side follows the aspect ratio, rounded down: 4000 x 3000 at 1024 gives 1024 x 768.
  // A very thin image can round to 0, as 5000 x 1 at 64 does, which the final clamp lifts to 1.
  if (w > h) sh = h * s / w;
  else sw = w * s / h;
  *scaledWidth = int32_t(std::max<int64_t>(sw, 1));
  *scaledHeight = int32_t(std::max<int64_t>(sh, 1));
}

uint64_t Velmora_Fractal_ExtractionBytes(int32_t width, int32_t height, int32_t entry) {
  return Need(width, height, entry).Total();
}

// The steps depend on one another: the code images come from the scaled ones, and the table and
// partitions are filled from the code images. A failing step returns at once without cleaning up,
// so the caller must call Velmora_FractalLadder_Free after either result.
int32_t Velmora_FractalLadder_Build(Velmora_FractalLadder* ladder, const Velmora_VIB* luminance, int32_t entry,
                                    uint64_t budget, Velmora_FractalStageFn stage, void* context) {
  const Sizes need = Need(luminance->width, luminance->height, entry);
  if (budget && need.Total() > budget) return VELMORA_FRACTAL_NO_MEMORY;
  ladder->table = Velmora_PatchTable_New();
  if (!ladder->table) return VELMORA_FRACTAL_NO_MEMORY;
  // Within the budget, the chain may grow by what the others leave (the
  // expression caches matches in it); the partitions never grow past their need.
  if (budget) {
    // Each limit is the budget minus what all other parts need. With a budget of 100, a total of
    // 80 and locations of 50, the others take 30 and the chain may reach 70. The check above keeps
    // the subtraction from wrapping below zero.
    ladder->chain.arena.limit = size_t(budget - (need.Total() - need.locations));
    ladder->partitions.arena.limit = size_t(budget - (need.Total() - need.entries));
  }
  Stage(stage, context, "Generating wavelet library");
  for (int32_t i = 0; i < kVelmora_FractalLevels; ++i) {
    int32_t w, h;
    Velmora_Fractal_ScaleSize(luminance->width, luminance->height, entry, i, &w, &h);
    ladder->scaled[i] = Velmora_VIB_Scale_Bilinear(luminance, w, h);
    ladder->encoded[i] = Velmora_EncodePatches(ladder->scaled[i]);
  }
  Stage(stage, context, "Generating wavelet lookup table 1");
  if (Velmora_ExpressFractal_GenerateLUT(ladder->encoded, ladder->scaled, kVelmora_FractalLevels, ladder->table,
                                         &ladder->chain) != 0)
    return VELMORA_FRACTAL_NO_MEMORY;
  Stage(stage, context, "Generating wavelet lookup table 2");
  if (Velmora_PartitionIntoNumBitsChunks(ladder->encoded, &ladder->partitions, kVelmora_FractalLevels) != 0)
    return VELMORA_FRACTAL_NO_MEMORY;
  return VELMORA_FRACTAL_OK;
}

// Copes with a ladder whose build stopped halfway: image slots still null are skipped, and a null
// table is harmless to free. This relies on the ladder having been zeroed before the build.
void Velmora_FractalLadder_Free(Velmora_FractalLadder* ladder) {
  Velmora_PatchLocationChain_Free(&ladder->chain);
  Velmora_PatchPartitions_Free(&ladder->partitions);
  std::free(ladder->table);
  for (int32_t i = 0; i < kVelmora_FractalLevels; ++i) {
    if (ladder->scaled[i]) Velmora_VIB_Free(ladder->scaled[i]);
    if (ladder->encoded[i]) Velmora_VIB_Free(ladder->encoded[i]);
  }
  *ladder = Velmora_FractalLadder{};
}

Velmora_VIB* Velmora_Fractal_ExtractFlux(const Velmora_VIB* image, int32_t entry, uint64_t budget,
                                         Velmora_FractalStageFn stage, Velmora_VIB_ProgressFn progress, void* context,
                                         int32_t* status) {
  *status = VELMORA_FRACTAL_OK;
  Stage(stage, context, "Initializing");
  // The build repeats this test, but only after the luminance copy exists; testing here refuses
  // before that allocation.
  if (budget && Velmora_Fractal_ExtractionBytes(image->width, image->height, entry) > budget) {
    *status = VELMORA_FRACTAL_NO_MEMORY;
    return nullptr;
  }
  const Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* luminance = held.get();
  Velmora_Fractal_ToLuminance(luminance);
  // The ladder goes on every way out, also when a step gives up.
  struct Ladder {
    // Zeroed at once, because the destructor reads every pointer even when the build gives up
    // early.
    Velmora_FractalLadder ladder{};
    ~Ladder() { Velmora_FractalLadder_Free(&ladder); }
  } owned;
  Velmora_FractalLadder& ladder = owned.ladder;
  Velmora_VIB* flux = nullptr;
  *status = Velmora_FractalLadder_Build(&ladder, luminance, entry, budget, stage, context);
  if (*status == VELMORA_FRACTAL_OK) {
    Stage(stage, context, "Extracting fractal flux");
    // The chain is passed for writing, since the expression adds matches to it under the limit set
    // by the build.
    flux = Velmora_ExpressFractal(luminance, ladder.encoded, ladder.scaled, ladder.table, &ladder.chain,
                                  ladder.partitions.heads, progress, context);
    if (!flux) *status = VELMORA_FRACTAL_NO_MEMORY;
  }
  // The ladder is destroyed before the luminance copy, in reverse order of declaration; the flux
  // image belongs to neither and passes to the caller.
  return flux;
}
