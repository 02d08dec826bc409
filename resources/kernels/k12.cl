// Weighted local contrast of the adaptive stretch. Each value becomes the
// level floor(x * top) (x clamped into 0 .. 1); the contrast of a pixel is the
// mean of |centre - neighbour| over its twelve nearest neighbours inside the
// plane (weight 4 for the direct ones, 2 for the diagonals, 1 at distance two),
// truncated, times 1 inside the region (x0, y0, rw x rh) and times the outside
// weight elsewhere, truncated to an unsigned 32-bit integer.
// Arguments: in, top, x0, y0, rw, rh, outside, width, height, con.
#pragma OPENCL FP_CONTRACT OFF
float Level(__global const float* in, int w, int x, int y, float top) {
  return floor(clamp(in[(size_t)y * (size_t)w + (size_t)x], 0.0f, 1.0f) * top);
}

__kernel void VMOCLFn(__global const float* in, int top, int x0, int y0, int rw, int rh, float outside, int w,
                      int h, __global uint* con) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  const int dx[12] = {-1, 1, 0, 0, -1, 1, -1, 1, -2, 2, 0, 0};
  const int dy[12] = {0, 0, -1, 1, -1, -1, 1, 1, 0, 0, -2, 2};
  const float weight[12] = {4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1};
  const float t = (float)top;
  const float c = Level(in, w, x, y, t);
  float sum = 0.0f, total = 0.0f;
  for (int k = 0; k < 12; ++k) {
    const int nx = x + dx[k], ny = y + dy[k];
    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
    sum += weight[k] * fabs(c - Level(in, w, nx, ny, t));
    total += weight[k];
  }
  const float contrast = total != 0.0f ? floor(sum / total) : 0.0f;
  const int inside = x >= x0 && y >= y0 && (long)x < (long)x0 + rw && (long)y < (long)y0 + rh;
  const float v = inside ? contrast : contrast * outside;
  con[i] = v >= 4294967295.0f ? 0xffffffffu : (v > 0.0f ? (uint)v : 0u);
}
