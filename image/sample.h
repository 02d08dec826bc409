// Reading images at fractional positions: bilinear samplers (one plane, or the
// three colour planes, optionally wrapping) and the fixed-point bicubic kernel.
#pragma once

#include <cstdint>

#include "image/vib.h"

// Bilinear sample of one plane shaped like the image's; writes nothing outside.
void Velmora_VIB_GetFractionalPixelChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                           Velmora_VIB_Sample* out, double x, double y);
// Bilinear sample of R, G, B (null outs skipped); 0 outside.
void Velmora_VIB_GetFractionalPixel(const Velmora_VIB* image, Velmora_VIB_Sample* outR, Velmora_VIB_Sample* outG,
                                    Velmora_VIB_Sample* outB, double x, double y);
// As above after wrapping the position with periods width - 1 and height - 1.
void Velmora_VIB_GetFractionalPixelAndWrap(const Velmora_VIB* image, Velmora_VIB_Sample* outR,
                                           Velmora_VIB_Sample* outG, Velmora_VIB_Sample* outB, double x, double y);

// 256 x the Catmull-Rom interpolant of a 4x4 window (entry 4*i + j: column
// offset i - 1, row offset j - 1) at fractions fx, fy in 1/256 pixel.
int64_t Velmora_BicubicInterpolate(const int64_t window[16], int64_t fx, int64_t fy);
