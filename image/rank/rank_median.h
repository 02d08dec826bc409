// The median of the square window and of a one-row window.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// ---- Median (square window) and the horizontal median (one row) ----
Velmora_VIB* Velmora_VIB_Median(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_MedianChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                              Velmora_VIB_ProgressFn progress, void* context);
// The window reaches size / 2 samples each way, so sizes 4 and 5 both give 5 x 5, and sizes below
// 2, negatives included, copy the rows. stride counts samples, not bytes. src and dst must not
// overlap, because rows still to be filtered read source rows above them.
void Velmora_VIB_MedianAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                           int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress, void* context,
                           int32_t firstRow, int32_t endRow);
void Velmora_VIB_MedianAltThreadStart(void* job);

Velmora_VIB* Velmora_VIB_MedianHorizontal(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress,
                                          void* context);
Velmora_VIB_Sample* Velmora_VIB_MedianHorizontalChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                        int32_t size, Velmora_VIB_ProgressFn progress, void* context);
// The window is one row high and reaches size / 2 samples to each side: size 7 spans seven
// columns, as does 6, and a negative size counts as 0. Small sizes have no separate path here,
// unlike the square median.
void Velmora_VIB_MedianHorizontalAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                     int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                     void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_MedianHorizontalAltThreadStart(void* job);
