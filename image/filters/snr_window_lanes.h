// The vector lanes of the SNR windows (snr_window.cpp): the bodies of each
// instruction set, in snr_window_avx2.cpp and snr_window_avx512.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/simd_level.h"
#include "image/filters/snr_window.h"

// Pixels summed in lockstep.
constexpr int kVelmora_SNR_Lanes = Velmora_SNR_RowSmoother::kLaneCount;
// Windows up to this radius take their weights from a table by (|dy|, |dx|).
constexpr int32_t kVelmora_SNR_TableRadius = 256;
constexpr size_t kVelmora_SNR_TableSide = size_t(kVelmora_SNR_TableRadius) + 1;

// The rows of one group's windows: taps dx = -R .. R of lane l in row j read
// seg[j][dx + R + l]; w[j] points to the weights of row j's |dy| by (|dx|,
// lane). Every tap is acc = trunc(v * w + acc), then ws += w, lane by lane.
// The sums stay in registers from the first row to the last.
typedef void (*Velmora_SNR_WindowTapsFn)(const double* const* seg, const double* const* w, int32_t rows, int32_t R,
                                         double* acc, double* ws);
// The lanes' weights by (|dy|, |dx|, lane) from the group's by (distance,
// lane): entry (a, b) of lane l is its weight of distance slot[a][b] where
// max(a, b) <= radius[l] (a copied pixel's radius is -1), else 0.
typedef void (*Velmora_SNR_FillLanesFn)(const double* table, const int32_t* slot, const int32_t* radius, int32_t R,
                                        double* lw);
// Samples to doubles (exactly where the lanes read them: they take rows of
// samples below 2^48 only).
typedef void (*Velmora_SNR_ToDoublesFn)(const Velmora_VIB_Sample* from, size_t n, double* to);

#if defined(VELMORA_SIMD_SETS_X64)
void Velmora_SNR_WindowTapsAVX2(const double* const* seg, const double* const* w, int32_t rows, int32_t R, double* acc,
                                double* ws);
void Velmora_SNR_WindowTapsAVX512(const double* const* seg, const double* const* w, int32_t rows, int32_t R,
                                  double* acc, double* ws);
void Velmora_SNR_FillLanesAVX512(const double* table, const int32_t* slot, const int32_t* radius, int32_t R,
                                 double* lw);
void Velmora_SNR_ToDoublesAVX512(const Velmora_VIB_Sample* from, size_t n, double* to);
#endif
#if defined(VELMORA_SIMD_SETS_SYSV)
// (GCC may spill 32-byte vectors to a 16-byte aligned stack on Windows.)
void Velmora_SNR_FillLanesAVX2(const double* table, const int32_t* slot, const int32_t* radius, int32_t R, double* lw);
void Velmora_SNR_ToDoublesAVX2(const Velmora_VIB_Sample* from, size_t n, double* to);
#endif
