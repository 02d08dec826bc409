// Mirroring in place. A mirror is its own inverse, so the image needs no
// second copy: every row is reversed, or rows are swapped top for bottom.
// R, G, B and alpha (where present) are mirrored; the luminance plane is left
// as it is, and so are the samples past the width in a row. The results are
// those of Velmora_VIB_MirrorHorizontal / Velmora_VIB_MirrorVertical
// (image/geometry/crop_bin.h) without allocating an image.
#pragma once

#include "image/core/vib.h"

void Velmora_VIB_MirrorHorizontalInPlace(Velmora_VIB* image);
void Velmora_VIB_MirrorVerticalInPlace(Velmora_VIB* image);
