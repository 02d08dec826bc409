// Detail mix of the adaptive stretch: with m = x^(1/2.2), bright pixels keep
// their value x and dark ones take the blurred value b: in = m x + (1 - m) b.
// Arguments: in (read and written), blurred, width, height, 2.2.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global float* in, __global const float* blurred, int w, int h, float gamma) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const float x = in[i];
  const float m = pow(x, 1.0f / gamma);
  in[i] = m * x + (1.0f - m) * blurred[i];
}
