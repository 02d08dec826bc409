// Mean of the median half: the median and the N / 4 values on each side of it
// in the sorted window, averaged plainly (square and rectangular windows) or
// weighted by the distance of each sample from the pixel.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// ---- Mean of the median half: the median and the N / 4 values on each side of
// it, averaged (square, rectangular, and weighted by distance from the pixel).
// The square and rectangular image operations filter every plane present. ----
Velmora_VIB* Velmora_VIB_MeanOfMedianHalf(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress,
                                          void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                        int32_t size, Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MeanOfMedianHalfAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                     int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                     void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_MeanOfMedianHalfAltThreadStart(void* job);

Velmora_VIB* Velmora_VIB_MeanOfMedianHalfCustomXYWindow(const Velmora_VIB* image, int32_t widthSize, int32_t heightSize,
                                                        Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(const Velmora_VIB* image,
                                                                      const Velmora_VIB_Sample* plane,
                                                                      int32_t widthSize, int32_t heightSize,
                                                                      Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MeanOfMedianHalfCustomXYWindowAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst,
                                                   int32_t width, int32_t height, int32_t stride, int32_t widthSize,
                                                   int32_t heightSize, Velmora_VIB_ProgressFn progress, void* context,
                                                   int32_t firstRow, int32_t endRow);
void Velmora_VIB_MeanOfMedianHalfCustomXYWindowAltThreadStart(void* job);

// R, G and B only; the workers take interleaved rows (worker i of n: i, i + n, ...).
Velmora_VIB* Velmora_VIB_MeanOfMedianHalfDistanceWeighted(const Velmora_VIB* image, int32_t size,
                                                          Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel(const Velmora_VIB* image,
                                                                        const Velmora_VIB_Sample* plane, int32_t size,
                                                                        Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MeanOfMedianHalfDistanceWeightedAlt(void* job);
