// Fractal flux extraction: the luminance of an image re-expressed from its own
// patterns over a ladder of five scales. Scale i of size entry n is the
// luminance resized so that its longer side is 2^(n + 6 - i) pixels; every
// interior pixel of every scale is listed in the code table (four quarter
// turns) and in the bit-count partitions, and the fractal expression runs over
// them. All the structures live only for one extraction.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/fractal/express_fractal.h"
#include "image/fractal/patch_codes.h"

// R = G = B = 0.299 R + 0.587 G + 0.114 B, truncated, in place.
void Velmora_Fractal_ToLuminance(Velmora_VIB* image);

// Size entries offered: 0 .. 5, the largest scale from 64 to 2048 pixels.
// Memory grows fourfold per entry, and a location keeps its column and row in
// 16 bits, so larger entries are not offered (and are clamped to the last).
constexpr int32_t kVelmora_FractalScaleEntries = 6;

// Width and height of scale `scale` (0 .. 4) of an image for size entry
// `entry` (clamped to the offered entries); each side at least 1.
void Velmora_Fractal_ScaleSize(int32_t width, int32_t height, int32_t entry, int32_t scale, int32_t* scaledWidth,
                               int32_t* scaledHeight);

// Bytes one extraction needs beyond the source image, without the cache of
// matches the expression adds on the way (which may be refused).
uint64_t Velmora_Fractal_ExtractionBytes(int32_t width, int32_t height, int32_t entry);

// The ladder: the scaled luminance images, their code images, the code table
// with the chain of its locations, and the partitions.
struct Velmora_FractalLadder {
  Velmora_VIB* scaled[kVelmora_FractalLevels];
  Velmora_VIB* encoded[kVelmora_FractalLevels];
  Velmora_PatchLocation** table;
  Velmora_PatchLocationChain chain;
  Velmora_PatchPartitions partitions;
};

enum Velmora_FractalStatus : int32_t {
  VELMORA_FRACTAL_OK = 0,
  VELMORA_FRACTAL_NO_MEMORY = 1,  // the size entry needs more than the budget
};

// Called at the start of each stage with its title.
typedef void (*Velmora_FractalStageFn)(void* context, const char* title);

// Builds the ladder of a luminance image (zero-initialise the ladder first).
// `budget` bounds the bytes of the whole extraction (0: no bound): the table
// and the node arenas are refused past it. VELMORA_FRACTAL_NO_MEMORY leaves
// what was built for Velmora_FractalLadder_Free.
int32_t Velmora_FractalLadder_Build(Velmora_FractalLadder* ladder, const Velmora_VIB* luminance, int32_t entry,
                                    uint64_t budget, Velmora_FractalStageFn stage, void* context);
// Frees everything the ladder holds (including locations the expression
// added) and zeroes it.
void Velmora_FractalLadder_Free(Velmora_FractalLadder* ladder);

// The whole extraction: luminance copy, ladder, expression, clean-up. Returns
// the flux image (R = G = B, the image's geometry), or null with *status
// VELMORA_FRACTAL_NO_MEMORY when the entry needs more than the budget (checked
// before anything large is allocated). A nonzero progress answer ends the
// expression early; the partial image is returned and the caller discards it.
Velmora_VIB* Velmora_Fractal_ExtractFlux(const Velmora_VIB* image, int32_t entry, uint64_t budget,
                                         Velmora_FractalStageFn stage, Velmora_VIB_ProgressFn progress, void* context,
                                         int32_t* status);
