// The images the gradient removal tool prepares around its job: the detail a
// deconvolution added (kept aside and put back on Keep), the compose-mode
// source, the committed image, and the small derived settings.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Slot 3 minus slot 2 per plane present in both, over the area both cover
// (no clamping); null when either is missing.
Velmora_VIB* Velmora_Wipe_DetailDifference(const Velmora_VIB* slot3, const Velmora_VIB* slot2);
// The same in place on slot 3 when both have one size (its planes slot 2 does
// not carry are dropped); false, with slot 3 untouched, otherwise.
bool Velmora_Wipe_DetailDifferenceInPlace(Velmora_VIB* slot3, const Velmora_VIB* slot2);

// What the job reads of the mask: a copy with its red plane only (null
// without a mask, or with one whose red plane admits every pixel: the job
// then tags them all, as it does without a mask).
Velmora_VIB* Velmora_Wipe_MaskCopy(const Velmora_VIB* mask);

// A copy of the slot-2 image whose luminance plane holds (R + G + B) / 3 of it
// (truncating) and whose colour planes are those of the colour image (slot 6)
// over the area both cover.
Velmora_VIB* Velmora_Wipe_ComposeSource(const Velmora_VIB* slot2, const Velmora_VIB* colour);

// The image Keep commits: a copy of the result plus the detail difference
// (null: none), capped to 0 .. maximum - 1. The result itself is not changed:
// it goes into slot 2 as it is.
Velmora_VIB* Velmora_Wipe_Committed(const Velmora_VIB* result, const Velmora_VIB* detail);

// Background window half-size from the window slider (0 .. 100) and the map
// size: (100 - level) x map / 100, at least 1.
int32_t Velmora_Wipe_ExtractionWindow(int32_t level, int32_t mapSize);

// True when every pixel's colour planes differ pairwise by less than
// 2^(bits per channel - 8).
bool Velmora_Wipe_NearGrey(const Velmora_VIB* image);
