// Rotation by quarter turns and by any angle (degrees; positive turns the
// picture clockwise as displayed), and the triangle rasteriser behind it.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

Velmora_VIB* Velmora_VIB_Rotate90(const Velmora_VIB* image);
Velmora_VIB* Velmora_VIB_Rotate180(const Velmora_VIB* image);
Velmora_VIB* Velmora_VIB_Rotate270(const Velmora_VIB* image);
// Into a canvas enlarged to hold the turned corners, bilinear, black outside.
// A progress result of exactly 1 stops (remaining rows stay black).
Velmora_VIB* Velmora_VIB_RotateHQ(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                  double angle);
// Inside the same frame, about (width / 2, width / 2), as two textured triangles.
Velmora_VIB* Velmora_VIB_Rotate(const Velmora_VIB* image, double angle);
void Velmora_RotateCoordsAroundOrigin(double* outX, double* outY, double x, double y, double angle);

// Fixed-point coordinates of the rasteriser: 32 fraction bits in 64-bit builds,
// 15 in 32-bit builds.
typedef Velmora_VIB_Sample Velmora_VIB_Fixed;
#define VELMORA_VIB_FIXED_BITS (sizeof(Velmora_VIB_Fixed) == 8 ? 32 : 15)

void Velmora_VIB_DrawTriangleTextured(Velmora_VIB* dst, const Velmora_VIB* texture, int32_t x1, int32_t y1, int32_t x2,
                                      int32_t y2, int32_t x3, int32_t y3, int32_t tx1, int32_t ty1, int32_t tx2,
                                      int32_t ty2, int32_t tx3, int32_t ty3);
// One span of one row; texture null fills with 0.
void Velmora_VIB_Texture_DrawScanLine(Velmora_VIB* dst, const Velmora_VIB* texture, Velmora_VIB_Fixed xa,
                                      Velmora_VIB_Fixed xb, Velmora_VIB_Fixed txa, Velmora_VIB_Fixed txb,
                                      Velmora_VIB_Fixed tya, Velmora_VIB_Fixed tyb, int32_t row);
void Velmora_VIB_DrawTriangleSolid(Velmora_VIB* dst, Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b,
                                   double x1, double y1, double x2, double y2, double x3, double y3);
