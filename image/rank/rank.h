// Rank filters: per pixel a statistic of the sorted square (or rectangular)
// window around it, edges repeated. The window of size s has half-width s / 2,
// so sizes 2k and 2k + 1 both give a (2k + 1) x (2k + 1) window.
//
// Each filter comes in three layers: the image operation (new image, R, G, B
// filtered one channel after the other, header and blob of the source), the
// channel operation (new plane, rows cut into one band per processor) and the
// band worker. Workers report every finished row as progress(context, row,
// height) and stop at a nonzero answer; the operation then still returns a
// complete result whose unfinished rows are undefined, which the cancelling
// caller discards.
#pragma once

#include <cstdint>

#include "image/rank/rank_window.h"
#include "image/core/vib.h"
#include "image/core/workers.h"


// ---- Median (square window) and the horizontal median (one row) ----
Velmora_VIB* Velmora_VIB_Median(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_MedianChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                  Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MedianAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                           Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_MedianAltThreadStart(void* job);

Velmora_VIB* Velmora_VIB_MedianHorizontal(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress,
                                          void* context);
Velmora_VIB_Sample* Velmora_VIB_MedianHorizontalChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                            Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MedianHorizontalAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride,
                                     int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                     int32_t endRow);
void Velmora_VIB_MedianHorizontalAltThreadStart(void* job);

// Exact medians of the 1 x 1, 3 x 3 and 5 x 5 windows of row y (radius 0 .. 2),
// vectorised across the row: the same values as the sliding window.
void Velmora_VIB_MedianSmallRow(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width,
                                int32_t height, int32_t stride, int32_t radius, int32_t y);

// ---- Mode estimate: 3 median - 2 mean, clamped to the window's range ----
Velmora_VIB* Velmora_VIB_Mode(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_ModeChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_ModeAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                         Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_ModeAltThreadStart(void* job);

// ---- Local rank: window samples not above the pixel, minus one (0 .. N - 1) ----
Velmora_VIB* Velmora_VIB_LHO(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_LHOChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                               Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_LHOAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                        Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_LHOAltThreadStart(void* job);

// ---- Contrast-limited local rank: the pixel blended towards rank x max / N by
// the window's standard deviation against the maximum value ----
Velmora_VIB* Velmora_VIB_CLAHE(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_CLAHEChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                 Velmora_VIB_ProgressFn progress, void* context, Velmora_VIB_Sample maxValue);
void Velmora_VIB_CLAHEAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                          Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow,
                          Velmora_VIB_Sample maxValue);
void Velmora_VIB_CLAHEAltThreadStart(void* job);

// ---- Mode estimate (or the bisection mode) with the window minimum and maximum:
// three new planes, owned by the caller, in the order estimate, minimum, maximum ----
void Velmora_VIB_ModeAndMinMaxChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, Velmora_VIB_Sample** mode, Velmora_VIB_Sample** minimum,
                                      Velmora_VIB_Sample** maximum, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_ModeAndMinMaxAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, Velmora_VIB_Sample* dstMin, Velmora_VIB_Sample* dstMax, int32_t width,
                                  int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                  void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_ModeAndMinMaxAltThreadStart(void* job);

void Velmora_VIB_ModeHRMAndMinMaxChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, Velmora_VIB_Sample** mode,
                                         Velmora_VIB_Sample** minimum, Velmora_VIB_Sample** maximum, int32_t size,
                                         Velmora_VIB_ProgressFn progress, void* context);
// Writes only the planes that are not null.
void Velmora_VIB_ModeHRMAndMinMaxAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, Velmora_VIB_Sample* dstMin, Velmora_VIB_Sample* dstMax, int32_t width,
                                     int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                     void* context, int32_t firstRow, int32_t endRow);
void Velmora_VIB_ModeHRMAndMinMaxAltThreadStart(void* job);

// The bisection mode of the current window (the search of the HRM worker).
Velmora_VIB_Sample Velmora_VIB_RankWindow_BisectionMode(const Velmora_VIB_RankWindow* window);

// ---- Mean of the median half: the median and the N / 4 values on each side of
// it, averaged (square, rectangular, and weighted by distance from the pixel).
// The square and rectangular image operations filter every plane present. ----
Velmora_VIB* Velmora_VIB_MeanOfMedianHalf(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress,
                                          void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                            Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MeanOfMedianHalfAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height, int32_t stride,
                                     int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                     int32_t endRow);
void Velmora_VIB_MeanOfMedianHalfAltThreadStart(void* job);

Velmora_VIB* Velmora_VIB_MeanOfMedianHalfCustomXYWindow(const Velmora_VIB* image, int32_t widthSize,
                                                        int32_t heightSize, Velmora_VIB_ProgressFn progress,
                                                        void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                          int32_t widthSize, int32_t heightSize,
                                                          Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_MeanOfMedianHalfCustomXYWindowAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                                                   int32_t stride, int32_t widthSize, int32_t heightSize,
                                                   Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                                   int32_t endRow);
void Velmora_VIB_MeanOfMedianHalfCustomXYWindowAltThreadStart(void* job);

// R, G and B only; the workers take interleaved rows (worker i of n: i, i + n, ...).
Velmora_VIB* Velmora_VIB_MeanOfMedianHalfDistanceWeighted(const Velmora_VIB* image, int32_t size,
                                                          Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                            int32_t size, Velmora_VIB_ProgressFn progress,
                                                            void* context);
void Velmora_VIB_MeanOfMedianHalfDistanceWeightedAlt(void* job);
