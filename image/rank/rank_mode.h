// Rank filters that read other statistics than the median from the window:
// the mode estimate, the local rank, the contrast-limited local rank and the
// mode estimates that come with the window minimum and maximum.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// ---- Mode estimate: 3 median - 2 mean, clamped to the window's range ----
Velmora_VIB* Velmora_VIB_Mode(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_ModeChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                            Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_ModeAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                         int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                         int32_t endRow);
void Velmora_VIB_ModeAltThreadStart(void* job);

// ---- Local rank: window samples not above the pixel, minus one (0 .. N - 1) ----
Velmora_VIB* Velmora_VIB_LHO(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_LHOChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                           Velmora_VIB_ProgressFn progress, void* context);
void Velmora_VIB_LHOAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                        int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                        int32_t endRow);
void Velmora_VIB_LHOAltThreadStart(void* job);

// ---- Contrast-limited local rank: the pixel blended towards rank x max / N by
// the window's standard deviation against the maximum value ----
Velmora_VIB* Velmora_VIB_CLAHE(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Velmora_VIB_CLAHEChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, int32_t size,
                                             Velmora_VIB_ProgressFn progress, void* context,
                                             Velmora_VIB_Sample maxValue);
void Velmora_VIB_CLAHEAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t width, int32_t height,
                          int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress, void* context,
                          int32_t firstRow, int32_t endRow, Velmora_VIB_Sample maxValue);
void Velmora_VIB_CLAHEAltThreadStart(void* job);

// ---- Mode estimate (or the bisection mode) with the window minimum and maximum:
// three new planes, owned by the caller, in the order estimate, minimum, maximum ----
void Velmora_VIB_ModeAndMinMaxChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                      Velmora_VIB_Sample** mode, Velmora_VIB_Sample** minimum,
                                      Velmora_VIB_Sample** maximum, int32_t size, Velmora_VIB_ProgressFn progress,
                                      void* context);
void Velmora_VIB_ModeAndMinMaxAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, Velmora_VIB_Sample* dstMin,
                                  Velmora_VIB_Sample* dstMax, int32_t width, int32_t height, int32_t stride,
                                  int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                  int32_t endRow);
void Velmora_VIB_ModeAndMinMaxAltThreadStart(void* job);

void Velmora_VIB_ModeHRMAndMinMaxChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                         Velmora_VIB_Sample** mode, Velmora_VIB_Sample** minimum,
                                         Velmora_VIB_Sample** maximum, int32_t size, Velmora_VIB_ProgressFn progress,
                                         void* context);
// Writes only the planes that are not null.
void Velmora_VIB_ModeHRMAndMinMaxAlt(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, Velmora_VIB_Sample* dstMin,
                                     Velmora_VIB_Sample* dstMax, int32_t width, int32_t height, int32_t stride,
                                     int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                     int32_t endRow);
void Velmora_VIB_ModeHRMAndMinMaxAltThreadStart(void* job);

// The bisection mode of the current window (the search of the HRM worker).
Velmora_VIB_Sample Velmora_VIB_RankWindow_BisectionMode(const Velmora_VIB_RankWindow* window);
