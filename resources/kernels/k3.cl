// Channel inheritance in place on the target, one pixel per work item:
// CIELAB a and b from the source, lightness kept.
// Arguments: target (R, G, B a pixel, read and written), source, width, height.
#include "cielab.clh"

__kernel void VMOCLFn(__global float* target, __global const float* source, int w, int h) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  float3 lab = ToLab(target[3 * i], target[3 * i + 1], target[3 * i + 2]);
  const float3 src = ToLab(source[3 * i], source[3 * i + 1], source[3 * i + 2]);
  lab.y = src.y;
  lab.z = src.z;
  const float3 rgb = ToRGB(lab);
  target[3 * i] = rgb.x;
  target[3 * i + 1] = rgb.y;
  target[3 * i + 2] = rgb.z;
}
