// Whole-image geometric operations that return a new image: mirroring,
// cropping, a fractional shift with wrap-around, and binning. The source is
// not changed; the caller frees the result with Velmora_VIB_Free.
#pragma once

#include "image/core/vib.h"

// Clone with R, G, B (and alpha where present) mirrored; luminance copied as is.
Velmora_VIB* Velmora_VIB_MirrorHorizontal(const Velmora_VIB* image);
Velmora_VIB* Velmora_VIB_MirrorVertical(const Velmora_VIB* image);

// width x height image whose (0, 0) is source (x, y); parts outside the source
// are 0 on every plane (alpha included). No blob. A negative size counts as 0.
Velmora_VIB* Velmora_VIB_Crop(const Velmora_VIB* image, int32_t x, int32_t y, int32_t width, int32_t height);

// Clone whose R, G, B take the wrapping bilinear sample at (x + dx, y + dy).
Velmora_VIB* Velmora_VIB_OffsetFilter(const Velmora_VIB* image, double dx, double dy);

// Reduction by scale in (0, 1]: box averages for whole factors 1 / scale,
// Nyquist blur and bilinear decimation otherwise; samples clamped to
// [0, maximum - 1]. NULL for a null image, an empty result, or a stop asked
// through the callback (polled with (context, 0, 1)).
Velmora_VIB* Velmora_VIB_Bin(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context, double scale);
