// Minimum stage of the background extraction: each value becomes the minimum
// of the input over its window (1, the maximum, for an empty window).
// Arguments: in, width, height, horizontal size, vertical size, angle percent,
// two extra integers (unused), s, g, out, half widths, half heights, l.
#include "background_window.clh"

__kernel void VMOCLFn(__global const float* in, int w, int h, int hsize, int vsize, int angle, int extra1,
                      int extra2, float s, float g, __global float* out, __global const int* halfX,
                      __global const int* halfY, int l) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  int left, right, top, bottom;
  Window(x, y, w, h, s, g, halfX, halfY, l, 0, &left, &right, &top, &bottom);
  float smallest = 1.0f;
  for (int sy = top; sy <= bottom; ++sy) {
    __global const float* row = in + (size_t)sy * (size_t)w;
    for (int sx = left; sx <= right; ++sx) smallest = fmin(smallest, row[sx]);
  }
  out[i] = smallest;
}
