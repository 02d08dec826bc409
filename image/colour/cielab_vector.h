// The vector pass of the CIELAB inheritance: sixteen pixels at a time through
// the vector math (image/core/vector_math.h), each result kept only where a
// bound on its distance from the per-pixel code's result shows that both take
// the same branches and truncate to the same sample.
#pragma once

#include <cstdint>

#include "image/colour/channel_cielab.h"
#include "image/core/simd_level.h"

// True where the pass runs: 64-bit samples, a processor with AVX2 and FMA
// (AVX-512 processors take the wider rows below).
bool Velmora_VIB_CIELABVectorUsable();

// Row y of the job: stores every result the bound settles and lists in left
// (room for the width) the columns it leaves, samples untouched, to the
// per-pixel code; returns how many it left.
int32_t Velmora_VIB_CIELABVectorRow(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left);

// The saturation of Velmora_VIB_Desaturate on the vector units, for the row
// at offset `row` of three planes (samples / scale to CIELAB, a and b times
// amount, back times scale and truncated): stores every result the bound
// settles, keeps grey pixels (R = G = B) as they are, and lists in left (room
// for the width) the columns it leaves, samples untouched, to the per-pixel
// code; returns how many it left. Only where Velmora_VIB_CIELABVectorUsable().
int32_t Velmora_VIB_CIELABSaturateRow(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width, double scale,
                                      double amount, int32_t* left);

#if defined(VELMORA_SIMD_SETS_SYSV)
// The AVX2 and AVX-512 rows (cielab_vector_avx2.cpp, _avx512.cpp); the two
// functions above take the widest the switch allows.
int32_t Velmora_VIB_CIELABRowAVX2(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left);
int32_t Velmora_VIB_CIELABSaturateRowAVX2(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                          double scale, double amount, int32_t* left);
int32_t Velmora_VIB_CIELABRowAVX512(const Velmora_VIB_CIELABJob* job, bool lightness, int32_t y, int32_t* left);
int32_t Velmora_VIB_CIELABSaturateRowAVX512(Velmora_VIB_Sample* const planes[3], uint32_t row, int32_t width,
                                            double scale, double amount, int32_t* left);
#endif
