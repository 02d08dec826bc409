// The sRGB encoding of samples as the visual contrast maps take it: level
// t = v / max clamped to [0, 1], encoded (1.055 t^(1/2.4) - 0.055 above the
// knee 0.0031308, 12.92 t below), clamped to [0, 1] again, times max and
// truncated toward zero.
#pragma once

#include "image/core/simd_level.h"

#include "image/core/vib.h"

// dst[x] for x < n from src[x]. Where the vector math runs, the powers come
// from it and a sample whose truncation its error bound leaves open is
// redone with the C library, so that every sample is the per-sample
// formula's, bit for bit.
void Velmora_VIB_VisualLevelsRow(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, int32_t n,
                                 Velmora_VIB_Sample max);

// One sample by the per-sample formula (the C library's power).
Velmora_VIB_Sample Velmora_VIB_VisualLevel(Velmora_VIB_Sample v, Velmora_VIB_Sample max);

#if defined(VELMORA_SIMD_SETS_SYSV)
// The AVX2 and AVX-512 steps (visual_levels_avx2.cpp, _avx512.cpp): eight or
// sixteen samples from src into dst where the bound settles them, one bit per
// sample stored.
unsigned Velmora_VIB_VisualLevelsAVX2(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, double inverseMax,
                                      double m);
unsigned Velmora_VIB_VisualLevelsAVX512(const Velmora_VIB_Sample* src, Velmora_VIB_Sample* dst, double inverseMax,
                                        double m);
#endif
