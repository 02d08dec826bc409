// Masks from comparing two images, and growing, shrinking and softening of a
// mask (red = green = blue, 0 not selected, the maximum fully selected).
#pragma once

#include "image/core/vib.h"

// New mask (a clone of p): selected where q's local contrast is at least p's.
// The contrast of a pixel is its R + G + B minus the smallest R + G + B of the
// (2a + 1) x (2a + 1) window around it inside the image. p and q: same size.
Velmora_VIB* Velmora_VIB_CreateMaskByComparingContrast(const Velmora_VIB* p, const Velmora_VIB* q, int32_t a);

// New mask (a clone of p): selected where q is white (R + G + B at least three
// times p's maximum); a null q gives the plain clone of p.
Velmora_VIB* Velmora_VIB_CreateMaskByBrightness(const Velmora_VIB* p, const Velmora_VIB* q);

// In place: every pixel with a nonzero red sample and its 8 neighbours become
// fully selected. Nothing for a null mask.
void Velmora_VIB_Mask_Grow(Velmora_VIB* mask);

// In place: each pixel takes max(0, v - maximum / 4) from the last pixel of its
// 3 x 3 block (row-major) whose red v is below the maximum; a block entirely at
// the maximum keeps it. Removes a one-pixel rim of a two-valued selection.
void Velmora_VIB_Mask_Feather(Velmora_VIB* mask);

// Weight planes for blending (height x stride samples, Velmora_VIB_PlaneFree):
// n passes of 4-neighbour averaging on the mask's red plane, then a Gaussian
// blur of sigma (n + 1) / 2. Grow erodes the selection (unselected grows; no
// passes on a mask one pixel wide or high), Shrink spreads it outward.
Velmora_VIB_Sample* Velmora_VIB_MaskGrowAndFeatherBounds(const Velmora_VIB* mask, int n);
Velmora_VIB_Sample* Velmora_VIB_MaskShrinkAndFeatherBounds(const Velmora_VIB* mask, int n);
