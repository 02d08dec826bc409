// The triangle rasteriser: textured triangles (spans sampled 5 x 5 from the
// texture) and solid triangles, in the build's fixed point.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Fixed-point coordinates of the rasteriser: 32 fraction bits in 64-bit builds,
// 15 in 32-bit builds.
typedef Velmora_VIB_Sample Velmora_VIB_Fixed;
void Velmora_VIB_DrawTriangleTextured(Velmora_VIB* dst, const Velmora_VIB* texture, int32_t x1, int32_t y1, int32_t x2,
                                      int32_t y2, int32_t x3, int32_t y3, int32_t tx1, int32_t ty1, int32_t tx2,
                                      int32_t ty2, int32_t tx3, int32_t ty3);
// One span of one row; texture null fills with 0.
void Velmora_VIB_Texture_DrawScanLine(Velmora_VIB* dst, const Velmora_VIB* texture, Velmora_VIB_Fixed xa,
                                      Velmora_VIB_Fixed xb, Velmora_VIB_Fixed txa, Velmora_VIB_Fixed txb,
                                      Velmora_VIB_Fixed tya, Velmora_VIB_Fixed tyb, int32_t row);
void Velmora_VIB_DrawTriangleSolid(Velmora_VIB* dst, Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b,
                                   double x1, double y1, double x2, double y2, double x3, double y3);
