// Resampling into a new image of another size, or of the same size moved by a
// fraction of a pixel. Results take the source's depth; the caller frees them.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Result pixel (j, i) samples the source bilinearly at (j * (srcW * (1 / newW)),
// i * (srcH / newH)): reduction is decimation. Alpha and luminance resampled too.
Velmora_VIB* Velmora_VIB_Scale_Bilinear(const Velmora_VIB* image, int32_t newW, int32_t newH);
Velmora_VIB* Velmora_VIB_Scale_Bicubic(const Velmora_VIB* image, int32_t newW, int32_t newH);
// Bilinear at 30 bits, then error diffusion back to the source's depth.
Velmora_VIB* Velmora_VIB_Scale_BilinearDither(const Velmora_VIB* image, int32_t newW, int32_t newH);
// Oversampled bicubic: mode 0 mean, 1 flux-preserving, other: plain sum.
Velmora_VIB* Velmora_VIB_Scale_Bicubic_Oversampling(const Velmora_VIB* image, int32_t newW, int32_t newH, int mode,
                                                    int32_t oversampling, Velmora_VIB_ProgressFn progress,
                                                    void* context);
Velmora_VIB* Velmora_VIB_Scale_Bicubic_Internal(const Velmora_VIB* image, int32_t newW, int32_t newH, int mode,
                                                int32_t oversampling, Velmora_VIB_ProgressFn progress, void* context);
// Red = minimum, green = maximum of the R, G, B samples each result pixel covers.
Velmora_VIB* Velmora_VIB_Scale_GetMinMax(const Velmora_VIB* image, int32_t newW, int32_t newH, int32_t oversampling,
                                         Velmora_VIB_ProgressFn progress, void* context);
// Each result pixel is the minimum of the source pixels mapping onto it (the
// maximum where none does). The last three arguments are not used.
Velmora_VIB* Velmora_VIB_Scale_Minimum(const Velmora_VIB* image, int32_t newW, int32_t newH, int32_t unused1,
                                       int32_t unused2, int32_t unused3);

// Called with (row, height - 1) before each row; the result is ignored.
typedef int (*Velmora_VIB_RowCallback)(int32_t row, int32_t lastRow);
// Moves the content by (-dx / 256, -dy / 256) pixels: each result pixel is the
// 4 x 4 box average of the bicubic interpolant over its shifted unit square.
Velmora_VIB* Velmora_VIB_Shift_Bicubic(const Velmora_VIB* image, int32_t dx, int32_t dy,
                                       Velmora_VIB_RowCallback rowCallback);
