// Fractal detail expression: the image rebuilt pixel by pixel from its own
// smaller copies. For every interior pixel the level patch whose surroundings
// match its own best (by patch code first, then by the sum of squared
// differences) gives its centre, with the patch's contrast range mapped onto
// the pixel's own window.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/fractal/patch_codes.h"

constexpr int kVelmora_FractalLevels = 5;

// The source is turned into luminance in place; the result (owned by the
// caller) is its luminance with the interior synthesised, or null when the
// working memory (Velmora_ExpressFractal_WorkingBytes) cannot be had. Code
// images, level images, the table with its chain, and the partitions are the
// caller's (see patch_codes.h), built beforehand; the table and the chain grow
// during the call (costly matches are cached for later pixels, in row order).
// The pixels are matched on the band workers; the result is that of matching
// them one by one in row order. The callback, called from the workers (one
// call at a time) as rows finish as progress(context, done, total), stops the
// synthesis with a nonzero answer and the partly synthesised result is
// returned.
Velmora_VIB* Velmora_ExpressFractal(Velmora_VIB* source, Velmora_VIB* const codeImages[kVelmora_FractalLevels],
                                    Velmora_VIB* const levelImages[kVelmora_FractalLevels],
                                    Velmora_PatchLocation** table, Velmora_PatchLocationChain* chain,
                                    Velmora_PatchChunkEntry* const partitions[kVelmora_PatchPartitionCount],
                                    Velmora_VIB_ProgressFn progress, void* context);

// Bytes Velmora_ExpressFractal needs beyond the images, the table and its
// chain for a source of the given size and partitions of that many entries.
uint64_t Velmora_ExpressFractal_WorkingBytes(int32_t width, int32_t height, uint64_t partitionEntries);

// Pixels whose flat code list has at least `length` locations are matched in
// groups of one list (2048 unless set; the tests set it lower to reach it).
void Velmora_ExpressFractal_SetGroupedMinLength(uint64_t length);

// Blends the processed image back into the unprocessed one through the mask
// (R plane; 0 keeps the unprocessed pixel, its maximum the processed one), the
// luminance and the colour differences feathered by Gaussian blurs of their own
// widths. Both feathers at most 0.5: no blur, only unselected pixels return.
// Nothing happens when an image is null; all three share the processed image's
// geometry.
void Velmora_Fractal_ApplyMask(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_VIB* mask,
                               double luminanceFeather, double colourFeather);
