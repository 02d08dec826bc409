// Vertical pass of the fractional Gaussian blur: the weighted mean of the
// taps y - r .. y + r of the pixel's column that fall inside the plane.
// Arguments: in, weights (2r + 1), width, height, r, out.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, __global const float* wt, int w, int h, int r,
                      __global float* out) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int y = (int)(i / (size_t)w);
  const size_t x = i % (size_t)w;
  const int d0 = y - r < 0 ? -y : -r;
  const int d1 = y + r >= h ? h - 1 - y : r;
  float acc = 0.0f, sum = 0.0f;
  for (int d = d0; d <= d1; ++d) {
    acc += wt[d + r] * in[(size_t)(y + d) * (size_t)w + x];
    sum += wt[d + r];
  }
  out[i] = acc / sum;
}
