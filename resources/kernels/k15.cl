// Progressive edge filter of one plane: inside the area a <= x < W - 2a,
// b <= y < H - 2b each value becomes the mean of the square of radius
// A = trunc((1 - m / (W/2 + H/2)) * r) around it (m the Manhattan distance
// from the centre), values outside the plane counting as 0; elsewhere, and
// where A < 0, the value is kept.
// Arguments: in, width, height, area end x (W - 2a), area end y (H - 2b),
// area start x (a), area start y (b), radius (at most 128), out; the area
// already clipped to the plane.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, int w, int h, int xEnd, int yEnd, int a, int b, int r,
                      __global float* out) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  if (x < a || x >= xEnd || y < b || y >= yEnd) {
    out[i] = in[i];
    return;
  }
  const int m = abs(y - h / 2) + abs(x - w / 2);
  const int halves = w / 2 + h / 2;
  const int A = halves == 0 ? r : (int)((1.0f - (1.0f / (float)halves) * (float)m) * (float)r);
  if (A <= 0) {
    out[i] = A < 0 ? in[i] : NAN;  // a box of one sample: the host keeps it exactly
    return;
  }
  const int x0 = max(x - A, 0), x1 = min(x + A, w - 1);
  const int y0 = max(y - A, 0), y1 = min(y + A, h - 1);
  float sum = 0.0f;
  for (int sy = y0; sy <= y1; ++sy) {
    __global const float* row = in + (size_t)sy * (size_t)w;
    for (int sx = x0; sx <= x1; ++sx) sum += row[sx];
  }
  const float side = (float)(2 * A + 1);
  out[i] = sum / (side * side);
}
