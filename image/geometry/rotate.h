// Rotation by quarter turns and by any angle (degrees; positive turns the
// picture clockwise as displayed), and the triangle rasteriser behind it.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

Velmora_VIB* Velmora_VIB_Rotate90(const Velmora_VIB* image);
Velmora_VIB* Velmora_VIB_Rotate180(const Velmora_VIB* image);
Velmora_VIB* Velmora_VIB_Rotate270(const Velmora_VIB* image);
// The canvas of a free rotation: trunc(2 x the largest |x'|) by trunc(2 x the
// largest |y'|) over the four turned corners (w/2, h/2) about the centre.
void Velmora_VIB_RotateHQ_Size(int32_t width, int32_t height, double angle, int32_t* outWidth, int32_t* outHeight);
// Into a canvas enlarged to hold the turned corners, bilinear, black outside.
// A progress result of exactly 1 stops (remaining rows stay black).
Velmora_VIB* Velmora_VIB_RotateHQ(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                  double angle);
// The same turn made from an image it takes over (and frees): each colour
// plane is turned and its source plane given back before the next, so the
// peak is the source and one turned plane, not the source and the whole
// turned image. Alpha and luminance planes are dropped, as the turn does.
// Null when a turned plane cannot be allocated (the source is freed anyway).
Velmora_VIB* Velmora_VIB_RotateHQ_Consume(Velmora_VIB* image, double angle);
// Inside the same frame, about (width / 2, width / 2), as two textured triangles.
Velmora_VIB* Velmora_VIB_Rotate(const Velmora_VIB* image, double angle);
void Velmora_RotateCoordsAroundOrigin(double* outX, double* outY, double x, double y, double angle);

#define VELMORA_VIB_FIXED_BITS (sizeof(Velmora_VIB_Fixed) == 8 ? 32 : 15)

// Declared in the headers of their own files:
#include "image/geometry/triangle.h"
