// Horizontal pass of the fractional Gaussian blur: the weighted mean of the
// taps x - r .. x + r of the pixel's row that fall inside the plane.
// Arguments: in, weights (2r + 1), width, height, r, out.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, __global const float* wt, int w, int h, int r,
                      __global float* out) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w);
  __global const float* row = in + (i - (size_t)x);
  const int d0 = x - r < 0 ? -x : -r;
  const int d1 = x + r >= w ? w - 1 - x : r;
  float acc = 0.0f, sum = 0.0f;
  for (int d = d0; d <= d1; ++d) {
    acc += wt[d + r] * row[x + d];
    sum += wt[d + r];
  }
  out[i] = acc / sum;
}
