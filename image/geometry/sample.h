// Reading images at fractional positions: bilinear samplers (one plane, or the
// three colour planes, optionally wrapping) and the fixed-point bicubic kernel.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// One axis of the bilinear rule: the position truncates toward zero (so (-1, 0)
// counts as inside with a negative fraction) and the last column or row pairs
// with itself. inside is false for positions at -1 or below, at size or above,
// and for NaN.
struct Velmora_VIB_BilinearAxis {
  int32_t near, far;
  double fraction;
  bool inside;
};
Velmora_VIB_BilinearAxis Velmora_VIB_BilinearAxisAt(int32_t size, double position);
// The bilinear value of a plane at two inside axes, truncated toward zero.
inline Velmora_VIB_Sample Velmora_VIB_BilinearMix(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                  const Velmora_VIB_BilinearAxis& ax,
                                                  const Velmora_VIB_BilinearAxis& ay) {
  const Velmora_VIB_Sample* top = plane + uint32_t(ay.near) * uint32_t(image->stride);
  const Velmora_VIB_Sample* low = plane + uint32_t(ay.far) * uint32_t(image->stride);
  const double t = double(top[ax.near]) * (1 - ax.fraction) + double(top[ax.far]) * ax.fraction;
  const double b = double(low[ax.near]) * (1 - ax.fraction) + double(low[ax.far]) * ax.fraction;
  return Velmora_VIB_Trunc(t * (1 - ay.fraction) + b * ay.fraction);
}

// Bilinear sample of one plane shaped like the image's; writes nothing outside.
void Velmora_VIB_GetFractionalPixelChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                           Velmora_VIB_Sample* out, double x, double y);
// Bilinear sample of R, G, B (null outs skipped); 0 outside.
void Velmora_VIB_GetFractionalPixel(const Velmora_VIB* image, Velmora_VIB_Sample* outR, Velmora_VIB_Sample* outG,
                                    Velmora_VIB_Sample* outB, double x, double y);
// As above after wrapping the position with periods width - 1 and height - 1.
void Velmora_VIB_GetFractionalPixelAndWrap(const Velmora_VIB* image, Velmora_VIB_Sample* outR, Velmora_VIB_Sample* outG,
                                           Velmora_VIB_Sample* outB, double x, double y);

// 256 x the Catmull-Rom interpolant of a 4x4 window (entry 4*i + j: column
// offset i - 1, row offset j - 1) at fractions fx, fy in 1/256 pixel.
int64_t Velmora_BicubicInterpolate(const int64_t window[16], int64_t fx, int64_t fy);
